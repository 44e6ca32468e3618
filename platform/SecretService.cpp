/*
 * Reads, writes or removes one keyring entry through the desktop's Secret Service on the session
 * D-Bus, entirely asynchronously. Start picks a chain of steps by kind; each step issues Call, and
 * its reply callback starts the next step. Every chain ends in Finish, which runs the finished
 * callback at most once and drops prompt listening, the session and the cipher. Locked items or
 * collections go through Unlock, and any step that returns a prompt path goes through
 * FollowPrompt, which waits for the prompt's Completed signal. Secrets travel plainly or under
 * Cipher; an encrypted session the service refuses is retried as a plain one.
 */
#include "platform/SecretService.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QMap>
#include <QTimer>
#include <QVariant>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <optional>
#include <utility>

namespace {

// The Secret structure of the API: (oayays).
struct Secret {
    QDBusObjectPath session;
    // Carries the IV when the session is encrypted; it stays empty for a plain session.
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

// The field order must match the (oayays) signature, and the reader below uses the same order.
QDBusArgument& operator<<(QDBusArgument& arg, const Secret& s)
{
    arg.beginStructure();
    arg << s.session << s.parameters << s.value << s.contentType;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, Secret& s)
{
    arg.beginStructure();
    arg >> s.session >> s.parameters >> s.value >> s.contentType;
    arg.endStructure();
    return arg;
}

using Attributes = QMap<QString, QString>;

}  // namespace

// Declared outside any namespace so QVariant::fromValue(Secret) and qdbus_cast<Secret> can find
// the type.
Q_DECLARE_METATYPE(Secret)

namespace norvane {

namespace {

constexpr char kSecrets[] = "org.freedesktop.secrets";
constexpr char kServicePath[] = "/org/freedesktop/secrets";
constexpr char kServiceInterface[] = "org.freedesktop.Secret.Service";
constexpr char kCollectionInterface[] = "org.freedesktop.Secret.Collection";
constexpr char kItemInterface[] = "org.freedesktop.Secret.Item";
constexpr char kSessionInterface[] = "org.freedesktop.Secret.Session";
constexpr char kPromptInterface[] = "org.freedesktop.Secret.Prompt";
// Error names compared against replies by IsError to pick a retry or a result instead of a plain
// failure.
constexpr char kIsLocked[] = "org.freedesktop.Secret.Error.IsLocked";
constexpr char kNoSuchObject[] = "org.freedesktop.Secret.Error.NoSuchObject";
constexpr char kNotSupported[] = "org.freedesktop.DBus.Error.NotSupported";
// What QtKeychain's libsecret backend writes; see the header.
constexpr char kSchema[] = "org.qt.keychain";
// The value of the "type" attribute, set on write and required on read.
constexpr char kTextType[] = "plaintext";
constexpr char kContentType[] = "text/plain";
// A keyring answers in milliseconds; one that does not within this long is
// taken as unavailable rather than left to hold up the sign-in.
constexpr int kCallTimeoutMs = 10000;
// Both the AES-128 key length and the IV length, since an AES block is 16 bytes.
constexpr int kKeyBytes = 16;
// The 1024-bit prime in bytes; the shared secret is padded to this width before key derivation.
constexpr int kPrimeBytes = 128;

// A method's answer carrying `arguments` values (anything else, an error
// included, is no use to the step waiting for it).
bool Answered(const QDBusMessage& reply, int arguments)
{
    // For example, SearchItems answers with two lists, so its callback checks Answered(reply, 2).
    return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == arguments;
}

bool IsError(const QDBusMessage& reply, const char* name)
{
    return reply.type() == QDBusMessage::ErrorMessage && reply.errorName() == QLatin1String(name);
}

bool IsNoPath(const QDBusObjectPath& path)
{
    // The API answers "/" where there is no object, such as when a prompt must run before an item
    // or collection exists.
    return path.path().isEmpty() || path.path() == QLatin1String("/");
}

QList<QDBusObjectPath> PathsOf(const QVariant& v)
{
    return qdbus_cast<QList<QDBusObjectPath>>(v);
}

QDBusObjectPath PathOf(const QVariant& v)
{
    // A reply argument may hold the path directly or still wrapped in a QDBusArgument; both forms
    // are turned into a path.
    return v.userType() == qMetaTypeId<QDBusObjectPath>() ? v.value<QDBusObjectPath>() : qdbus_cast<QDBusObjectPath>(v);
}

void RegisterTypes()
{
    // A function-local static registers the types once per process, even when several requests
    // start together.
    static const bool registered = [] {
        qDBusRegisterMetaType<Secret>();
        qDBusRegisterMetaType<Attributes>();
        return true;
    }();
    (void)registered;
}

struct BnFree {
    // BN_clear_free wipes the number before freeing it, which matters for the private exponent and
    // the shared secret.
    void operator()(BIGNUM* n) const { BN_clear_free(n); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

}  // namespace

// The algorithm names passed to OpenSession; Transfer picks which one is tried first.
const char* const SecretServiceRequest::kEncryptedAlgorithm = "dh-ietf1024-sha256-aes128-cbc-pkcs7";
const char* const SecretServiceRequest::kPlainAlgorithm = "plain";

// The encrypted transfer: Diffie-Hellman in the 1024-bit MODP group of
// RFC 2409, HKDF-SHA256 (no salt, no info) of the shared secret padded to
// the prime's length, AES-128-CBC with PKCS#7 padding and a fresh IV per
// secret.
class SecretServiceRequest::Cipher {
public:
    // Draws a random private exponent of at most 1023 bits in secure memory and computes public =
    // 2^private mod p. Any failed step leaves m_ok false and Public empty.
    Cipher() : m_prime(BN_get_rfc2409_prime_1024(nullptr)), m_private(BN_secure_new())
    {
        Bn generator(BN_new());
        Bn pub(BN_new());
        BN_CTX* ctx = BN_CTX_new();
        m_ok = m_prime && m_private && generator && pub && ctx && BN_set_word(generator.get(), 2) &&
               BN_priv_rand(m_private.get(), kPrimeBytes * 8 - 1, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) &&
               BN_mod_exp_mont_consttime(pub.get(), generator.get(), m_private.get(), m_prime.get(), ctx, nullptr);
        BN_CTX_free(ctx);
        if (m_ok) {
            // BN_num_bytes drops leading zero bytes, so the public key sent may be shorter than
            // 128 bytes.
            m_public.resize(BN_num_bytes(pub.get()));
            BN_bn2bin(pub.get(), reinterpret_cast<unsigned char*>(m_public.data()));
        }
    }
    // The BIGNUMs are wiped by BnFree; only the raw key needs cleansing here.
    ~Cipher() { OPENSSL_cleanse(m_key, sizeof m_key); }
    Cipher(const Cipher&) = delete;
    Cipher& operator=(const Cipher&) = delete;

