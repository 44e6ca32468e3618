#pragma once
// Where the controls of the login window and of the advanced panel sit, in
// client pixels. The dialog templates' places, converted for the 12-pixel
// dialog font and fitted to the skin: each box lies inside its painted input
// frame (172 x 26 at (110, 95) and (110, 135) on the window, (110, 15) and
// (110, 55) on the panel), the check boxes under the frames and the links
// on the row of the login button below the footer rule.

#include <QImage>
#include <QPainter>
#include <QRect>

namespace norvane::layout {

// Login window (template 102).
inline constexpr QRect kAccountLabel{60, 99, 48, 16};      // 1000
inline constexpr QRect kPasswordLabel{60, 139, 48, 16};    // 1001
inline constexpr QRect kAccountBox{113, 98, 146, 20};      // 1004, left of the list arrow
inline constexpr QRect kPasswordBox{113, 138, 166, 20};    // 1005
inline constexpr QRect kSavePwdBox{110, 178, 84, 18};      // 1007
inline constexpr QRect kAutoLoginBox{200, 178, 84, 18};    // 1008
inline constexpr QRect kRegisterLink{24, 212, 62, 16};     // 1011
inline constexpr QRect kStatusLabel{100, 120, 130, 20};    // 1012
inline constexpr QRect kAdvanceLink{150, 212, 26, 16};     // 1017
// The reason of a failed login: one line under the buttons; a longer one
// wraps, and the window grows to hold it.
inline constexpr QRect kReasonLine{12, 235, 306, 14};
inline constexpr QPoint kLoginButton{201, 203};            // 1002
inline constexpr QPoint kListArrow{260, 95};               // 2001
inline constexpr QPoint kLogo{120, 37};
inline constexpr QPoint kAccountFrame{110, 95};
inline constexpr QPoint kPasswordFrame{110, 135};

// Advanced panel (template 158).
inline constexpr QRect kPopLabel{20, 19, 88, 16};          // 1015
inline constexpr QRect kPopBox{113, 18, 166, 20};          // 1013
inline constexpr QRect kSmtpLabel{20, 59, 88, 16};         // 1016
inline constexpr QRect kSmtpBox{113, 58, 166, 20};         // 1014
inline constexpr QPoint kPopFrame{110, 15};
inline constexpr QPoint kSmtpFrame{110, 55};
// The POP3 security row, added below the skin's two rows.
inline constexpr int kSecurityRowHeight = 36;
inline constexpr QRect kSecurityLabel{20, 97, 88, 16};
inline constexpr QRect kSecurityBox{110, 93, 172, 24};
// The row of 收信协议 (POP3 or IMAP), below it.
inline constexpr int kProtocolRowHeight = 32;
inline constexpr QRect kProtocolLabel{20, 129, 88, 16};
inline constexpr QRect kProtocolBox{110, 125, 172, 24};

// A skinned window taller than its background: the background's last
// `keep` rows (its bottom edge and corners) go to the window's bottom, and
// the row above them fills the rows between, so that the frame encloses the
// whole window. `image` is drawn as DrawImage does (premultiplied).
inline void DrawStretchedSkin(QPainter& painter, const QImage& image, int height, int keep = 8)
{
    const int w = image.width();
    const int h = image.height();
    if (height <= h || h <= keep) {
        painter.drawImage(0, 0, image);
        return;
    }
    const int top = h - keep;
    painter.drawImage(QRect(0, 0, w, top), image, QRect(0, 0, w, top));
    painter.drawImage(QRect(0, top, w, height - h), image, QRect(0, top - 1, w, 1));
    painter.drawImage(QRect(0, height - keep, w, keep), image, QRect(0, top, w, keep));
}

}  // namespace norvane::layout
