#pragma once
// A freedesktop event sound ("message-new-email") played through
// libcanberra, which is loaded the first time a sound is played and not
// before: most sessions never ask for one. Without the library, a sound
// theme or a sound server nothing is played and nothing else changes.
// Playing runs on a short-lived thread of its own, so a slow sound server
// never holds up the windows.

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace norvane {

class EventSound {
public:
    enum class Outcome { None, Played, NoLibrary, Failed };

    // `library`: the shared object to load (tests name one that is missing).
    explicit EventSound(std::string library = "libcanberra.so.0");
    ~EventSound();
    EventSound(const EventSound&) = delete;
    EventSound& operator=(const EventSound&) = delete;

    // Starts playing `eventId` unless a sound still plays (they would only
    // overlap). False when nothing was started.
    bool Play(const std::string& eventId, const std::string& description);
    // Waits until the sound started last has ended and tells how it went.
    Outcome Wait();

private:
    void Run(std::string eventId, std::string description);

    std::string m_library;
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_bPlaying = false;
    Outcome m_outcome = Outcome::None;
    std::thread m_thread;
};

}  // namespace norvane
