#include "ui/NewsFormat.h"

#include "ui/MailFormat.h"

namespace norvane {

QString ShortenNewsTitle(const QString& title)
{
    return ShortenWithEllipsis(title, kNewsTitleShownChars);
}

QString ShortenNewsText(const QString& summary)
{
    // The feed cuts its summaries itself, so a short one is marked as cut too.
    return FirstChars(summary, kNewsTextShownChars) + QStringLiteral("...");
}

NewsTexts FormatNewsTexts(const std::string& title, const std::string& summary)
{
    NewsTexts t;
    t.title = ShortenNewsTitle(FromUtf8(title));
    t.text = QStringLiteral("正文预览：%1").arg(ShortenNewsText(FromUtf8(summary)));
    return t;
}

NewsTexts FormatNewsTexts(const NewsSnapshot& news)
{
    return FormatNewsTexts(news.title, news.summary);
}

}  // namespace norvane
