#include "platform/Keyring.h"

#include <qt6keychain/keychain.h>

#include <utility>

namespace norvane {

namespace {

Keyring::Result ResultOf(const QKeychain::Job& job)
{
    switch (job.error()) {
    case QKeychain::NoError:
        return Keyring::Result::Ok;
    case QKeychain::EntryNotFound:
        return Keyring::Result::NotFound;
    default:
        return Keyring::Result::Unavailable;
    }
}

// The job deletes itself once it has finished; it has no parent, since the
// keyring library may still call into a job whose owner has gone. The
// answer reaches `owner`'s callback only while `owner` lives.
template <class Job, class OnFinished>
void StartJob(Job* job, const std::string& key, QObject* owner, OnFinished onFinished)
{
    job->setAutoDelete(true);
    job->setInsecureFallback(false);  // no keyring: the caller decides where the secret goes
    job->setKey(QString::fromStdString(key));
    QObject::connect(job, &QKeychain::Job::finished, owner, [job, onFinished = std::move(onFinished)] {
        onFinished(*job);
    });
    job->start();
}

}  // namespace

Keyring::Keyring(QString service, QObject* parent) : QObject(parent), m_service(std::move(service)) {}

void Keyring::Read(const std::string& key, ReadDone done)
{
    StartJob(new QKeychain::ReadPasswordJob(m_service), key, this,
             [done = std::move(done)](const QKeychain::Job& job) {
                 const Result r = ResultOf(job);
                 const auto& read = static_cast<const QKeychain::ReadPasswordJob&>(job);
                 done(r, r == Result::Ok ? read.textData().toStdString() : std::string());
             });
}

void Keyring::Write(const std::string& key, const std::string& secret, Done done)
{
    auto* job = new QKeychain::WritePasswordJob(m_service);
    job->setTextData(QString::fromStdString(secret));
    StartJob(job, key, this, [done = std::move(done)](const QKeychain::Job& j) { done(ResultOf(j)); });
}

void Keyring::Remove(const std::string& key, Done done)
{
    StartJob(new QKeychain::DeletePasswordJob(m_service), key, this, [done = std::move(done)](const QKeychain::Job& j) {
        const Result r = ResultOf(j);
        done(r == Result::NotFound ? Result::Ok : r);
    });
}

const char* Keyring::Describe(Result result)
{
    switch (result) {
    case Result::Ok:
        return "ok";
    case Result::NotFound:
        return "no entry";
    case Result::Unavailable:
        break;
    }
    return "unavailable";
}

}  // namespace norvane
