// skinpreview - renders the skin the way the windows show it, so that anyone
// can look at it without running the notifier:
//
//     QT_QPA_PLATFORM=offscreen <build-dir>/tools/skinpreview/skinpreview <out-dir> [res-dir]
//
// res-dir defaults to the skin the executable would use; pass the source
// tree's res/ to review a freshly generated skin. Written to out-dir:
//
//   preview_popup.png     a corner popup on its background, shown, and docked
//                         into the screen edge
//   preview_buttons.png   every skinned button in each of its states, drawn
//                         by the button class over the background it sits on
//   preview_windows.png   painted mock-ups: login window with its advanced
//                         panel, SMS window, verification dialog, news popup,
//                         icons
//   window_*.png          the finished windows of ui/, built by their own
//                         classes and fed realistic Chinese content the way
//                         the main window feeds them: new mail (page 1/3),
//                         news with and without a picture, reminder, upgrade
//                         offer, SMS compose window, verification dialog
//
// Nothing is contacted: the SMS window's quota fetch goes to a closed port on
// 127.0.0.1, so its quota texts show what a gateway without an answer gives
// (all zero). The mail database and answer files go to a scratch folder.
//
//     skinpreview --check [res-dir]
//
// renders everything into a temporary folder, reads the files back and
// fails unless each is a readable image, not one flat colour, and for the
// windows also of the window's size and with content on top of its skin
// background. The folder is kept when a check fails, for a look.

#include "mail/MailSummary.h"
#include "platform/Fonts.h"
#include "platform/Screen.h"
#include "platform/Skin.h"
#include "services/HttpClient.h"
#include "services/NewsClient.h"
#include "services/VersionCheck.h"
#include "support/Settings.h"
#include "ui/CupgradeDlg.h"
#include "ui/NewsDlg.h"
#include "ui/NewsFormat.h"
#include "ui/PngUtil.h"
#include "ui/PopBaseDlg.h"
#include "ui/PopNewMailDlg.h"
#include "ui/PopRemindDlg.h"
#include "ui/TransparentBitmapButton.h"
#include "ui/VerifyDlg.h"
#include "ui/WriteMessageDlg.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextCursor>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace norvane;

namespace {

QImage Skin(const char* path)
{
    QImage img;
    if (LoadPng(img, QString::fromLatin1(path)))
        PremultiplyAlpha(img);
    return img;
}

void Text(QPainter& p, int x, int y, const QString& text, int px = 12, int weight = 0, QColor color = Qt::black,
          bool underline = false)
{
    p.save();
    p.setFont(SongFont(px, weight, underline));
    p.setPen(color);
    p.drawText(QPoint(x, y + px - 2), text);
    p.restore();
}

// A widget that paints one image as its background, to host buttons.
class Backdrop : public QWidget {
public:
    explicit Backdrop(const QImage& bg) : m_bg(bg) { resize(m_bg.size()); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor(0xF5, 0xF8, 0xFC));
        DrawImage(p, m_bg, 0, 0);
    }

private:
    QImage m_bg;
};

void Mouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, QPointF(pos), QPointF(w->mapToGlobal(pos)),
                  type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