    bool Ok() const { return m_ok; }
    const QByteArray& Public() const { return m_public; }

    // Derives the session key from the service's public key.
    bool Agree(const QByteArray& peerBytes)
    {
        // A peer value longer than the prime cannot be below it, and an empty one is no key at
        // all.
        if (!m_ok || peerBytes.isEmpty() || peerBytes.size() > kPrimeBytes)
            return false;
        Bn peer(BN_bin2bn(reinterpret_cast<const unsigned char*>(peerBytes.constData()), peerBytes.size(), nullptr));
        Bn limit(BN_dup(m_prime.get()));
        Bn shared(BN_secure_new());
        BN_CTX* ctx = BN_CTX_new();
        // 1 < peer < p - 1: anything else gives a key an attacker knows.
        bool ok = peer && limit && shared && ctx && BN_sub_word(limit.get(), 1) &&
                  BN_cmp(peer.get(), BN_value_one()) > 0 && BN_cmp(peer.get(), limit.get()) < 0 &&
                  BN_mod_exp_mont_consttime(shared.get(), peer.get(), m_private.get(), m_prime.get(), ctx, nullptr);
        BN_CTX_free(ctx);
        unsigned char ikm[kPrimeBytes];
        // BN_bn2binpad left-pads with zeros to exactly 128 bytes, so a shared value with a leading
        // zero byte still gives a 128-byte HKDF input.
        ok = ok && BN_bn2binpad(shared.get(), ikm, sizeof ikm) == kPrimeBytes;
        EVP_PKEY_CTX* kdf = ok ? EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr) : nullptr;
        // HKDF-SHA256 with no salt and no info, asked for 16 bytes; a different length counts as
        // failure.
        size_t length = sizeof m_key;
        ok = kdf && EVP_PKEY_derive_init(kdf) > 0 && EVP_PKEY_CTX_set_hkdf_md(kdf, EVP_sha256()) > 0 &&
             EVP_PKEY_CTX_set1_hkdf_key(kdf, ikm, sizeof ikm) > 0 && EVP_PKEY_derive(kdf, m_key, &length) > 0 &&
             length == sizeof m_key;
        EVP_PKEY_CTX_free(kdf);
        OPENSSL_cleanse(ikm, sizeof ikm);
        // Encrypt and Decrypt refuse to run until an agreement succeeded, so a failed Agree leaves
        // no usable key.
        m_agreed = ok;
        return ok;
    }

