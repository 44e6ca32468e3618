#pragma once
// What every fuzz target shares: a private data directory for the readers
// that work on files, and the rule that one input may cost at most 100 ms.

#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace norvane::fuzz {

inline constexpr long kSlowUnitMs = 100;

// Fails the unit (abort: libFuzzer keeps the input as a crash) when it used
// more than kSlowUnitMs of CPU. CPU time of the thread, not wall time, so
// that other work on the machine does not make a unit slow.
class UnitClock {
public:
    UnitClock() { clock_gettime(CLOCK_THREAD_CPUTIME_ID, &m_start); }
    ~UnitClock()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        const long ms = (now.tv_sec - m_start.tv_sec) * 1000L + (now.tv_nsec - m_start.tv_nsec) / 1000000L;
        if (ms > kSlowUnitMs) {
            std::fprintf(stderr, "==%d== slow unit: %ld ms of CPU, the limit is %ld ms\n", static_cast<int>(getpid()),
                         ms, kSlowUnitMs);
            std::abort();
        }
    }
    UnitClock(const UnitClock&) = delete;
    UnitClock& operator=(const UnitClock&) = delete;

private:
    timespec m_start{};
};

// APPDATA as scripts/fuzz sets it, or a fresh temporary folder; the data
// directory lies below it.
inline void UsePrivateDataDir()
{
    static const bool done = [] {
        if (!std::getenv("APPDATA")) {
            static char folder[] = "/tmp/norvane-fuzz-XXXXXX";
            if (!mkdtemp(folder))
                std::abort();
            setenv("APPDATA", folder, 1);
        }
        return true;
    }();
    (void)done;
}

}  // namespace norvane::fuzz
