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

// CPU time of the calling thread in milliseconds: other work on the machine
// does not count against a unit.
inline long ThreadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

// Runs one unit. One over kSlowUnitMs of CPU is run twice more and fails
// (abort: libFuzzer keeps the input) only when every run was slow, so that a
// stall in the kernel (page faults, file writes on a busy disk) is not taken
// for slow code. The unit must give the same work on every run.
template <class Unit>
void RunUnit(const Unit& unit)
{
    long fastest = -1;
    for (int run = 0; run < 3; ++run) {
        const long start = ThreadCpuMs();
        unit();
        const long ms = ThreadCpuMs() - start;
        if (ms <= kSlowUnitMs)
            return;
        fastest = fastest < 0 ? ms : (ms < fastest ? ms : fastest);
    }
    std::fprintf(stderr, "==%d== slow unit: %ld ms of CPU at best of three runs, the limit is %ld ms\n",
                 static_cast<int>(getpid()), fastest, kSlowUnitMs);
    std::abort();
}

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