    bool Encrypt(const std::string& plain, QByteArray& iv, QByteArray& out) const
    {
        // A fresh random IV for every secret, handed back through `iv` so it can travel as the
        // Secret's parameters.
        iv.resize(kKeyBytes);
        if (!m_agreed || RAND_bytes(reinterpret_cast<unsigned char*>(iv.data()), kKeyBytes) != 1)
            return false;
        // fromRawData wraps the secret's bytes without copying them into another buffer.
        return Run(true, iv, QByteArray::fromRawData(plain.data(), static_cast<qsizetype>(plain.size())), out);
    }

    std::optional<std::string> Decrypt(const QByteArray& iv, const QByteArray& in) const
    {
        QByteArray out;
        // An IV of any length other than 16 bytes is rejected before decryption.
        if (!m_agreed || iv.size() != kKeyBytes || !Run(false, iv, in, out))
            return std::nullopt;
        std::string plain(out.constData(), static_cast<size_t>(out.size()));
        // The intermediate buffer is wiped, so only the returned string holds the plaintext.
        OPENSSL_cleanse(out.data(), static_cast<size_t>(out.size()));
        return plain;
    }

private:
    bool Run(bool encrypt, const QByteArray& iv, const QByteArray& in, QByteArray& out) const
    {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        // One spare block covers PKCS#7 padding: 20 plain bytes encrypt to 32, within a 36-byte
        // buffer; decryption never writes more than its input.
        out.resize(in.size() + kKeyBytes);
        auto* o = reinterpret_cast<unsigned char*>(out.data());
        int n = 0;
        int tail = 0;
        const bool ok =
            ctx &&
            EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, m_key,
                              reinterpret_cast<const unsigned char*>(iv.constData()), encrypt ? 1 : 0) == 1 &&
            EVP_CipherUpdate(ctx, o, &n, reinterpret_cast<const unsigned char*>(in.constData()),
                             static_cast<int>(in.size())) == 1 &&
            EVP_CipherFinal_ex(ctx, o + n, &tail) == 1;
        EVP_CIPHER_CTX_free(ctx);
        if (!ok) {
            OPENSSL_cleanse(out.data(), static_cast<size_t>(out.size()));
            out.clear();
            return false;
        }
        // The output is trimmed to the bytes actually written: update plus final.
        out.truncate(n + tail);
        return true;
    }

