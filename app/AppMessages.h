#pragma once
// The messages, timers and command identifiers of the session controller
// and its presenters; the program-wide message table is ui/WindowMessages.h.

#include "platform/Messages.h"
#include "ui/WindowMessages.h"

namespace norvane {

// The framework's command message (wParam = command id), posted by a window
// to itself where a command must run after the current handler.
inline constexpr unsigned WM_COMMAND = 0x0111;
// Private to the session controller: the POP3 sign-in of a login has ended
// (wParam = login serial, lParam = result of Init).
inline constexpr unsigned WM_SIGNINDONE = kWmUser + 101;
// Private to the session controller: a sign-on worker has a page to open.
inline constexpr unsigned WM_OPENURLREADY = kWmUser + 102;

// Notice of a second program start (lParam of WM_TRAYNOTIFY).
inline constexpr LParam SECOND_INSTANCE_NOTICE = 33775;  // 0x83EF
inline constexpr unsigned kTrayIconId = 128;

// ---- timers: 1, 7 and 9 run in the session controller, the others retract
// the popups (PopupPresenter)
inline constexpr int kTimerPollMail = 1;    // m_timer_PollMail
inline constexpr int kTimerNewsIdle = 2;    // m_timer_NewsIdle
inline constexpr int kTimerCheckMail = 3;   // m_timer_CheckMail
inline constexpr int kTimerMailLeave = 4;   // m_timer_MailLeave
inline constexpr int kTimerNewsLeave = 5;   // m_timer_NewsLeave
inline constexpr int kTimerConnect = 7;     // m_timer_Connect
inline constexpr int kTimerRemind = 8;      // m_timer_Upgrade, m_timer_Remind
inline constexpr int kTimerTrim = 9;        // memory back to the system after a burst of work

inline constexpr int kPollMailMs = 300000;
inline constexpr int kNewsIdleMs = 5000;
inline constexpr int kCheckMailMs = 5000;
inline constexpr int kMailLeaveMs = 2000;
inline constexpr int kNewsLeaveMs = 2000;
inline constexpr int kConnectMs = 500;
inline constexpr int kRemindMs = 5000;
inline constexpr int kTrimMs = 5000;

// ---- commands
inline constexpr int IDOK_ENTER = 1;        // Enter
inline constexpr int IDCANCEL_ESC = 2;      // Escape
inline constexpr int IDC_ACCOUNT = 1004;
inline constexpr int IDC_PASSWORD = 1005;
inline constexpr int IDC_SAVEPWD = 1007;
inline constexpr int IDC_AUTOLOGIN = 1008;
inline constexpr int IDC_REGISTER = 1011;
inline constexpr int IDC_STATUS = 1012;
inline constexpr int IDC_ADVANCE = 1017;
inline constexpr int IDC_LOGIN = 1002;
inline constexpr int IDC_DOWNLIST = 2001;
inline constexpr int IDC_MINIMIZE = 2003;
inline constexpr int IDC_CLOSE = 2005;
inline constexpr int ID_OPENMAILBOX = 32778;
inline constexpr int ID_CHECKMAIL = 32779;
inline constexpr int ID_NEWS = 32780;
inline constexpr int ID_SMS = 32781;
inline constexpr int ID_NOTHING = 32782;
inline constexpr int ID_LOGOUT = 32783;
inline constexpr int ID_EXIT = 32784;
inline constexpr int ID_REG_ORVIK = 32787;
inline constexpr int ID_REG_KELVO = 32788;
inline constexpr int ID_AUTOLOGIN = 32790;
inline constexpr int ID_DESKTOPNOTIFY = 32791;
inline constexpr int ID_AUTOSTART = 32792;
inline constexpr int ID_SOUND = 32793;
// Opens the login window to sign in one more account.
inline constexpr int ID_ADDACCOUNT = 32794;

}  // namespace norvane
