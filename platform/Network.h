#pragma once
// Whether the machine is connected: some network interface other than the
// loopback is up and carries a route.

#include <optional>

namespace norvane {

// True when connected. The environment variable NORVANE_NETWORK_STATE
// ("up" or "down") or SetNetworkStateOverride decides instead, for tests;
// the override set in code wins.
bool IsNetworkConnected();

// Tests: forces the answer of IsNetworkConnected; std::nullopt removes it.
void SetNetworkStateOverride(std::optional<bool> connected);

}  // namespace norvane
