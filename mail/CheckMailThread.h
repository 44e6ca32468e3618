#pragma once
// The body of the new-mail check thread and a starter for it.

#include "mail/LatestTenMail.h"
#include "mail/MailParser.h"
#include "mail/MailSummary.h"

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace norvane {

// What the check thread works on; the session is shared so that it outlives
// a log-out that happens while the check runs.
struct CheckMailBlock {
    std::shared_ptr<LatestTenMail> tenMail;
    MailParser* parser = nullptr;
    int popupFlag = 1;
};

// Runs one check: CheckMail(popupFlag), then one record per fetched mail,
// newest first, with msid and messageid from the fetch. Returns the records
// the session controller announces (at most ten; empty without session or
// parser, and empty when the check failed, so that nothing of it is
// announced).
std::vector<MailSummary> RunCheckMail(const CheckMailBlock& block);

// Runs RunCheckMail on its own thread. mimetic recurses once per nesting
// level of a message, so the thread gets a large stack of its own.
class CheckMailThread {
public:
    static constexpr size_t kStackSize = 8u * 1024u * 1024u;
    using DoneFn = std::function<void(std::vector<MailSummary>)>;

    CheckMailThread() = default;
    ~CheckMailThread();  // joins
    CheckMailThread(const CheckMailThread&) = delete;
    CheckMailThread& operator=(const CheckMailThread&) = delete;

    // Starts the check; `onDone` runs on the check thread with the records.
    // 0, or -1 when a check is still joinable or the thread cannot start.
    int Start(CheckMailBlock block, DoneFn onDone);

    bool Joinable() const { return m_started; }
    void Join();

private:
    struct Job {
        CheckMailBlock block;
        DoneFn onDone;
    };
    static void* Main(void* job);

    pthread_t m_thread{};
    bool m_started = false;
};

}  // namespace norvane
