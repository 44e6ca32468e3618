#pragma once
// The one interface through which the session controller shows itself. Each
// way of presenting a session implements what it shows and leaves the rest:
// the login window, the corner popups and reminders, the tray icon or the
// status window that stands in for it, and desktop notifications.
//
// The controller calls every registered presenter in registration order, on
// the GUI thread.

#include "mail/MailSummary.h"
#include "services/NewsClient.h"

#include <optional>
#include <string>
#include <vector>

namespace norvane {

// Results of the last new-mail check.
enum class CheckState { None, Ok, Failed };

// What presenters show of the session at any moment.
struct SessionStatus {
    bool signedIn = false;
    std::string account;
    std::string version;
    int mailboxKind = 0;
    bool autoLogin = false;
    // Colour of the tray icon: coloured while the session runs and is
    // reachable; grey signed out or offline (it blinks while a check runs).
    bool coloured = false;
    // The last check that ended: local time "HH:MM:SS" and its result.
    std::string lastCheckTime;
    CheckState lastCheck = CheckState::None;
    // Mails announced since the user last opened the mailbox.
    int announced = 0;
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
    virtual void OnSigningIn() {}
    // The sign-in ended without a session: `result` as mainlogin returns it,
    // `reason` the text the user is shown.
    virtual void OnSignInFailed(int /*result*/, const std::string& /*reason*/) {}
    virtual void OnSignedIn() {}
    // Log-out: every trace of the session goes.
    virtual void OnSignedOut() {}
    // A new-mail check starts; one has ended (whatever it found).
    virtual void OnCheckStarted() {}
    virtual void OnCheckDone() {}
    // New mail is announced: the latest batch, newest first.
    virtual void OnNewMail(const std::vector<MailSummary>& /*mails*/) {}
    // The news feed has an item (null when it could not be read in time).
    virtual void OnNews(const NewsSnapshot* /*news*/) {}
    // A newer version is downloaded and offered.
    virtual void OnUpgradeOffer() {}
    // A corner reminder.
    virtual void OnReminder(const std::string& /*title*/, const std::string& /*text*/) {}
    // The user asked for the SMS window of the signed-in Kelvo account.
    virtual void OnOpenSms(const std::string& /*account*/) {}
    // The program ends.
    virtual void OnEnded() {}
};

}  // namespace norvane
