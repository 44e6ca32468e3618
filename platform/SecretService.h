#pragma once
// One keyring operation against the freedesktop Secret Service
// (org.freedesktop.secrets on the session bus), spoken over QtDBus.
//
// Entries are stored exactly as QtKeychain's libsecret backend stores them,
// so that either can read what the other wrote and the Uninstaller finds
// them: schema "org.qt.keychain", attributes user=<key>, server=<service>,
// type=plaintext, the service name as label, content type "text/plain", in the
// collection behind the "default" alias.
//
// Every D-Bus call is asynchronous with a time-out; only an unlock prompt is
// waited for as long as the user takes. Destroying the request drops its
// answer, dismisses a prompt still on screen and closes the session.

#include "platform/Keyring.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>

class QDBusVariant;

namespace norvane {

class SecretServiceRequest : public QObject {
    Q_OBJECT

public:
    enum class Kind { Read, Write, Remove };
    // How the secret travels on the bus. Encrypted falls back to plain only
    // when the service does not support the algorithm.
    enum class Transfer { Encrypted, Plain };
    using Finished = std::function<void(Keyring::Result, const std::string& secret)>;

    // The "dh-ietf1024-sha256-aes128-cbc-pkcs7" algorithm's name, and
    // "plain"; Algorithm() tells which one the last session used.
    static const char* const kEncryptedAlgorithm;
    static const char* const kPlainAlgorithm;

    SecretServiceRequest(Kind kind, QString service, std::string key, std::string secret, Finished finished,
                         Transfer transfer = Transfer::Encrypted, QObject* parent = nullptr);
    ~SecretServiceRequest() override;

    // Sends the first call; `finished` is called exactly once, later.
    void Start();

    QString Algorithm() const { return m_algorithm; }

private slots:
    void OnPromptCompleted(bool dismissed, const QDBusVariant& result);

private:
    using Next = std::function<void(const QDBusMessage& reply)>;
    using Then = std::function<void()>;
    class Cipher;

    // The steps of the three operations, in order.
    void Search(bool forRead, Then none, std::function<void(const QList<QDBusObjectPath>& items)> found);
    void ReadItem(const QDBusObjectPath& item);
    void FindCollection();
    void CreateItem(const QDBusObjectPath& collection, bool unlockedOnce);
    void DeleteItems(QList<QDBusObjectPath> items);

    // Shared steps.
    QMap<QString, QString> EntryAttributes() const;
    void Call(const QString& path, const char* interface, const char* method, const QVariantList& args, Next next);
    void OpenSession(Then next);
    void OpenSession(const QString& algorithm, Then next);
    void Unlock(const QList<QDBusObjectPath>& objects, Then next);
    void FollowPrompt(const QDBusObjectPath& prompt, std::function<void(const QDBusVariant& result)> next);
    void StopListening();
    void CloseSession();
    void Finish(Keyring::Result result, const std::string& secret = {});

    QDBusConnection m_bus;
    Kind m_kind;
    QString m_service;
    QString m_key;
    std::string m_secret;
    Finished m_finished;
    Transfer m_transfer;
    QString m_algorithm;
    QString m_session;                 // empty while none is open
    std::unique_ptr<Cipher> m_cipher;  // the session's key, for the encrypted transfer
    QString m_prompt;                  // the prompt shown now, if any
    std::function<void(const QDBusVariant&)> m_promptDone;
};

}  // namespace norvane
