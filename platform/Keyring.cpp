#include "platform/Keyring.h"

#include "platform/SecretService.h"

#include <utility>

namespace norvane {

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
    const auto kind = call.op == Op::Read    ? SecretServiceRequest::Kind::Read
                      : call.op == Op::Write ? SecretServiceRequest::Kind::Write
                                             : SecretServiceRequest::Kind::Remove;
    auto* request = new SecretServiceRequest(
        kind, m_service, std::move(call.key), std::move(call.secret),
        [this, done = std::move(call.done)](Result result, const std::string& secret) {
            m_running->deleteLater();
            m_running = nullptr;
            StartNext();
            // The answer goes out from the event loop, not from inside the
            // D-Bus reply, so that a callback may destroy this keyring; the
            // queue keeps the answers in order.
            QMetaObject::invokeMethod(
                this, [done, result, secret] { done(result, secret); }, Qt::QueuedConnection);
        },
        SecretServiceRequest::Transfer::Encrypted, this);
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