// One row of the button sheet: the button in each state it has.
QImage ButtonRow(const QImage& bg, QPoint at, const char* normal, const char* pressed, const char* hover,
                 const char* disabled, const QString& label)
{
    std::vector<std::pair<QString, QImage>> shots;
    for (int state = 1; state <= 4; ++state) {
        if (state == 3 && !hover)
            continue;
        if (state == 4 && !disabled)
            continue;
        Backdrop host(bg);
        CTransparentBitmapButton button(&host, 1);
        button.SetImages(QString::fromLatin1(normal), QString::fromLatin1(pressed),
                         hover ? QString::fromLatin1(hover) : QString(),
                         disabled ? QString::fromLatin1(disabled) : QString());
        button.move(at);
        host.show();
        const QPoint inside(button.width() / 2, button.height() / 2);
        if (state == 2)
            Mouse(&button, QEvent::MouseButtonPress, inside, Qt::LeftButton);
        if (state == 3)
            Mouse(&button, QEvent::MouseMove, inside, Qt::NoButton);
        if (state == 4)
            button.setEnabled(false);
        const char* names[] = {"", "normal", "pressed", "hover", "disabled"};
        shots.emplace_back(QString::fromLatin1(names[state]), host.grab().toImage());
    }
    int w = 190, h = 0;
    for (const auto& s : shots) {
        w += s.second.width() + 16;
        h = std::max(h, s.second.height());
    }
    QImage row(w, h + 30, QImage::Format_ARGB32_Premultiplied);
    row.fill(Qt::white);
    QPainter p(&row);
    Text(p, 8, (h + 30) / 2 - 8, label, 12, 600, QColor(0x33, 0x3B, 0x47));
    int x = 190;
    for (const auto& s : shots) {
        p.drawImage(x, 4, s.second);
        Text(p, x, h + 10, s.first, 11, 0, QColor(0x7A, 0x84, 0x94));
        x += s.second.width() + 16;
    }
    return row;
}

// A piece of a window background, optionally with an input frame on it.
QImage Piece(const char* bgPath, QRect source, QPoint inputAt = QPoint(-1, -1))
{
    QImage piece = Skin(bgPath).copy(source);
    if (inputAt.x() >= 0) {
        QPainter p(&piece);
        DrawImage(p, Skin("res\\login_input.png"), inputAt.x(), inputAt.y());
    }
    return piece;
}