    Bn m_prime;
    Bn m_private;
    QByteArray m_public;
    unsigned char m_key[kKeyBytes] = {};
    bool m_ok = false;
    bool m_agreed = false;
};

// Only stores the request; nothing goes on the bus until Start. The type registration comes before
// any marshalling.
SecretServiceRequest::SecretServiceRequest(Kind kind, QString service, std::string key, std::string secret,
                                           Finished finished, Transfer transfer, QObject* parent)
    : QObject(parent),
      m_bus(QDBusConnection::sessionBus()),
      m_kind(kind),
      m_service(std::move(service)),
      m_key(QString::fromStdString(key)),
      m_secret(std::move(secret)),
      m_finished(std::move(finished)),
      m_transfer(transfer)
{
    RegisterTypes();
}

SecretServiceRequest::~SecretServiceRequest()
{
    // Nobody waits for these any more: take the dialog off the screen and
    // free the service's session.
    if (!m_prompt.isEmpty())
        m_bus.send(QDBusMessage::createMethodCall(kSecrets, m_prompt, kPromptInterface, QStringLiteral("Dismiss")));
    CloseSession();
    // The secret to write is held only in this object and is wiped with it.
    OPENSSL_cleanse(m_secret.data(), m_secret.size());
}

void SecretServiceRequest::Start()
{
    if (!m_bus.isConnected()) {
        // A zero timer delivers the failure from the event loop rather than from inside Start.
        QTimer::singleShot(0, this, [this] { Finish(Keyring::Result::Unavailable); });
        return;
    }
    switch (m_kind) {
    case Kind::Read:
        // A read uses only the first match; no match at all gives NotFound.
        Search(true, [this] { Finish(Keyring::Result::NotFound); },
               [this](const QList<QDBusObjectPath>& items) { ReadItem(items.first()); });
        break;
    case Kind::Write:
        FindCollection();
        break;
    case Kind::Remove:
        // Nothing to remove is reported as success.
        Search(false, [this] { Finish(Keyring::Result::Ok); },
               [this](const QList<QDBusObjectPath>& items) { DeleteItems(items); });
        break;
    }
}

void SecretServiceRequest::Call(const QString& path, const char* interface, const char* method,
                                const QVariantList& args, Next next)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kSecrets, path, interface, QString::fromLatin1(method));
    call.setArguments(args);
    // The watcher is parented to the request, so it goes away with it; a call unanswered within
    // kCallTimeoutMs yields an error reply, which fails Answered.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [next = std::move(next)](QDBusPendingCallWatcher* w) {
        // deleteLater is used because the watcher is still emitting finished.
        w->deleteLater();
        next(w->reply());
    });
}

// The attributes that name this entry: the key as user, the service as server.
QMap<QString, QString> SecretServiceRequest::EntryAttributes() const
{
    Attributes attributes;
    attributes.insert(QStringLiteral("user"), m_key);
    attributes.insert(QStringLiteral("server"), m_service);
    return attributes;
}

void SecretServiceRequest::Search(bool forRead, Then none,
                                  std::function<void(const QList<QDBusObjectPath>& items)> found)
{
    // A read wants the text entry, and any one will do; a removal takes
    // every type QtKeychain writes, and all of them.
    Attributes attributes = EntryAttributes();
    if (forRead)
        attributes.insert(QStringLiteral("type"), QString::fromLatin1(kTextType));
    Call(kServicePath, kServiceInterface, "SearchItems", {QVariant::fromValue(attributes)},
         [this, forRead, none = std::move(none), found = std::move(found)](const QDBusMessage& reply) {
             if (!Answered(reply, 2))
                 return Finish(Keyring::Result::Unavailable);
             // SearchItems answers with the unlocked paths first, then the locked ones.
             const QList<QDBusObjectPath> unlocked = PathsOf(reply.arguments().at(0));
             const QList<QDBusObjectPath> locked = PathsOf(reply.arguments().at(1));
             if (unlocked.isEmpty() && locked.isEmpty())
                 return none();
             // With 1 unlocked and 2 locked matches, a read uses the unlocked one without
             // unlocking, while a removal unlocks the 2 and then deletes all 3.
             if (locked.isEmpty() || (forRead && !unlocked.isEmpty()))
                 return found(unlocked);
             Unlock(locked, [found, all = unlocked + locked] { found(all); });
         });
}

