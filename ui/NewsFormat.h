#pragma once
// What the news popup shows of an article: the title shortened to 20
// characters, the summary to 60, always followed by "..." and introduced by
// "正文预览：". Lengths count characters, as in MailFormat.h.

#include "services/NewsClient.h"

#include <QString>

#include <string>

namespace norvane {

inline constexpr int kNewsTitleShownChars = 20;
inline constexpr int kNewsTextShownChars = 60;

struct NewsTexts {
    QString title;  // for the title control (104)
    QString text;   // for the text box (101), "正文预览：" included
};

// More than 20 characters: the first 20 and "...".
QString ShortenNewsTitle(const QString& title);

// The first 60 characters and "..." when longer, else the text and "...".
QString ShortenNewsText(const QString& summary);

// Both rules and the preview prefix, from the article's UTF-8 texts.
NewsTexts FormatNewsTexts(const std::string& title, const std::string& summary);
NewsTexts FormatNewsTexts(const NewsSnapshot& news);

}  // namespace norvane