QImage Stack(const std::vector<QImage>& parts, int gap)
{
    int w = 0, h = 0;
    for (const auto& i : parts) {
        w = std::max(w, i.width());
        h += i.height() + gap;
    }
    QImage sheet(w + 2 * gap, h + gap, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(QColor(0xE9, 0xED, 0xF2));
    QPainter p(&sheet);
    int y = gap;
    for (const auto& i : parts) {
        p.drawImage(gap, y, i);
        y += i.height() + gap;
    }
    return sheet;
}

QImage PopupShots()
{
    const int W = ScreenWidth();
    PopBaseDlg popup;
    popup.Create();
    auto label = [&](QRect r, const QString& text, QFont font, QColor color = Qt::black) {
        auto* l = new QLabel(text, &popup);
        l->setGeometry(r);
        l->setFont(font);
        QPalette pal = l->palette();
        pal.setColor(QPalette::WindowText, color);
        l->setPalette(pal);
    };
    const QColor link(8, 110, 194);
    label(QRect(35, 8, 260, 13), QStringLiteral("项目周报：第三季度进度与下周安排"), SongFont(12, 600));
    label(QRect(18, 28, 80, 13), QStringLiteral("10-14 09:32"), SongFont(12));
    label(QRect(98, 28, 35, 13), QStringLiteral("From:"), SongFont(12));
    label(QRect(133, 28, 160, 13), QStringLiteral("王小明"), SongFont(12), link);
    auto* body = new QLabel(QStringLiteral("各位同事：本周已完成接口联调与压力测试，下周开始灰度发布。"
                                           "请各模块负责人在周三前提交发布清单，谢谢！..."),
                            &popup);
    body->setGeometry(18, 44, 280, 76);
    body->setFont(SongFont(12));
    body->setWordWrap(true);
    body->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label(QRect(40, 125, 70, 13), QStringLiteral("<<上一封"), SongFont(12), link);
    label(QRect(135, 125, 20, 13), QStringLiteral("1"), SongFont(12), QColor(255, 138, 0));
    label(QRect(155, 125, 30, 13), QStringLiteral("/3"), SongFont(12));
    label(QRect(200, 125, 70, 13), QStringLiteral("下一封>>"), SongFont(12), link);

    popup.PlaceInSlot(ScreenHeight() / 2 - 73, false);
    popup.ShowPopup(0, kAwBlend | kAwHorNegative);
    const QImage shown = popup.grab().toImage();

    popup.SlideToEdge();
    for (int i = 0; i < 40 && !popup.m_bSlideDone; ++i)
        popup.TriggerTimer(PopBaseDlg::kSlideTimerId);
    // The screen edge with the docked sliver.
    QImage edge(120, 147 + 20, QImage::Format_ARGB32_Premultiplied);
    edge.fill(QColor(0x3A, 0x46, 0x57));
    QPainter pe(&edge);
    const QRect rc = popup.WindowRect();
    pe.drawImage(120 - (W - rc.left()), 10, popup.grab().toImage());
    pe.fillRect(QRect(119, 0, 1, edge.height()), QColor(0x22, 0x2A, 0x35));
    pe.end();

    QImage sheet(shown.width() + edge.width() + 60, std::max(shown.height(), edge.height()) + 40,
                 QImage::Format_ARGB32_Premultiplied);
    sheet.fill(QColor(0xE9, 0xED, 0xF2));
    QPainter p(&sheet);
    p.drawImage(20, 20, shown);
    p.drawImage(shown.width() + 40, 10, edge);
    return sheet;
}

QImage WindowShots()
{
    // Login window with its advanced panel docked below.
    QImage login(330, 250 + 91, QImage::Format_ARGB32_Premultiplied);
    login.fill(Qt::transparent);
    {
        QPainter p(&login);
        DrawImage(p, Skin("res\\login_bg.png"), 0, 0);
        DrawImage(p, Skin("res\\logo.png"), 120, 37);
        DrawImage(p, Skin("res\\login_input.png"), 110, 95);
        DrawImage(p, Skin("res\\login_input.png"), 110, 135);
        Text(p, 116, 101, QStringLiteral("someone@kelvo.example"), 12, 0, QColor(0x33, 0x3B, 0x47));
        Text(p, 116, 141, QStringLiteral("••••••••"), 12, 0, QColor(0x33, 0x3B, 0x47));
        DrawImage(p, Skin("res//downlist_normal.png"), 260, 95);
        Text(p, 62, 101, QStringLiteral("账号："), 12, 0);
        Text(p, 62, 141, QStringLiteral("密码："), 12, 0);
        DrawImage(p, Skin(kCheckBoxCheckedPath), 110, 180);
        Text(p, 128, 180, QStringLiteral("保存密码"), 12, 0);
        DrawImage(p, Skin(kCheckBoxUncheckedHoverPath), 200, 180);
        Text(p, 218, 180, QStringLiteral("自动登录"), 12, 0);
        Text(p, 24, 214, QStringLiteral("新用户注册"), 12, 0, QColor(8, 110, 194), true);
        Text(p, 150, 214, QStringLiteral("高级"), 12, 0, QColor(8, 110, 194), true);
        DrawImage(p, Skin("res//login_btn_normal.png"), 201, 203);
        DrawImage(p, Skin("res\\min_nor.png"), 330 - 50, 0);
        DrawImage(p, Skin("res\\close_nor.png"), 330 - 25, 0);
        DrawImage(p, Skin("res\\advance_bg.png"), 0, 249);
        DrawImage(p, Skin("res\\login_input.png"), 110, 249 + 15);
        DrawImage(p, Skin("res\\login_input.png"), 110, 249 + 55);
        Text(p, 22, 249 + 21, QStringLiteral("POP3服务器："), 12, 0);
        Text(p, 22, 249 + 61, QStringLiteral("SMTP服务器："), 12, 0);
    }
    QImage sms(480, 320, QImage::Format_ARGB32_Premultiplied);
    sms.fill(Qt::transparent);
    {
        QPainter p(&sms);
        DrawImage(p, Skin("res\\bg_msg.png"), 0, 0);
        DrawImage(p, Skin("res\\min_nor.png"), 428, 1);
        DrawImage(p, Skin("res\\close_nor.png"), 453, 1);
        Text(p, 12, 40, QStringLiteral("请输入对方手机号"), 12, 400, QColor(128, 128, 128));
        Text(p, 10, 70, QStringLiteral("您还可以输入200个字"), 12, 0, QColor(0x33, 0x3B, 0x47));
        Text(p, 14, 94, QStringLiteral("请输入短信内容"), 12, 0, QColor(128, 128, 128));
        Text(p, 10, 284, QStringLiteral("本月还能发送:同网98条 异网45条"), 12, 0);
        Text(p, 10, 302, QStringLiteral("今日还能发送:10条/共10条"), 12, 0);
        DrawImage(p, Skin("res//btn_send_nor.png"), 300, 280);
        DrawImage(p, Skin("res//btn_cancel_nor.png"), 390, 280);
    }
    QImage verify(302, 155, QImage::Format_ARGB32_Premultiplied);
    verify.fill(Qt::transparent);
    {
        QPainter p(&verify);
        DrawImage(p, Skin("res\\send_verify.png"), 0, 0);
        Text(p, 46, 106, QStringLiteral("请输入短信验证码"), 12, 400, QColor(128, 128, 128));
        DrawImage(p, Skin("res//ok_normal.png"), 177, 92);
        DrawImage(p, Skin("res//close_nor.png"), 276, 0);
    }
    QImage news(302, 147, QImage::Format_ARGB32_Premultiplied);
    news.fill(Qt::transparent);
    {
        QPainter p(&news);
        DrawImage(p, Skin("res\\news_popup_bg.png"), 0, 0);
        DrawImage(p, Skin("res//hide_btn_normal.png"), 1, 1);
        Text(p, 33, 8, QStringLiteral("秋季新品发布会今日举行"), 12, 600, Qt::black, true);
        p.save();
        p.setFont(SongFont(12));
        p.drawText(QRect(108, 38, 190, 70), Qt::TextWordWrap,
                   QStringLiteral("正文预览：本次发布会将展示多款新产品，现场还有精彩互动环节..."));
        p.restore();
        Text(p, 220, 125, QStringLiteral("查看详细>>"), 12, 0, Qt::black);
    }
    QImage icons(360, 140, QImage::Format_ARGB32_Premultiplied);
    icons.fill(Qt::white);
    {
        QPainter p(&icons);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRect(10, 10, 120, 120), Skin(kAppIconPath));
        int x = 150;
        for (const char* path : {kTrayIconColourPath, kTrayIconGreyPath}) {
            const QImage img = Skin(path);
            p.drawImage(QRect(x, 20, 64, 64), img);
            p.drawImage(QRect(x + 20, 100, 22, 22), img);
            x += 100;
        }
    }

    QImage sheet(330 + 480 + 60, 710, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(QColor(0xE9, 0xED, 0xF2));
    QPainter p(&sheet);
    p.drawImage(20, 20, login);
    p.drawImage(370, 20, sms);
    p.drawImage(20, 380, verify);
    p.drawImage(370, 380, news);
    p.drawImage(370, 550, icons);
    return sheet;
}

// ---------------------------------------------------------------- windows

// Lets pending layout, polish and paint events run before a grab.
void Settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// A popup shown the way its owner shows it, animation finished.
QImage ShowAndGrab(PopBaseDlg& popup, int top, int durationMs, unsigned flags)
{
    popup.PlaceInSlot(top, false);
    popup.ShowPopup(durationMs, flags);
    popup.FinishAnimation();
    Settle();
    return popup.grab().toImage();
}

MailSummary Mail(const char* fromMail, const char* fromName, const char* date, const char* subject,
                 const char* body, int msid)
{
    MailSummary m;
    m.frommail = fromMail;
    m.frommailname = fromName;
    m.date = date;
    m.subject = subject;
    m.mailbody = body;
    m.msid = msid;
    m.messageid = "UIDL-preview-" + std::to_string(msid);
    return m;
}

QImage NewMailWindow(const Settings& settings)
{
    PopNewMailDlg popup(settings);
    popup.Create();
    // A batch of three, as a check hands it over; the first is shown.
    popup.m_mails = {
        Mail("wangxiaoming@kelvo.example", "王小明", "10/14 09:32",
             "关于第三季度项目进度评审会议的安排及材料提交通知",
             "各位同事：第三季度项目进度评审会议定于本周五下午两点在三楼第一会议室召开。请各项目负责人于周四下班前"
             "将进度报告、风险清单和下季度工作计划提交至项目管理办公室，会议材料将提前一天发送给大家。如有时间冲突"
             "请尽快与我联系，谢谢配合！",
             0),
        Mail("hr@orvik.example", "人力资源部", "10/14 08:15", "国庆假期加班调休登记",
             "请于本月二十日前在系统中完成调休登记。", 1),
        Mail("li.na@kelvo.example", "", "10/13 21:47", "回复：周末聚餐地点", "就定在老地方吧，晚上六点见。", 2),
    };
    popup.m_nTotal = static_cast<int>(popup.m_mails.size());
    popup.m_nCurrent = 1;
    popup.ShowPage(1, popup.m_nTotal, popup.m_mails);
    popup.PlaceInSlot(ScreenHeight() / 2 - 73, false);
    popup.ShowPopup(300, kAwBlend | kAwHorNegative);
    popup.FinishAnimation();
    popup.RedrawTexts();
    Settle();
    return popup.grab().toImage();
}

// The article picture the news feed would have downloaded: a small JPEG
// that fills the picture frame of the news background.
bool WriteNewsPicture(const QString& path)
{
    const int side = 91;
    QImage pic(side, side, QImage::Format_RGB32);
    QPainter p(&pic);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, side);
    sky.setColorAt(0, QColor(0x4A, 0x90, 0xD9));
    sky.setColorAt(1, QColor(0xBF, 0xDD, 0xF5));
    p.fillRect(pic.rect(), sky);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xFF, 0xD2, 0x4D));
    p.drawEllipse(QPointF(68, 21), 10, 10);
    p.setBrush(QColor(0x3C, 0x7A, 0x4A));
    p.drawPolygon(QPolygonF({QPointF(-5, side), QPointF(31, 42), QPointF(64, side)}));
    p.setBrush(QColor(0x5A, 0x9E, 0x5F));
    p.drawPolygon(QPolygonF({QPointF(31, side), QPointF(66, 52), QPointF(98, side)}));
    p.setPen(Qt::white);
    p.setFont(SongFont(14, 700));
    p.drawText(QRect(0, 64, side, 24), Qt::AlignCenter, QStringLiteral("新品发布"));
    p.end();
    return pic.save(path, "JPG");
}

