#pragma once
// Gives the operating system back the heap memory the program no longer
// uses. A check, a news fetch or a sign-in briefly needs megabytes (mail
// texts, parse trees, answers); the notifier then idles for minutes, and
// the allocator would otherwise keep those pages.

namespace norvane {

void ReturnFreeMemory();

}  // namespace norvane