void SecretServiceRequest::ReadItem(const QDBusObjectPath& item)
{
    OpenSession([this, item] {
        // GetSecret takes the session so the service can encode the secret for it.
        Call(item.path(), kItemInterface, "GetSecret", {QVariant::fromValue(QDBusObjectPath(m_session))},
             [this](const QDBusMessage& reply) {
                 if (IsError(reply, kNoSuchObject))
                     return Finish(Keyring::Result::NotFound);  // removed since the search
                 if (!Answered(reply, 1))
                     return Finish(Keyring::Result::Unavailable);
                 Secret s = qdbus_cast<Secret>(reply.arguments().at(0));
                 std::optional<std::string> text;
                 // m_cipher exists only when an encrypted session was opened; a plain session
                 // carries the value as is.
                 if (m_cipher)
                     text = m_cipher->Decrypt(s.parameters, s.value);
                 else
                     text = std::string(s.value.constData(), static_cast<size_t>(s.value.size()));
                 if (!text)
                     return Finish(Keyring::Result::Unavailable);
                 Finish(Keyring::Result::Ok, *text);
                 // The callback sees the text before it is wiped, so it must copy whatever it
                 // keeps.
                 OPENSSL_cleanse(text->data(), text->size());
             });
    });
}

void SecretServiceRequest::FindCollection()
{
    // Writes go to the collection behind the "default" alias.
    Call(kServicePath, kServiceInterface, "ReadAlias", {QStringLiteral("default")}, [this](const QDBusMessage& reply) {
        if (!Answered(reply, 1))
            return Finish(Keyring::Result::Unavailable);
        const QDBusObjectPath collection = PathOf(reply.arguments().at(0));
        if (!IsNoPath(collection))
            return CreateItem(collection, false);
        // No default keyring yet (a fresh account): have the service make one,
        // as libsecret does; it asks the user for its password.
        QVariantMap properties;
        properties.insert(QStringLiteral("org.freedesktop.Secret.Collection.Label"), QStringLiteral("Default keyring"));
        Call(kServicePath, kServiceInterface, "CreateCollection", {properties, QStringLiteral("default")},
             [this](const QDBusMessage& made) {
                 if (!Answered(made, 2))
                     return Finish(Keyring::Result::Unavailable);
                 // A real path means the collection was made without a prompt; "/" means a prompt
                 // must run first.
                 const QDBusObjectPath created = PathOf(made.arguments().at(0));
                 if (!IsNoPath(created))
                     return CreateItem(created, false);
                 // The prompt's result is the path of the new collection.
                 FollowPrompt(PathOf(made.arguments().at(1)), [this](const QDBusVariant& result) {
                     const QDBusObjectPath path = PathOf(result.variant());
                     if (IsNoPath(path))
                         return Finish(Keyring::Result::Unavailable);
                     CreateItem(path, false);
                 });
             });
    });
}

