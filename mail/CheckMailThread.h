#pragma once
// The body of the new-mail check thread and a starter for it.

#include "mail/LatestTenMail.h"
#include "mail/MailSummary.h"
#include "mail/Pop3.h"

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
    int popupFlag = 1;
};

// What one check found, handed over whole: the GUI thread reads nothing of
// the session the check ran on.
struct CheckOutcome {
    // Newest first, at most ten; empty when the check failed, so that
    // nothing of it is announced.
    std::vector<MailSummary> records;
    bool reached = true;     // the mailbox was reached and counted
    int previousCount = -1;  // the count stored before the check, -1 without one
    // The batch was stored with the mailbox's count, in one transaction,
    // before the outcome was handed over.
    bool stored = false;
    Pop3Refusal refusal = Pop3Refusal::kNone;  // why the server refused the sign-in
};

// Runs one check: CheckMail(popupFlag) with one record per fetched mail,
// newest first, with msid and messageid from the fetch, each parsed as it
// arrives by a parser of this call's own (two accounts may check at once).
// Without a session the outcome has no records and is not reached. A check
// that fetched stores its records and the mailbox's count with one commit
// (`stored`).
CheckOutcome RunCheckMail(const CheckMailBlock& block);

// Runs RunCheckMail on its own thread. mimetic recurses once per nesting
// level of a message, so the thread gets a large stack of its own.
class CheckMailThread {
public:
    static constexpr size_t kStackSize = 8u * 1024u * 1024u;
    using DoneFn = std::function<void(CheckOutcome)>;

    CheckMailThread() = default;
    ~CheckMailThread();  // joins
    CheckMailThread(const CheckMailThread&) = delete;
    CheckMailThread& operator=(const CheckMailThread&) = delete;

    // Starts the check; `onDone` runs on the check thread with its outcome.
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
