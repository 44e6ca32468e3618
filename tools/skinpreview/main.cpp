// skinpreview - renders the skin the way the windows show it, so that anyone
// can look at it without running the notifier:
//
//     QT_QPA_PLATFORM=offscreen <build-dir>/tools/skinpreview/skinpreview <out-dir> [res-dir]
//
// writes preview_popup.png (a real corner popup on its background, shown,
// and docked into the screen edge), preview_buttons.png (every skinned
// button in each of its states, drawn by the button class over the
// background it sits on) and preview_windows.png (login window with its
// advanced panel, SMS window, verification dialog, news popup, icons).
// res-dir defaults to the skin the executable would use.

#include "platform/Fonts.h"
#include "platform/Screen.h"
#include "platform/Skin.h"
#include "ui/PngUtil.h"
#include "ui/PopBaseDlg.h"
#include "ui/TransparentBitmapButton.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

#include <cstdio>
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

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: skinpreview <out-dir> [res-dir]\n");
        return 2;
    }
    if (argc >= 3)
        SetSkinRoot(argv[2]);
    InstallFontSubstitutions();
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(out.path());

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
    auto save = [&](const QImage& img, const char* name) {
        const QString path = out.filePath(QString::fromLatin1(name));
        if (!img.save(path)) {
            std::fprintf(stderr, "skinpreview: cannot write %s\n", qPrintable(path));
            ++failures;
        } else {
            std::printf("%s\n", qPrintable(path));
        }
    };
    save(PopupShots(), "preview_popup.png");
    save(Stack(rows, 10), "preview_buttons.png");
    save(WindowShots(), "preview_windows.png");
    return failures ? 1 : 0;
}
