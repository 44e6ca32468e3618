#pragma once
// The one interface through which the session controller shows itself. Each
// way of presenting a session implements what it shows and leaves the rest:
// the login window, the corner popups and reminders, the tray icon or the
// status window that stands in for it, and desktop notifications.
//
// The controller calls every registered presenter in registration order, on
// the GUI thread.

#include "app/AccountSession.h"
#include "mail/MailSummary.h"
#include "services/NewsClient.h"

#include <optional>
#include <string>
#include <vector>

namespace norvane {

// One watched account as presenters show it.
struct AccountStatus {
    std::string account;
    int mailboxKind = 0;
    // Signed in (false while its sign-in runs).
    bool signedIn = false;
    // The server answered the last time it was asked.
    bool reachable = false;
    // The last check that ended: local time "HH:MM:SS" and its result.
    std::string lastCheckTime;
    CheckState lastCheck = CheckState::None;
    // Mails announced since the user last opened this mailbox.
    int announced = 0;
};

// What presenters show of the session at any moment. The single values
// describe the first account (the one of a one-account session); `accounts`
// lists every account signed in or signing in, in the order they were added.
struct SessionStatus {
    bool signedIn = false;  // any account
    std::string account;    // the first signed-in account
    std::string version;
    int mailboxKind = 0;    // of the first account
    bool autoLogin = false;
    // Colour of the tray icon: coloured while any account is signed in and
    // reachable; grey signed out or offline (it blinks while a check runs).
    bool coloured = false;
    // The last check that ended, of any account.
    std::string lastCheckTime;
    CheckState lastCheck = CheckState::None;
    // Mails announced since their mailboxes were last opened, all accounts.
    int announced = 0;
    std::vector<AccountStatus> accounts;
};

class SessionPresenter {
public:
    virtual ~SessionPresenter() = default;

    // Any field of the status changed.
    virtual void OnStatusChanged(const SessionStatus&) {}
    // The auto-login at start has no saved password to be had (the keyring
    // lost it, or there is no keyring now): the user is asked for it, with
    // the account and its choices kept.
    virtual void OnPasswordNeeded(const std::string& /*account*/) {}
    // A sign-in has started (the POP3 sign-in runs).
    virtual void OnSigningIn(const std::string& /*account*/) {}
    // The sign-in ended without a session: `result` as mainlogin returns it,
    // `reason` the text the user is shown.
    virtual void OnSignInFailed(const std::string& /*account*/, int /*result*/, const std::string& /*reason*/) {}
    virtual void OnSignedIn(const std::string& /*account*/) {}
    // Log-out of one account: every trace of it goes. The status already
    // tells whether others remain.
    virtual void OnSignedOut(const std::string& /*account*/) {}
    // A new-mail check of the account starts; one has ended (whatever it
    // found).
    virtual void OnCheckStarted(const std::string& /*account*/) {}
    virtual void OnCheckDone(const std::string& /*account*/) {}
    // New mail of `account` is announced: the ten newest mails of every
    // account, newest first, each naming its account.
    virtual void OnNewMail(const std::string& /*account*/, const std::vector<MailSummary>& /*mails*/) {}
    // The news feed has an item (null when it could not be read in time).
    virtual void OnNews(const NewsSnapshot* /*news*/) {}
    // A newer version is downloaded and offered.
    virtual void OnUpgradeOffer() {}
    // A corner reminder.
    virtual void OnReminder(const std::string& /*title*/, const std::string& /*text*/) {}
    // A notice the user acknowledges (a message box titled "Norvane"): a
    // command that needs a signed-in account was given without one.
    virtual void OnNotice(const std::string& /*text*/) {}
    // The user asked for the SMS window of a signed-in Kelvo account.
    virtual void OnOpenSms(const std::string& /*account*/) {}
    // The program ends.
    virtual void OnEnded() {}
};

}  // namespace norvane
