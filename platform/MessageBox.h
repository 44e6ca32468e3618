#pragma once
// Modal message boxes through one function, with a test hook that answers
// boxes instead of showing them. Window thread only; a worker that needs the
// user's answer sends a message to its window.

#include <QString>

#include <functional>

class QWidget;

namespace norvane {

// Buttons (low nibble) and icon of a box; combine one of each.
enum : unsigned {
    kMbOk = 0x00,
    kMbOkCancel = 0x01,
    kMbYesNo = 0x04,
    kMbIconError = 0x10,
    kMbIconQuestion = 0x20,
    kMbIconWarning = 0x30,
    kMbIconInformation = 0x40,
};

// Answers.
enum : int {
    kIdOk = 1,
    kIdCancel = 2,
    kIdYes = 6,
    kIdNo = 7,
};

// Shows a modal box over `parent` (may be null) and returns the button the
// user chose; closing the box counts as Cancel, or No for a Yes/No box, or
// OK for an OK-only box.
int MessageBox(QWidget* parent, const QString& text, const QString& title, unsigned type = kMbOk | kMbIconInformation);

// Tests: the next box is not shown and returns `answer`. The hook below, if
// set, still sees it.
void SetNextMessageBoxAnswer(int answer);

// Tests: every box goes to `hook` (title, text, type) instead of the screen
// and returns its answer. An empty function restores real boxes.
using MessageBoxHook = std::function<int(const QString& title, const QString& text, unsigned type)>;
void SetMessageBoxHook(MessageBoxHook hook);

}  // namespace norvane
