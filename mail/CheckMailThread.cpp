#include "mail/CheckMailThread.h"

#include "mail/MailParser.h"

#include <utility>

namespace norvane {

CheckOutcome RunCheckMail(const CheckMailBlock& block)
{
    CheckOutcome outcome;
    if (!block.tenMail) {
        outcome.reached = false;
        return outcome;
    }
    LatestTenMail& session = *block.tenMail;
    // Each mail is parsed as it comes, so that no raw text outlives its
    // parse: the memory of ten long ones held at once would be given back
    // after every check and faulted in again by the next (and by every
    // account checking at the same time).
    MailParser parser;
    int count = -1;
    const int rc = session.CheckMail(
        block.popupFlag,
        [&parser](const RawMail& mail) {
            parser.m_cur = MailSummary{};
            parser.m_cur.msid = mail.index;
            parser.m_cur.messageid = mail.uid;
            parser.Parse(mail.text.c_str());
        },
        &count);
    outcome.reached = session.m_bLastCheckOk;
    outcome.previousCount = session.m_nPreviousCount;
    outcome.refusal = session.LastRefusal();
    // A failed check has nothing to announce or to store (mails parsed
    // before the connection was lost included).
    if (rc != 0)
        return outcome;
    outcome.records = std::move(parser.m_list);
    // Stored before it is announced, so that a check dropped by a log-out
    // still counts its mails as seen.
    if (count >= 0)
        outcome.stored = session.StoreCheck(count, outcome.records) == 0;
    return outcome;
}

CheckMailThread::~CheckMailThread()
{
    Join();
}

int CheckMailThread::Start(CheckMailBlock block, DoneFn onDone)
{
    if (m_started)
        return -1;
    auto* job = new Job{std::move(block), std::move(onDone)};
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        delete job;
        return -1;
    }
    int rc = pthread_attr_setstacksize(&attr, kStackSize);
    if (rc == 0)
        rc = pthread_create(&m_thread, &attr, &CheckMailThread::Main, job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete job;
        return -1;
    }
    m_started = true;
    return 0;
}

void CheckMailThread::Join()
{
    if (!m_started)
        return;
    pthread_join(m_thread, nullptr);
    m_started = false;
}

void* CheckMailThread::Main(void* arg)
{
    std::unique_ptr<Job> job(static_cast<Job*>(arg));
    CheckOutcome outcome = RunCheckMail(job->block);
    if (job->onDone)
        job->onDone(std::move(outcome));
    return nullptr;
}

}  // namespace norvane
