#pragma once
// The program's one table of custom window messages and the codes they
// carry. Workers, popups and dialogs reach the session and its presenters
// only through these numbers.

#include "platform/Messages.h"

namespace norvane {

inline constexpr unsigned WM_TRAYNOTIFY = kWmApp + 1002;      // 0x83EA: tray callback, second start
inline constexpr unsigned WM_SETTRAYICON = kWmApp + 1004;     // 0x83EC: wParam != 0 coloured, 0 grey
inline constexpr unsigned WM_POPUPHOVER = kWmApp + 1005;      // 0x83ED: wParam 4006..4009
inline constexpr unsigned WM_NEWSREADY = kWmApp + 2009;       // 0x87D9: news thread, sent
inline constexpr unsigned WM_OPENMAILBOX = kWmApp + 2010;     // 0x87DA: new-mail popup, sent; wParam: mail no. or 0
inline constexpr unsigned WM_CHECKDONE = kWmApp + 2011;       // 0x87DB: check thread, sent
inline constexpr unsigned WM_SMSCLOSED = 4001;                // SMS window closed, sent
inline constexpr unsigned WM_SMSRESULT = 4010;                // wParam: SMS result code, sent
inline constexpr unsigned WM_NEWVERSION = 4017;               // version thread, posted
inline constexpr unsigned WM_INSTALLUPGRADE = 4018;           // upgrade popup OK, sent
inline constexpr unsigned WM_ADVANCEMOVING = 4022;            // wParam: QRect* proposed panel rect

// WM_POPUPHOVER codes.
inline constexpr WParam kNewsLeft = 4006;
inline constexpr WParam kNewsOver = 4007;
inline constexpr WParam kMailLeft = 4008;
inline constexpr WParam kMailOver = 4009;

// WM_SMSRESULT codes; the owner shows their texts.
inline constexpr int kSmsBadNumber = 4012;     // the number is not 11 characters long
inline constexpr int kSmsEmptyText = 4013;     // nothing to send
inline constexpr int kSmsSendFailed = 4014;    // the gateway refused, or no valid answer
inline constexpr int kSmsSendOk = 4015;        // sent
inline constexpr int kSmsFirstUse = 4019;      // the account must activate the service first
inline constexpr int kSmsVerifyFailed = 4020;  // the verification code was not accepted
inline constexpr int kSmsNoQuota = 4021;       // quota exhausted

}  // namespace norvane
