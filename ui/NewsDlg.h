#pragma once
// The corner popup of the news feed: a title, a short preview, optionally
// the article's picture, and "查看详细>>". A click on the title or the link
// opens the article in the browser and hides the popup; a press anywhere
// else drags it. From the keyboard: Tab goes through the title, the link
// and the hide strip, Enter or Space on the title or the link opens the
// article, Esc hides the popup. The mouse is reported to the owner with WM_POPUPHOVER:
// 4007 on every move over the popup, 4006 when it leaves.
//
// The owner's news handler reads the article (ReadNewsItem), formats it
// (FormatNewsTexts, NewsFormat.h), calls SetNoPicture and SetNews, places
// the popup in the news slot and shows it.

#include "services/NewsClient.h"
#include "ui/PopBaseDlg.h"

#include <QFont>
#include <QImage>
#include <QString>

#include <string>

class QLabel;
class QTextEdit;

namespace norvane {

class NewsDlg : public PopBaseDlg {
    Q_OBJECT

public:
    enum : int {
        kIdText = 101,  // the text box; the hide strip has the same id
        kIdTitle = 104,
        kIdLink = 105,
    };
    static constexpr int kHoverOverCode = kNewsOver;
    static constexpr int kHoverLeftCode = kNewsLeft;
    static constexpr int kPictureX = 16;
    static constexpr int kPictureY = 41;
    static constexpr char kNewsBackgroundImage[] = "res\\news_popup_bg.png";

    explicit NewsDlg(QWidget* parent = nullptr, WindowBase* owner = nullptr);
    ~NewsDlg() override;

    // Fonts and controls (title 104, text 101, link 105), then the base
    // initialisation.
    bool OnInitDialog() override;

    // Without a picture the text box takes the width of the popup (15, 38,
    // 280 x 70) over the plain background; with one it sits right of the
    // picture (108, 38, 190 x 70).
    void SetNoPicture(bool noPicture);
    // Title and preview as FormatNewsTexts gives them; the picture file and
    // the article's address (both UTF-8). The picture is decoded here, once:
    // a file that is no image shows no picture, and a later download over
    // the same file does not change what this article shows.
    void SetNews(const QString& title, const QString& text, const std::string& picturePath,
                 const std::string& linkUrl);
    // One whole article: texts (FormatNewsTexts), layout, picture and link
    // together, whether the popup is hidden, shown or retracted.
    void SetArticle(const NewsSnapshot& news);
    // Repaints the background under the transparent texts.
    void RedrawAll();
    // Opens the article (http and https only) and hides the popup, whether
    // or not the browser took it.
    void OpenLink();

    // The title (104), text box (101) or link (105); null otherwise.
    QWidget* Control(int id) const;
    QString ControlText(int id) const;
    // The control's rectangle in the layout (where its clicks count).
    QRect ControlRect(int id) const;

    QFont m_fontBold;
    QFont m_fontNormal;
    QString m_strLink;
    QString m_strPicture;
    QImage m_picture;  // decoded from m_strPicture by SetNews; null: none
    int m_bNoPicture = 0;

protected:
    void OnLButtonDown(const QPoint& pos) override;
    void OnMouseMove(const QPoint& pos) override;
    void PaintBackground(QPainter& painter) override;

private:
    bool IsLinkAt(const QPoint& pos) const;

    QLabel* m_pTitle = nullptr;
    QTextEdit* m_pText = nullptr;
    QLabel* m_pLinkText = nullptr;
};

}  // namespace norvane
