#include "mail/CheckMailThread.h"

#include <utility>

namespace norvane {

std::vector<MailSummary> RunCheckMail(const CheckMailBlock& block)
{
    if (!block.tenMail || !block.parser)
        return {};
    LatestTenMail& session = *block.tenMail;
    MailParser& parser = *block.parser;

    parser.m_list.clear();
    // A failed check has nothing to announce or to store.
    if (session.CheckMail(block.popupFlag) != 0)
        return {};
    for (const RawMail& mail : session.m_rawMails) {
        parser.m_cur = MailSummary{};
        parser.m_cur.msid = mail.index;
        parser.m_cur.messageid = mail.uid;
        parser.Parse(mail.text.c_str());
    }
    // Parsed, the raw texts (up to ten long ones) are not kept until the
    // next check.
    session.m_rawMails.clear();
    session.m_rawMails.shrink_to_fit();
    return parser.m_list;  // a copy; the parser's list stays until the next check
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
    std::vector<MailSummary> records = RunCheckMail(job->block);
    if (job->onDone)
        job->onDone(std::move(records));
    return nullptr;
}

}  // namespace norvane
