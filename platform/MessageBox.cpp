/*
 * Shows a QMessageBox built from a combined type code. When a test has set a one-shot answer or a
 * hook, it returns an answer without showing anything. The type's high nibble picks the icon and
 * its low nibble the buttons; the button the user chose maps back to the numeric answers.
 */
#include "platform/MessageBox.h"

#include <QMessageBox>

#include <optional>

namespace norvane {

namespace {
// One-shot answer: the next box consumes it and then clears it.
std::optional<int> g_nextAnswer;
MessageBoxHook g_hook;
}  // namespace

void SetNextMessageBoxAnswer(int answer)
{
    g_nextAnswer = answer;
}

void SetMessageBoxHook(MessageBoxHook hook)
{
    g_hook = std::move(hook);
}

int MessageBox(QWidget* parent, const QString& text, const QString& title, unsigned type)
{
    // With both set, the hook still sees the box, but its answer is overridden by the one-shot
    // answer. With only the hook set, the hook's answer is returned.
    if (g_nextAnswer || g_hook) {
        int answer = kIdOk;
        if (g_hook)
            answer = g_hook(title, text, type);
        if (g_nextAnswer) {
            answer = *g_nextAnswer;
            g_nextAnswer.reset();
        }
        return answer;
    }

    QMessageBox box(parent);
    box.setWindowTitle(title);
    box.setText(text);
    // For example, kMbYesNo | kMbIconWarning is 0x34: 0x30 selects the warning icon and 0x04 the
    // Yes/No buttons.
    switch (type & 0xF0) {
    case kMbIconError: box.setIcon(QMessageBox::Critical); break;
    case kMbIconQuestion: box.setIcon(QMessageBox::Question); break;
    case kMbIconWarning: box.setIcon(QMessageBox::Warning); break;
    case kMbIconInformation: box.setIcon(QMessageBox::Information); break;
    default: box.setIcon(QMessageBox::NoIcon); break;
    }
    int escapeAnswer = kIdOk;
    switch (type & 0x0F) {
    case kMbOkCancel:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        box.setEscapeButton(QMessageBox::Cancel);
        escapeAnswer = kIdCancel;
        break;
    case kMbYesNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
        escapeAnswer = kIdNo;
        break;
    default:
        box.setStandardButtons(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Ok);
        break;
    }
    switch (box.exec()) {
    case QMessageBox::Ok: return kIdOk;
    case QMessageBox::Cancel: return kIdCancel;
    case QMessageBox::Yes: return kIdYes;
    case QMessageBox::No: return kIdNo;
    // Any other result falls back to the answer matching the escape button set above.
    default: return escapeAnswer;
    }
}

}  // namespace norvane