QImage NewsWindow(const std::string& picturePath)
{
    NewsDlg popup;
    popup.Create();
    NewsSnapshot news;
    news.title = "秋季新品发布会今日在深圳隆重举行，多款旗舰产品首次亮相";
    news.summary = "本次发布会共展示十二款新产品，涵盖智能手机、平板电脑和可穿戴设备。其中新一代旗舰手机搭载自研芯片，"
                   "续航提升百分之三十，现场还设有互动体验区。";
    news.linkUrl = "http://news.kelvo.example/articles/20251014/42.html";
    news.picturePath = picturePath;
    news.noPicture = picturePath.empty() ? 1 : 0;
    const NewsTexts texts = FormatNewsTexts(news);
    popup.SetNoPicture(news.noPicture != 0);
    popup.SetNews(texts.title, texts.text, news.picturePath, news.linkUrl);
    popup.RedrawAll();
    return ShowAndGrab(popup, ScreenHeight() / 2 + 73, 500, kAwBlend | kAwSlide);
}

QImage RemindWindow()
{
    PopRemindDlg popup;
    popup.Create();
    popup.SetReminder(QStringLiteral("快捷方式点击提醒"), QStringLiteral("噢，您已经登录了，要切换账号请注销后重新登录"));
    return ShowAndGrab(popup, ScreenHeight() / 2 - 222, 300, kAwBlend | kAwHorNegative);
}

