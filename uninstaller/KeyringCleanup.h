#pragma once
// Removal of the notifier's saved passwords from the desktop keyring, in
// both places the notifier keeps them, in the form QtKeychain uses:
// - the Secret Service (org.freedesktop.secrets): items with the attribute
//   "server" = its service name and the schema "org.qt.keychain";
// - KWallet (on KDE): the folder named after the service in the network
//   wallet, one entry per account, opened with the service name as the
//   application's name.

#include <string_view>

namespace norvane::uninstaller {

inline constexpr std::string_view kKeyringService = "Norvane";

struct KeyringCleanup {
    int removed = 0;
    int left = 0;          // found but locked, or the keyring refused
    int unopened = 0;      // wallets that were closed or refused us: not looked into
    bool reached = false;  // a Secret Service or a KWallet answered
};

// Best effort: deletes every entry of the notifier that can be deleted
// without asking the user for a password (an unlocked Secret Service item,
// an open wallet). What cannot be removed (no session bus, no keyring at
// all, a locked keyring, a closed wallet) is reported on standard error.
KeyringCleanup RemoveKeyringEntries();

// The two halves of it. Each reports what it found and could not remove;
// neither reports a missing bus or a store that is not there.
KeyringCleanup RemoveSecretServiceEntries();
// Every KWallet daemon already running on the session bus; none is started.
KeyringCleanup RemoveKWalletEntries();

}  // namespace norvane::uninstaller
