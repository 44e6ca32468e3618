#include "platform/Keyring.h"

#include "platform/SecretService.h"

#include <qt6keychain/keychain.h>

#include <utility>

namespace norvane {

namespace {

// KDE keeps passwords in KWallet, which QtKeychain speaks natively; there
// the notifier goes through QtKeychain, as before, so that entries saved
// earlier stay where they are. Elsewhere the Secret Service is spoken
// directly: QtKeychain's way to it loads libsecret and GIO for good.
bool OnKde()
{
    for (const QByteArray& name : qgetenv("XDG_CURRENT_DESKTOP").split(':')) {
        if (name.compare("KDE", Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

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

// A QtKeychain job for one call. It deletes itself once finished and has
// no parent, since the library may still call into a job whose owner has
// gone; `finished` is called only while `owner` lives.
QObject* StartQtKeychainJob(Keyring::Op op, const QString& service, const std::string& key, const std::string& secret,
                            QObject* owner, SecretServiceRequest::Finished finished)
{
    QKeychain::Job* job = nullptr;
    if (op == Keyring::Op::Read) {
        job = new QKeychain::ReadPasswordJob(service);
    } else if (op == Keyring::Op::Write) {
        auto* write = new QKeychain::WritePasswordJob(service);
        write->setTextData(QString::fromStdString(secret));
        job = write;
    } else {
        job = new QKeychain::DeletePasswordJob(service);
    }
    job->setAutoDelete(true);
    job->setInsecureFallback(false);  // no keyring: the caller decides where the secret goes
    job->setKey(QString::fromStdString(key));
    QObject::connect(job, &QKeychain::Job::finished, owner, [job, op, finished = std::move(finished)] {
        Keyring::Result r = ResultOf(*job);
        std::string text;
        if (op == Keyring::Op::Read && r == Keyring::Result::Ok)
            text = static_cast<const QKeychain::ReadPasswordJob*>(job)->textData().toStdString();
        if (op == Keyring::Op::Remove && r == Keyring::Result::NotFound)
            r = Keyring::Result::Ok;
        finished(r, text);
    });
    job->start();
    return job;
}

}  // namespace

Keyring::Keyring(QString service, QObject* parent) : QObject(parent), m_service(std::move(service)) {}

void Keyring::Read(const std::string& key, ReadDone done)
{
    Enqueue({Op::Read, key, {}, std::move(done)});
}

void Keyring::Write(const std::string& key, const std::string& secret, Done done)
{
    Enqueue({Op::Write, key, secret,
             [done = std::move(done)](Result r, const std::string&) { done(r); }});
}

void Keyring::Remove(const std::string& key, Done done)
{
    Enqueue({Op::Remove, key, {},
             [done = std::move(done)](Result r, const std::string&) { done(r); }});
}

void Keyring::Enqueue(Call call)
{
    m_queue.push_back(std::move(call));
    if (!m_running)
        StartNext();
}

void Keyring::StartNext()
{
    if (m_queue.empty())
        return;
    Call call = std::move(m_queue.front());
    m_queue.pop_front();
    const bool viaQtKeychain = OnKde();
    auto finished = [this, viaQtKeychain, done = std::move(call.done)](Result result, const std::string& secret) {
        if (!viaQtKeychain)
            m_running->deleteLater();  // a QtKeychain job deletes itself
        m_running = nullptr;
        StartNext();
        // The answer goes out from the event loop, not from inside the
        // D-Bus reply, so that a callback may destroy this keyring; the
        // queue keeps the answers in order.
        QMetaObject::invokeMethod(
            this, [done, result, secret] { done(result, secret); }, Qt::QueuedConnection);
    };
    if (viaQtKeychain) {
        m_running = StartQtKeychainJob(call.op, m_service, call.key, call.secret, this, std::move(finished));
        return;
    }
    const auto kind = call.op == Op::Read    ? SecretServiceRequest::Kind::Read
                      : call.op == Op::Write ? SecretServiceRequest::Kind::Write
                                             : SecretServiceRequest::Kind::Remove;
    auto* request = new SecretServiceRequest(kind, m_service, std::move(call.key), std::move(call.secret),
                                             std::move(finished), SecretServiceRequest::Transfer::Encrypted, this);
    m_running = request;
    request->Start();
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
