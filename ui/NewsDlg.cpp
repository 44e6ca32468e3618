/*
 * Builds and drives the news popup on top of PopBaseDlg. OnInitDialog creates the title, the text
 * box and the link label. SetArticle, or SetNoPicture and SetNews, fill them and load the picture,
 * and PaintBackground draws the news background with that picture. A click or the keyboard on the
 * title or the link goes through OpenLink. Called before OnInitDialog, SetNoPicture only stores
 * the flag, because the text box does not exist yet.
 */
#include "ui/NewsDlg.h"

#include "platform/Fonts.h"
#include "ui/KeyboardAccess.h"
#include "ui/NewsFormat.h"
#include "platform/Shell.h"
#include "ui/PngUtil.h"
#include "ui/PopupControls.h"

#include <QLabel>
#include <QPainter>
#include <QTextEdit>

namespace norvane {

NewsDlg::NewsDlg(QWidget* parent, WindowBase* owner) : PopBaseDlg(parent, owner)
{
    // The base sends these codes to the owner with WM_POPUPHOVER, one on every mouse move and one
    // on leaving.
    SetHoverCodes(kHoverOverCode, kHoverLeftCode);
}

NewsDlg::~NewsDlg() = default;

bool NewsDlg::OnInitDialog()
{
    // The base initialisation below replaces this caption with its own.
    setWindowTitle(QStringLiteral("Norvane提醒"));

    m_fontBold = SongFont(12, 600, true);
    m_fontNormal = SongFont(12, 400);

    // Each control is created with an id, which is how Control, ControlRect and ControlText find
    // it.
    m_pTitle = CreateStaticText(this, kIdTitle, EdgeRect(33, 8, 298, 20), QString(), m_fontBold);
    m_pText = CreateTextBox(this, kIdText, EdgeRect(108, 46, 298, 116), m_fontNormal);
    m_pLinkText = CreateStaticText(this, kIdLink, EdgeRect(220, 125, 300, 137), QStringLiteral("查看详细>>"),
                                   m_fontNormal);
    // The title is read as it is; both open the article.
    MakeKeyboardLink(m_pTitle, QString(), [this] { OpenLink(); });
    m_pTitle->setAccessibleDescription(QStringLiteral("打开这篇文章"));
    MakeKeyboardLink(m_pLinkText, QStringLiteral("查看详细"), [this] { OpenLink(); });
    m_pText->setAccessibleName(QStringLiteral("正文预览"));
    // The text box is not in this list; the hide strip is the base's button.
    SetTabOrder({m_pTitle, m_pLinkText, &m_hideBtn});
    // Called last, so the base's caption replaces the one set above and the hide strip is placed
    // and shown after the controls.
    return PopBaseDlg::OnInitDialog();
}

void NewsDlg::SetNoPicture(bool noPicture)
{
    // Stored as an int flag, which PaintBackground tests on every paint.
    m_bNoPicture = noPicture ? 1 : 0;
    if (!m_pText)
        return;
    if (m_bNoPicture)
        m_pText->setGeometry(15, 38, 280, 70);
    else
        m_pText->setGeometry(108, 38, 190, 70);
}

void NewsDlg::SetNews(const QString& title, const QString& text, const std::string& picturePath,
                      const std::string& linkUrl)
{
    SetControlText(m_pTitle, title);
    SetControlText(m_pText, text);
    // When the popup is visible, this repaints the new texts right away, before the picture below
    // is decoded; the second redraw paints the picture.
    RedrawAll();
    m_strPicture = QString::fromUtf8(picturePath.data(), static_cast<qsizetype>(picturePath.size()));
    m_strLink = QString::fromUtf8(linkUrl.data(), static_cast<qsizetype>(linkUrl.size()));
    // Cleared first, so an empty path or a failed load shows no picture from the previous article.
    m_picture = QImage();
    if (!m_strPicture.isEmpty() && LoadPng(m_picture, m_strPicture))
        PremultiplyAlpha(m_picture);
    RedrawAll();
}

void NewsDlg::SetArticle(const NewsSnapshot& news)
{
    const NewsTexts texts = FormatNewsTexts(news);
    // The layout is set before the texts, so the text box already has its final size when it is
    // filled.
    SetNoPicture(news.noPicture != 0);
    SetNews(texts.title, texts.text, news.picturePath, news.linkUrl);
}

void NewsDlg::RedrawAll()
{
    // Visible: repaint at once, redrawing the background behind the transparent texts. Hidden:
    // only schedule a paint for the next showing.
    if (isVisible())
        repaint();
    else
        update();
}

void NewsDlg::OpenLink()
{
    // A refused or failed address is logged by OpenUrl; the user sees no box.
    OpenUrl(m_strLink);
    // The popup hides even when the address was refused.
    hide();
}

QWidget* NewsDlg::Control(int id) const
{
    switch (id) {
    case kIdTitle: return m_pTitle;
    case kIdText: return m_pText;
    case kIdLink: return m_pLinkText;
    default: return nullptr;
    }
}

QRect NewsDlg::ControlRect(int id) const
{
    return norvane::ControlRect(Control(id));
}

QString NewsDlg::ControlText(int id) const
{
    return norvane::ControlText(Control(id));
}

bool NewsDlg::IsLinkAt(const QPoint& pos) const
{
    // Only the title and the link count as links; a press on the text box or the background starts
    // a drag instead.
    return (m_pTitle && norvane::ControlRect(m_pTitle).contains(pos)) ||
           (m_pLinkText && norvane::ControlRect(m_pLinkText).contains(pos));
}

void NewsDlg::OnMouseMove(const QPoint& pos)
{
    if (IsLinkAt(pos))
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
    PopBaseDlg::OnMouseMove(pos);  // reports 4007 to the owner
}

void NewsDlg::OnLButtonDown(const QPoint& pos)
{
    // OpenLink hides the popup, which is why the drag below checks isVisible first.
    if (IsLinkAt(pos))
        OpenLink();
    // A press anywhere drags the popup, unless the click just hid it.
    if (isVisible())
        PopBaseDlg::OnLButtonDown(pos);
}

void NewsDlg::PaintBackground(QPainter& painter)
{
    if (m_bNoPicture) {
        PopBaseDlg::PaintBackground(painter);
        return;
    }
    // Without its own background the picture is not drawn either.
    if (!DrawSkinImage(painter, QString::fromLatin1(kNewsBackgroundImage), 0, 0))
        return;
    // A null m_picture (no picture, or a failed load) draws nothing, because DrawImage returns
    // early.
    DrawImage(painter, m_picture, kPictureX, kPictureY);
}

}  // namespace norvane
