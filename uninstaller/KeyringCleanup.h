#pragma once
// Removal of the notifier's saved passwords from the desktop keyring, over
// the Secret Service D-Bus API (the notifier writes them in the form QtKeychain uses:
// attribute "server" = its service name, schema "org.qt.keychain").

#include <string_view>

namespace norvane::uninstaller {

inline constexpr std::string_view kKeyringService = "Norvane";

struct KeyringCleanup {
    int removed = 0;
    int left = 0;         // found but locked, or the keyring refused
    bool reached = false; // a Secret Service answered
};

// Best effort: deletes every unlocked entry of the notifier without asking
// the user anything. What cannot be removed (no session bus, no Secret
// Service, a locked keyring) is reported on standard error.
KeyringCleanup RemoveKeyringEntries();

}  // namespace norvane::uninstaller