QImage UpgradeWindow()
{
    CupgradeDlg popup;
    popup.Create();
    popup.PlaceInSlot(ScreenHeight() / 2 - 222, false);
    popup.ShowUpgrade();
    popup.SetUpgradeTexts(QString::fromUtf8(kUpgradeOfferTitle), QString::fromUtf8(kUpgradeOfferText));
    popup.FinishAnimation();
    Settle();
    return popup.grab().toImage();
}

QImage SmsWindow()
{
    // The quota fetch on opening meets a closed local port and answers at
    // once with nothing, so no gateway is contacted.
    Settings settings;
    settings.smsHost = "127.0.0.1";
    settings.smsPort = 1;
    settings.smsKey1 = "preview1";
    settings.smsKey2 = "preview2";
    settings.smsKey3 = "preview3";
    settings.smsMessageKey = "NorvanePreviewMsgKey";
    WriteMessageDlg dlg(settings, "zhangsan@kelvo.example", nullptr);
    dlg.Create();
    dlg.show();
    WaitForSmsWorkers(15000);
    // What a user types; the counter follows the text.
    if (auto* number = dlg.findChild<QLineEdit*>(QStringLiteral("number")))
        number->setText(QStringLiteral("13812345678"));
    if (auto* body = dlg.findChild<QPlainTextEdit*>(QStringLiteral("body"))) {
        body->setPlainText(QStringLiteral("李经理您好，明天上午十点的项目评审会改到三楼第一会议室，请准时参加。收到请回复，谢谢！"));
        body->moveCursor(QTextCursor::End);
    }
    Settle();
    return dlg.grab().toImage();
}