void SecretServiceRequest::CreateItem(const QDBusObjectPath& collection, bool unlockedOnce)
{
    // unlockedOnce travels with the closure, so a locked collection gets at most one unlock and
    // retry.
    const auto create = [this, collection, unlockedOnce] {
        Secret s;
        s.session = QDBusObjectPath(m_session);
        s.contentType = QString::fromLatin1(kContentType);
        if (m_cipher) {
            if (!m_cipher->Encrypt(m_secret, s.parameters, s.value))
                return Finish(Keyring::Result::Unavailable);
        } else {
            s.value = QByteArray(m_secret.data(), static_cast<qsizetype>(m_secret.size()));
        }
        Attributes attributes = EntryAttributes();
        attributes.insert(QStringLiteral("type"), QString::fromLatin1(kTextType));
        attributes.insert(QStringLiteral("xdg:schema"), QString::fromLatin1(kSchema));
        QVariantMap properties;
        properties.insert(QStringLiteral("org.freedesktop.Secret.Item.Label"), m_service);
        properties.insert(QStringLiteral("org.freedesktop.Secret.Item.Attributes"), QVariant::fromValue(attributes));
        // The final true asks the service to replace an item with the same attributes instead of
        // adding a second one.
        Call(collection.path(), kCollectionInterface, "CreateItem", {properties, QVariant::fromValue(s), true},
             [this, collection, unlockedOnce](const QDBusMessage& reply) {
                 // A second IsLocked after the unlock falls through to Unavailable.
                 if (IsError(reply, kIsLocked) && !unlockedOnce)
                     return Unlock({collection}, [this, collection] { CreateItem(collection, true); });
                 if (!Answered(reply, 2))
                     return Finish(Keyring::Result::Unavailable);
                 // A real item path means the item was stored without a prompt; otherwise the
                 // prompt's result decides.
                 if (!IsNoPath(PathOf(reply.arguments().at(0))))
                     return Finish(Keyring::Result::Ok);
                 FollowPrompt(PathOf(reply.arguments().at(1)), [this](const QDBusVariant& result) {
                     Finish(IsNoPath(PathOf(result.variant())) ? Keyring::Result::Unavailable : Keyring::Result::Ok);
                 });
             });
    };
    // On the retry after an unlock, the session opened by the first attempt is reused.
    if (!m_session.isEmpty())
        return create();
    OpenSession(create);
}

void SecretServiceRequest::DeleteItems(QList<QDBusObjectPath> items)
{
    // Deletes one item at a time, since each deletion may need its own prompt; an empty list ends
    // the removal as Ok.
    if (items.isEmpty())
        return Finish(Keyring::Result::Ok);
    // takeFirst works on this call's own copy; the remaining items travel by value into the reply
    // callback.
    const QDBusObjectPath item = items.takeFirst();
    Call(item.path(), kItemInterface, "Delete", {}, [this, items](const QDBusMessage& reply) {
        if (IsError(reply, kNoSuchObject))
            return DeleteItems(items);  // gone already
        if (!Answered(reply, 1))
            return Finish(Keyring::Result::Unavailable);
        const QDBusObjectPath prompt = PathOf(reply.arguments().at(0));
        if (IsNoPath(prompt))
            return DeleteItems(items);
        FollowPrompt(prompt, [this, items](const QDBusVariant&) { DeleteItems(items); });
    });
}

void SecretServiceRequest::OpenSession(Then next)
{
    OpenSession(QString::fromLatin1(m_transfer == Transfer::Plain ? kPlainAlgorithm : kEncryptedAlgorithm),
                std::move(next));
}

void SecretServiceRequest::OpenSession(const QString& algorithm, Then next)
{
    QVariant input;
    if (algorithm == QLatin1String(kEncryptedAlgorithm)) {
        // Each encrypted attempt builds a fresh key pair; a failure to build one ends the request
        // without any call.
        m_cipher = std::make_unique<Cipher>();
        if (!m_cipher->Ok())
            return Finish(Keyring::Result::Unavailable);
        input = QVariant::fromValue(QDBusVariant(m_cipher->Public()));
    } else {
        m_cipher.reset();
        // The plain algorithm takes an empty string as input, and dropping the cipher makes later
        // steps send raw bytes.
        input = QVariant::fromValue(QDBusVariant(QString()));
    }
    Call(kServicePath, kServiceInterface, "OpenSession", {algorithm, input},
         [this, algorithm, next = std::move(next)](const QDBusMessage& reply) {
             // Retries once as plain: the plain attempt resets m_cipher, so a second NotSupported
             // cannot loop.
             if (IsError(reply, kNotSupported) && m_cipher)
                 return OpenSession(QString::fromLatin1(kPlainAlgorithm), next);
             if (!Answered(reply, 2))
                 return Finish(Keyring::Result::Unavailable);
             // OpenSession answers with the algorithm's output first and the session path second.
             m_session = PathOf(reply.arguments().at(1)).path();
             m_algorithm = algorithm;
             if (m_cipher) {
                 const QVariant output = reply.arguments().at(0).value<QDBusVariant>().variant();
                 // For the encrypted algorithm the output is the service's public key as a byte
                 // array.
                 if (!m_cipher->Agree(output.toByteArray()))
                     return Finish(Keyring::Result::Unavailable);
             }
             next();
         });
}

