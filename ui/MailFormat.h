#pragma once
// Shortening of the texts the corner popups show. Lengths count characters
// of the displayed text (Unicode code points, so a cut never splits a
// surrogate pair), not bytes of the UTF-8 records.

#include "mail/MailSummary.h"

#include <QString>

#include <string>

namespace norvane {

// UTF-8 from the records to window text; invalid bytes are repaired.
QString FromUtf8(const std::string& utf8);

// Number of characters of `text`.
int CharCount(const QString& text);

// At most `maxChars` characters from the start of `text`.
QString FirstChars(const QString& text, int maxChars);

// `text` when it has at most `maxChars` characters, else its first
// `maxChars` characters followed by "...".
QString ShortenWithEllipsis(const QString& text, int maxChars);

// The title rule of the reminder and upgrade popups: more than 10
// characters become the first 10 and "...".
QString ShortenPopupTitle(const QString& title);

// What the new-mail popup shows of one record.
struct MailTexts {
    QString subject;   // at most 20 characters and "...", "无主题" when empty
    QString date;
    QString fromMail;
    QString fromName;  // the whole address when empty, else at most 24 characters and "..."
    QString body;      // the whole subject when empty or one character; at most 110 and "..."
};

inline constexpr int kSubjectChars = 20;
inline constexpr int kFromNameChars = 24;
inline constexpr int kBodyChars = 110;
inline constexpr int kPopupTitleChars = 10;

MailTexts ShortenMailTexts(const MailSummary& mail);

}  // namespace norvane
