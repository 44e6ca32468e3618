/*
 * Converts UTF-8 mail fields to QString and shortens them by characters, counting a surrogate pair
 * as one, with "..." added when a text is cut. CharCount and FirstChars share one pairing rule, so
 * the length test and the cut in ShortenWithEllipsis agree. ShortenMailTexts first picks the
 * fallbacks (subject for an empty body, address for an empty name, a placeholder subject) and then
 * applies the limits.
 */
#include "ui/MailFormat.h"

namespace norvane {

namespace {
// Added after the cut and not counted against the limit, so a shortened text ends up with maxChars
// + 3 characters.
const QString kEllipsis = QStringLiteral("...");
}

QString FromUtf8(const std::string& utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

int CharCount(const QString& text)
{
    int count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // The low half of a pair was counted with its high half.
        if (text.at(i).isLowSurrogate() && i > 0 && text.at(i - 1).isHighSurrogate())
            continue;
        ++count;
    }
    return count;
}

QString FirstChars(const QString& text, int maxChars)
{
    if (maxChars <= 0)
        return {};
    int count = 0;
    qsizetype i = 0;
    while (i < text.size() && count < maxChars) {
        // Only a high surrogate directly followed by a low one is stepped over as a pair; a lone
        // surrogate counts as one character. Example: maxChars 1 on an emoji followed by "a" stops
        // with i = 2, so left(2) keeps the whole pair.
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            i += 2;
        else
            ++i;
        ++count;
    }
    return text.left(i);
}

QString ShortenWithEllipsis(const QString& text, int maxChars)
{
    // A text exactly at the limit is kept without dots: 20 characters with limit 20 come back
    // unchanged.
    if (CharCount(text) <= maxChars)
        return text;
    return FirstChars(text, maxChars) + kEllipsis;
}

QString ShortenPopupTitle(const QString& title)
{
    return ShortenWithEllipsis(title, kPopupTitleChars);
}

MailTexts ShortenMailTexts(const MailSummary& mail)
{
    MailTexts t;
    t.subject = FromUtf8(mail.subject);
    t.date = FromUtf8(mail.date);
    t.fromMail = FromUtf8(mail.frommail);
    t.fromName = FromUtf8(mail.frommailname);
    t.body = FromUtf8(mail.mailbody);

    // A body with nothing to preview shows the whole subject instead.
    if (CharCount(t.body) <= 1)
        t.body = t.subject;
    // A body taken from the subject is still the uncut subject, so here it is cut at 110
    // characters, not 20.
    t.body = ShortenWithEllipsis(t.body, kBodyChars);

    // A missing name shows the whole address; only names are shortened.
    if (t.fromName.isEmpty())
        t.fromName = t.fromMail;
    else
        t.fromName = ShortenWithEllipsis(t.fromName, kFromNameChars);

    // This runs after the body fallback, so an empty subject copied into the body leaves the body
    // empty; only the subject gets the placeholder.
    if (t.subject.isEmpty())
        t.subject = QStringLiteral("无主题");
    t.subject = ShortenWithEllipsis(t.subject, kSubjectChars);
    return t;
}

}  // namespace norvane