void SecretServiceRequest::Unlock(const QList<QDBusObjectPath>& objects, Then next)
{
    Call(kServicePath, kServiceInterface, "Unlock", {QVariant::fromValue(objects)},
         [this, next = std::move(next)](const QDBusMessage& reply) {
             if (!Answered(reply, 2))
                 return Finish(Keyring::Result::Unavailable);
             // Unlock answers with the objects already unlocked and a prompt path; next runs now
             // when there is no prompt, otherwise after it completes.
             const QDBusObjectPath prompt = PathOf(reply.arguments().at(1));
             if (IsNoPath(prompt))
                 return next();
             // A dismissed prompt ends in Finish inside OnPromptCompleted, so next runs only for a
             // completed prompt.
             FollowPrompt(prompt, [next](const QDBusVariant&) { next(); });
         });
}

void SecretServiceRequest::FollowPrompt(const QDBusObjectPath& prompt, std::function<void(const QDBusVariant&)> next)
{
    // Listen before asking, so that a prompt answered at once is not missed.
    m_prompt = prompt.path();
    m_promptDone = std::move(next);
    if (!m_bus.connect(kSecrets, m_prompt, kPromptInterface, QStringLiteral("Completed"), this,
                       SLOT(OnPromptCompleted(bool, QDBusVariant)))) {
        // Clearing the path keeps the destructor from dismissing a prompt this request never
        // watched.
        m_prompt.clear();
        return Finish(Keyring::Result::Unavailable);
    }
    // The empty argument is the parent window id. This reply only reports failure, since the
    // outcome arrives through Completed; an error arriving after completion finds m_prompt empty
    // and is ignored.
    Call(m_prompt, kPromptInterface, "Prompt", {QString()}, [this](const QDBusMessage& reply) {
        if (reply.type() != QDBusMessage::ReplyMessage && !m_prompt.isEmpty())
            Finish(Keyring::Result::Unavailable);
    });
}

void SecretServiceRequest::OnPromptCompleted(bool dismissed, const QDBusVariant& result)
{
    // A late or repeated Completed signal after StopListening is ignored.
    if (m_prompt.isEmpty())
        return;
    // Taken before StopListening clears it, since next may itself start another FollowPrompt.
    auto next = std::move(m_promptDone);
    StopListening();
    if (dismissed)
        return Finish(Keyring::Result::Unavailable);
    next(result);
}

void SecretServiceRequest::StopListening()
{
    if (m_prompt.isEmpty())
        return;
    m_bus.disconnect(kSecrets, m_prompt, kPromptInterface, QStringLiteral("Completed"), this,
                     SLOT(OnPromptCompleted(bool, QDBusVariant)));
    m_prompt.clear();
    m_promptDone = nullptr;
}

void SecretServiceRequest::CloseSession()
{
    if (m_session.isEmpty())
        return;
    // Sent without waiting for an answer, so closing never delays Finish or the destructor.
    m_bus.send(QDBusMessage::createMethodCall(kSecrets, m_session, kSessionInterface, QStringLiteral("Close")));
    m_session.clear();
}

void SecretServiceRequest::Finish(Keyring::Result result, const std::string& secret)
{
    // Any later Finish returns here, so only the first result is reported.
    if (!m_finished)
        return;
    StopListening();
    CloseSession();
    m_cipher.reset();
    // Cleared before the call, so a Finish reached from inside the callback returns at once.
    auto finished = std::move(m_finished);
    m_finished = nullptr;
    finished(result, secret);
}

}  // namespace norvane