QImage VerifyWindow()
{
    Settings settings;
    settings.smsHost = "127.0.0.1";
    settings.smsPort = 1;
    VerifyDlg dlg(ServiceEndpoints(settings), SmsKeysFromSettings(settings), "zhangsan@kelvo.example",
                  WindowHandle());
    dlg.Open();
    Settle();
    const QImage shot = dlg.grab().toImage();
    dlg.EndDialog(VerifyDlg::kResultCancel);
    return shot;
}

// ------------------------------------------------------------ the outputs

struct Output {
    const char* file;
    std::function<QImage()> render;
    QSize size;          // empty: a sheet, any size
    const char* skin;    // the window's background, or null
    QRect content;       // where the window's own content must show over it
};

std::vector<Output> Outputs(const std::vector<QImage>& rows, const QString& picture)
{
    const QSize popup(PopBaseDlg::kPopupWidth, PopBaseDlg::kPopupHeight);
    // Popups: right of the hide strip.
    const QRect popupContent(12, 0, PopBaseDlg::kPopupWidth - 12, PopBaseDlg::kPopupHeight);
    Settings mailSettings;
    mailSettings.databaseKey = "preview1";
    return {
        {"preview_popup.png", PopupShots, {}, nullptr, {}},
        {"preview_buttons.png", [rows] { return Stack(rows, 10); }, {}, nullptr, {}},
        {"preview_windows.png", WindowShots, {}, nullptr, {}},
        {"window_newmail.png", [mailSettings] { return NewMailWindow(mailSettings); }, popup,
         PopBaseDlg::kBackgroundImage, popupContent},
        {"window_news_picture.png", [picture] { return NewsWindow(picture.toStdString()); }, popup,
         NewsDlg::kNewsBackgroundImage, QRect(NewsDlg::kPictureX, NewsDlg::kPictureY, 280, 100)},
        {"window_news_plain.png", [] { return NewsWindow(std::string()); }, popup, PopBaseDlg::kBackgroundImage,
         popupContent},
        {"window_remind.png", RemindWindow, popup, PopBaseDlg::kBackgroundImage, popupContent},
        {"window_upgrade.png", UpgradeWindow, popup, PopBaseDlg::kBackgroundImage, popupContent},
        // Left of the send and cancel buttons: number, counter, text, quota.
        {"window_sms.png", SmsWindow, QSize(WriteMessageDlg::kWidth, WriteMessageDlg::kHeight),
         WriteMessageDlg::kBackgroundImage, QRect(0, 30, 290, WriteMessageDlg::kHeight - 30)},
        // Left of the OK button: the code box with its prompt.
        {"window_verify.png", VerifyWindow, QSize(VerifyDlg::kWidth, VerifyDlg::kHeight), VerifyDlg::kBackgroundImage,
         QRect(0, 30, 176, 110)},
    };
}

// What is wrong with a written output; empty when it looks finished.
QString Problem(const QString& path, const Output& o)
{
    QImage img(path);
    if (img.isNull())
        return QStringLiteral("not a readable image");
    img = img.convertToFormat(QImage::Format_ARGB32);
    if (!o.size.isEmpty() && img.size() != o.size)
        return QStringLiteral("%1x%2 instead of %3x%4")
            .arg(img.width()).arg(img.height()).arg(o.size.width()).arg(o.size.height());
    bool flat = true;
    const QRgb first = img.pixel(0, 0);
    for (int y = 0; y < img.height() && flat; ++y)
        for (int x = 0; x < img.width() && flat; ++x)
            flat = img.pixel(x, y) == first;
    if (flat)
        return QStringLiteral("one flat colour");
    if (!o.skin)
        return {};
    QImage skin;
    if (!LoadPng(skin, QString::fromLatin1(o.skin)))
        return QStringLiteral("its skin %1 cannot be loaded").arg(QString::fromLatin1(o.skin));
    skin = skin.convertToFormat(QImage::Format_ARGB32);
    // Text and pictures differ clearly from the background under them;
    // a window that drew nothing but its skin does not.
    const QRect area = o.content.intersected(img.rect()).intersected(skin.rect());
    int changed = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb a = img.pixel(x, y), b = skin.pixel(x, y);
            const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                    std::abs(qBlue(a) - qBlue(b))});
            changed += d > 40 ? 1 : 0;
        }
    if (changed < 100)
        return QStringLiteral("only %1 pixels of content over the background").arg(changed);
    return {};
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const bool check = argc >= 2 && std::strcmp(argv[1], "--check") == 0;
    std::vector<const char*> args(argv + (check ? 2 : 1), argv + argc);
    if (!check && args.empty()) {
        std::fprintf(stderr, "usage: skinpreview <out-dir> [res-dir]\n       skinpreview --check [res-dir]\n");
        return 2;
    }
    const char* outDir = check ? nullptr : args[0];
    const size_t resArg = check ? 0 : 1;
    const char* resDir = args.size() > resArg ? args[resArg] : nullptr;

    // The windows keep their database and answer files in the data
    // directory: a scratch one, so that no user's data is touched. The
    // preview talks to nobody, through no proxy either.
    QTemporaryDir scratch;
    if (!scratch.isValid()) {
        std::fprintf(stderr, "skinpreview: no temporary folder\n");
        return 1;
    }
    qputenv("APPDATA", QDir(scratch.path()).filePath(QStringLiteral("appdata")).toLocal8Bit());
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(name);

    QApplication app(argc, argv);
    if (resDir)
        SetSkinRoot(resDir);
    InstallFontSubstitutions();
    HttpGlobalInit();
    HttpTimeouts timeouts;
    timeouts.connect = 2;
    timeouts.lowSpeedTime = 2;
    timeouts.total = 5;
    SetHttpTimeouts(timeouts);

    QTemporaryDir checkDir;
    const QDir out(check ? checkDir.path() : QString::fromLocal8Bit(outDir));
    if (check && !checkDir.isValid()) {
        std::fprintf(stderr, "skinpreview: no temporary folder\n");
        return 1;
    }
    QDir().mkpath(out.path());

    const QString picture = QDir(scratch.path()).filePath(QStringLiteral("news_popup.jpg"));
    if (!WriteNewsPicture(picture))
        std::fprintf(stderr, "skinpreview: cannot write the news picture\n");

    const std::vector<QImage> rows = {
        ButtonRow(Piece("res\\popup_bg.png", QRect(0, 0, 40, 147)), QPoint(1, 1), "res//hide_btn_normal.png",
                  "res//hide_btn_normal.png", nullptr, nullptr, QStringLiteral("弹窗隐藏条 101")),
        ButtonRow(Piece("res\\popup_bg.png", QRect(150, 100, 100, 47)), QPoint(20, 8), "res//ok_normal.png",
                  "res//ok_press.png", nullptr, nullptr, QStringLiteral("升级确定 1 / 验证确定 1001")),
        ButtonRow(Piece("res\\send_verify.png", QRect(250, 0, 52, 40)), QPoint(26, 0), "res//close_nor.png",
                  "res//close_pressed.png", "res//close_over.png", "res//close_dis.png",
                  QStringLiteral("验证关闭 1002")),
        ButtonRow(Piece("res\\bg_msg.png", QRect(400, 0, 80, 40)), QPoint(28, 1), "res\\min_nor.png",
                  "res\\min_pressed.png", nullptr, nullptr, QStringLiteral("短信最小化 102")),
        ButtonRow(Piece("res\\bg_msg.png", QRect(400, 0, 80, 40)), QPoint(53, 1), "res\\close_nor.png",
                  "res\\close_pressed.png", nullptr, nullptr, QStringLiteral("短信关闭 103")),
        ButtonRow(Piece("res\\bg_msg.png", QRect(280, 270, 200, 50)), QPoint(20, 10), "res//btn_send_nor.png",
                  "res//btn_send_press.png", nullptr, nullptr, QStringLiteral("短信发送 104")),
        ButtonRow(Piece("res\\bg_msg.png", QRect(280, 270, 200, 50)), QPoint(20, 10), "res//btn_cancel_nor.png",
                  "res//btn_cancel_press.png", nullptr, nullptr, QStringLiteral("短信取消 105")),
        ButtonRow(Piece("res\\login_bg.png", QRect(180, 190, 130, 60)), QPoint(21, 13), "res//login_btn_normal.png",
                  "res//login_btn_pressed.png", nullptr, nullptr, QStringLiteral("登录 1002")),
        ButtonRow(Piece("res\\login_bg.png", QRect(100, 85, 200, 46), QPoint(10, 10)), QPoint(160, 10), "res//downlist_normal.png",
                  "res//downlist_pressed.png", nullptr, nullptr, QStringLiteral("账号下拉 2001")),
    };

    int failures = 0;
    const std::vector<Output> outputs = Outputs(rows, picture);
    for (const Output& o : outputs) {
        const QString path = out.filePath(QString::fromLatin1(o.file));
        if (!o.render().save(path)) {
            std::fprintf(stderr, "skinpreview: cannot write %s\n", qPrintable(path));
            ++failures;
        } else if (!check) {
            std::printf("%s\n", qPrintable(path));
        }
    }
    // Every window has ended; an SMS worker still running would outlive
    // the application.
    WaitForSmsWorkers(15000);

    if (check) {
        for (const Output& o : outputs) {
            const QString problem = Problem(out.filePath(QString::fromLatin1(o.file)), o);
            if (!problem.isEmpty()) {
                std::fprintf(stderr, "skinpreview: %s: %s\n", o.file, qPrintable(problem));
                ++failures;
            }
        }
        if (failures) {
            checkDir.setAutoRemove(false);
            std::fprintf(stderr, "skinpreview: the images are kept in %s\n", qPrintable(out.path()));
        } else {
            std::printf("skinpreview: every image looks finished\n");
        }
    }
    return failures ? 1 : 0;
}
