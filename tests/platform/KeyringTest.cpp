// The keyring class against a real Secret Service (gnome-keyring) on a
// private session bus, and against a bus with none on it.
// NORVANE_TEST_KEYRING chooses which one this run starts ("gnome" or
// "none"); CTest runs the executable once for each. QtKeychain, which wrote
// the entries of earlier releases, is the reference for the stored form.

#include "platform/Keyring.h"
#include "platform/SecretService.h"
#include "tests/fixtures/SecretServiceBus.h"

#include <gtest/gtest.h>

#include <qt6keychain/keychain.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace norvane::test {
namespace {

using Result = Keyring::Result;

// Each Keyring and request here uses this name, and the stored entry's "server" attribute and
// label must equal it, as the tests check.
constexpr char kService[] = "NorvaneKeyringTest";
// Every wait in this file gives up after 20000 ms; a timed-out wait fails its EXPECT, and the
// helpers then return a default Answer.
constexpr int kWaitMs = 20000;

::testing::Environment* const kBusEnvironment =
    ::testing::AddGlobalTestEnvironment(new SecretServiceBusEnvironment("platform_keyring_test"));

// The defaults are Unavailable with an empty secret, so a call that never answered within kWaitMs
// reads as Unavailable and never as Ok.
struct Answer {
    Result result = Result::Unavailable;
    std::string secret;
};

// A scripted Secret Service, on its own connection to the test bus, for what
// gnome-keyring cannot show here: it has no prompter on this bus, so it
// dismisses every prompt at once. This one grants, dismisses or holds the
// unlock prompt as told, and supports the plain transfer only.
class ScriptedService : public QDBusVirtualObject {
public:
    // Grant clears m_locked and sends Completed with dismissed false; Dismiss keeps it locked and
    // sends Completed with dismissed true; Hold sends no Completed at all, so the prompt stays
    // open until the client dismisses it.
    enum class Prompt { Grant, Dismiss, Hold };
    // The only item this service ever reports; cutting off its last element gives the collection
    // path that ReadAlias returns.
    static constexpr char kItem[] = "/org/freedesktop/secrets/collection/c/1";
    static constexpr char kPrompt[] = "/org/freedesktop/secrets/prompt/p1";

    // With locked true, SearchItems lists the item as locked, and GetSecret, CreateItem and Delete
    // fail with IsLocked until a granted prompt clears m_locked.
    ScriptedService(Prompt prompt, bool locked) : m_prompt(prompt), m_locked(locked)
    {
        // SubPath sends every path below /org/freedesktop/secrets (collection, item, session,
        // prompt) to handleMessage.
        m_bus.registerVirtualObject(QStringLiteral("/org/freedesktop/secrets"), this, QDBusConnection::SubPath);
        // Without replacement flags this fails when the name already has an owner on the bus;
        // tests check Registered() before relying on this service.
        m_registered = m_bus.registerService(QStringLiteral("org.freedesktop.secrets"));
    }
    // Release the name, remove the object tree, then close the named connection, so a later
    // ScriptedService can connect again under the same connection name.
    ~ScriptedService() override
    {
        m_bus.unregisterService(QStringLiteral("org.freedesktop.secrets"));
        m_bus.unregisterObject(QStringLiteral("/org/freedesktop/secrets"), QDBusConnection::UnregisterTree);
        QDBusConnection::disconnectFromBus(m_bus.name());
    }

    bool Registered() const { return m_registered; }
    // The methods called, in order ("Prompt", "Dismiss", ...).
    const QStringList& Calls() const { return m_calls; }
    // Public so tests can see what CreateItem stored and whether Delete cleared it; GetSecret
    // answers with its current value.
    QByteArray secret = "scripted-pw";

    QString introspect(const QString&) const override { return {}; }
    // Dispatches on the member name alone, whatever the path or interface; every call is appended
    // to m_calls before it is answered, and returning true claims every message.
    bool handleMessage(const QDBusMessage& m, const QDBusConnection& bus) override
    {
        const QString method = m.member();
        m_calls << method;
        const QDBusObjectPath item(QString::fromLatin1(kItem));
        const QDBusObjectPath none(QStringLiteral("/"));
        const auto reply = [&](const QVariantList& args) { bus.send(m.createReply(args)); };
        const auto lockedError = [&] {
            bus.send(m.createErrorReply(QStringLiteral("org.freedesktop.Secret.Error.IsLocked"), QString()));
        };
        // The reply is (unlocked, locked); while m_locked holds, the one item sits in the second
        // list, which leads the client on to Unlock.
        if (method == QLatin1String("SearchItems")) {
            const QList<QDBusObjectPath> found{item};
            reply({QVariant::fromValue(m_locked ? QList<QDBusObjectPath>() : found),
                   QVariant::fromValue(m_locked ? found : QList<QDBusObjectPath>())});
        } else if (method == QLatin1String("OpenSession")) {
            // Only the "plain" algorithm opens a session; any other gets NotSupported, so a client
            // must fall back to the plain transfer here.
            if (m.arguments().value(0).toString() != QLatin1String("plain"))
                bus.send(m.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.NotSupported"), QString()));
            else
                reply({QVariant::fromValue(QDBusVariant(QString())),
                       QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/session/s1")))});
        } else if (method == QLatin1String("Unlock")) {
            // Unlock frees nothing by itself: it returns an empty list and kPrompt, so the client
            // has to call Prompt before anything opens.
            reply({QVariant::fromValue(QList<QDBusObjectPath>()),
                   QVariant::fromValue(QDBusObjectPath(QString::fromLatin1(kPrompt)))});
        } else if (method == QLatin1String("Prompt")) {
            // Prompt is answered at once; the outcome arrives later as the Completed signal.
            reply({});
            if (m_prompt == Prompt::Hold)
                return true;
            // The state changes before the signal goes out, so calls the client makes on receiving
            // Completed already see the new lock state.
            m_locked = m_prompt != Prompt::Grant;
            QDBusMessage done = QDBusMessage::createSignal(QString::fromLatin1(kPrompt),
                                                           QStringLiteral("org.freedesktop.Secret.Prompt"),
                                                           QStringLiteral("Completed"));
            // Completed carries (dismissed, result): dismissed is true only for Dismiss, and the
            // result is a variant holding the item path list.
            done << (m_prompt == Prompt::Dismiss)
                 << QVariant::fromValue(QDBusVariant(QVariant::fromValue(QList<QDBusObjectPath>{item})));
            bus.send(done);
        } else if (method == QLatin1String("GetSecret")) {
            // The comma expression sends the IsLocked error and then returns true, so the message
            // still counts as handled.
            if (m_locked)
                return lockedError(), true;
            // Builds the Secret struct (session, parameters, value, content type); the session is
            // echoed from the first argument, and the parameters are empty because the plain
            // transfer needs none.
            QDBusArgument s;
            s.beginStructure();
            s << m.arguments().value(0).value<QDBusObjectPath>() << QByteArray() << secret
              << QStringLiteral("text/plain");
            s.endStructure();
            reply({QVariant::fromValue(s)});
        } else if (method == QLatin1String("ReadAlias")) {
            // Any alias resolves to collection c, the parent of kItem.
            reply({QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/collection/c")))});
        } else if (method == QLatin1String("CreateItem")) {
            if (m_locked)
                return lockedError(), true;
            // The second argument of CreateItem is the Secret struct; its value is read straight
            // into secret, which is how the Write case sees "new-pw".
            const QDBusArgument arg = m.arguments().value(1).value<QDBusArgument>();
            QDBusObjectPath session;
            QByteArray parameters;
            QString contentType;
            arg.beginStructure();
            arg >> session >> parameters >> secret >> contentType;
            arg.endStructure();
            // The created item comes back with "/" as the prompt path, meaning no prompt is
            // needed.
            reply({QVariant::fromValue(item), QVariant::fromValue(none)});
        } else if (method == QLatin1String("Delete")) {
            if (m_locked)
                return lockedError(), true;
            // Delete empties secret, so an empty secret after Remove is the mark that the deletion
            // arrived.
            secret.clear();
            reply({QVariant::fromValue(none)});
        } else {
            // Every other method, such as Close or Dismiss, gets an empty reply; Dismiss is only
            // recorded, and the last test waits on that record.
            reply({});  // Close, Dismiss
        }
        return true;
    }

private:
    // A named connection of its own to the address in DBUS_SESSION_BUS_ADDRESS, so the service is
    // a different peer on the bus from the client's sessionBus connection.
    QDBusConnection m_bus = QDBusConnection::connectToBus(QString::fromLocal8Bit(qgetenv("DBUS_SESSION_BUS_ADDRESS")),
                                                          QStringLiteral("scripted-secret-service"));
    Prompt m_prompt;
    bool m_locked;
    bool m_registered = false;
    QStringList m_calls;
};

// One keyring call on a keyring of its own, waited for.
Answer Await(const std::function<void(Keyring&, const Keyring::ReadDone&)>& start)
{
    // A fresh Keyring for each call, destroyed on return, so nothing but what the service stores
    // carries over from one call to the next.
    Keyring keyring(QString::fromLatin1(kService));
    std::optional<Answer> answer;
    // The callback writes through a reference to the local answer; QTest::qWaitFor spins the event
    // loop that delivers it.
    start(keyring, [&](Result r, const std::string& s) { answer = Answer{r, s}; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, kWaitMs));
    // On timeout the default Answer (Unavailable, empty secret) is returned.
    return answer.value_or(Answer{});
}
Answer Read(const std::string& key)
{
    return Await([&](Keyring& k, const Keyring::ReadDone& done) { k.Read(key, done); });
}
// Write and Remove adapt their one-argument callback to ReadDone by passing an empty secret, so
// one Await serves all three calls; only .result is used.
Result Write(const std::string& key, const std::string& secret)
{
    return Await([&](Keyring& k, const Keyring::ReadDone& done) {
               k.Write(key, secret, [done](Result r) { done(r, {}); });
           }).result;
}
Result Remove(const std::string& key)
{
    return Await([&](Keyring& k, const Keyring::ReadDone& done) {
               k.Remove(key, [done](Result r) { done(r, {}); });
           }).result;
}

// One request with the transfer chosen; returns the answer and the
// algorithm its session used.
struct TransferAnswer {
    Answer answer;
    QString algorithm;
};
// Bypasses Keyring to choose the transfer itself; Algorithm() is read after the answer, so it
// names the session that was actually negotiated.
TransferAnswer RunRequest(SecretServiceRequest::Kind kind, const std::string& key, const std::string& secret,
                          SecretServiceRequest::Transfer transfer)
{
    std::optional<Answer> answer;
    SecretServiceRequest request(
        kind, QString::fromLatin1(kService), key, secret,
        [&](Result r, const std::string& s) { answer = Answer{r, s}; }, transfer);
    request.Start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, kWaitMs));
    return {answer.value_or(Answer{}), request.Algorithm()};
}

// The same through QtKeychain.
template <class Job>
std::unique_ptr<Job> MakeJob(const std::string& key)
{
    // Auto-delete is off so the unique_ptr owns the job and errorString() or textData() can be
    // read after it finishes; insecure fallback is off so the job must reach the keyring or fail.
    auto job = std::make_unique<Job>(QString::fromLatin1(kService));
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(QString::fromStdString(key));
    return job;
}
QKeychain::Error RunJob(QKeychain::Job& job)
{
    bool done = false;
    // Connected before start() so that a finish cannot be missed.
    QObject::connect(&job, &QKeychain::Job::finished, [&] { done = true; });
    job.start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, kWaitMs));
    return job.error();
}

// Direct calls to the service, for what the keyring class does not do.
QDBusMessage CallService(const QString& path, const QString& interface, const QString& method,
                         const QVariantList& args = {})
{
    // A blocking call on the session bus with the kWaitMs timeout; it returns either the reply or
    // an error message, which callers tell apart by type().
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"), path, interface,
                                                       method);
    call.setArguments(args);
    return QDBusConnection::sessionBus().call(call, QDBus::Block, kWaitMs);
}
QDBusMessage CallService(const QString& method, const QVariantList& args = {})
{
    return CallService(QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service"),
                       method, args);
}

// The label and attributes of the one entry stored under `key`.
struct Stored {
    QString label;
    QMap<QString, QString> attributes;
    QString collection;
};
Stored StoredEntry(const std::string& key)
{
    // Registering the map type lets the search marshal as a{ss} and lets the Attributes property
    // be cast back to a map.
    qDBusRegisterMetaType<QMap<QString, QString>>();
    QMap<QString, QString> search;
    search.insert(QStringLiteral("user"), QString::fromStdString(key));
    search.insert(QStringLiteral("server"), QString::fromLatin1(kService));
    const QDBusMessage found = CallService(QStringLiteral("SearchItems"), {QVariant::fromValue(search)});
    EXPECT_EQ(found.type(), QDBusMessage::ReplyMessage) << found.errorMessage().toStdString();
    // A reply without the (unlocked, locked) pair means the call failed; an empty Stored is
    // returned then.
    if (found.arguments().size() != 2)
        return {};
    // Only the unlocked list is read; exactly one item is expected, so a second entry beside the
    // first under the same key fails here.
    const auto items = qdbus_cast<QList<QDBusObjectPath>>(found.arguments().at(0));
    EXPECT_EQ(items.size(), 1);
    if (items.isEmpty())
        return {};
    const QString item = items.first().path();
    const auto property = [&](const char* name) {
        const QDBusMessage m =
            CallService(item, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                        {QStringLiteral("org.freedesktop.Secret.Item"), QString::fromLatin1(name)});
        // Properties.Get returns the value wrapped in a QDBusVariant; it is unwrapped here, and a
        // failed call gives an empty QVariant.
        return m.arguments().isEmpty() ? QVariant() : m.arguments().at(0).value<QDBusVariant>().variant();
    };
    Stored s;
    s.label = property("Label").toString();
    s.attributes = qdbus_cast<QMap<QString, QString>>(property("Attributes"));
    // Drops the last path element: for kItem, "/org/freedesktop/secrets/collection/c/1" gives
    // "/org/freedesktop/secrets/collection/c".
    s.collection = item.section(u'/', 0, -2);
    return s;
}

QString DefaultCollection()
{
    // ReadAlias("default") gives the default collection's path; an error reply has no arguments
    // and yields an empty string.
    const QDBusMessage m = CallService(QStringLiteral("ReadAlias"), {QStringLiteral("default")});
    return m.arguments().isEmpty() ? QString() : qdbus_cast<QDBusObjectPath>(m.arguments().at(0)).path();
}

class KeyringTest : public ::testing::Test {
protected:
    // Removes alice and bob before each test; removing a missing entry counts as Ok, so this also
    // works on a fresh keyring, and an unreachable keyring stops the test here.
    void SetUp() override
    {
        if (!WantKeyring())
            GTEST_SKIP() << "run with NORVANE_TEST_KEYRING=gnome";
        for (const char* key : {"alice", "bob"})
            ASSERT_EQ(Remove(key), Result::Ok);
    }
};

TEST_F(KeyringTest, WritesReadsOverwritesAndRemoves)
{
    // Text of several kinds, among them a whole AES block (padding adds a
    // block) and nothing at all.
    const std::vector<std::string> secrets = {
        "pw-1", "pässwörd 密码 🔑", "0123456789abcdef", "", std::string(300, 'x') + "\t\"'\\<>&;",
    };
    // alice is absent here because SetUp removed it.
    EXPECT_EQ(Read("alice").result, Result::NotFound);
    for (const std::string& secret : secrets) {
        // Each write replaces the one before, and each read must return exactly the text written,
        // including the empty string.
        ASSERT_EQ(Write("alice", secret), Result::Ok) << secret;
        const Answer a = Read("alice");
        EXPECT_EQ(a.result, Result::Ok) << secret;
        EXPECT_EQ(a.secret, secret);
    }
    // Overwriting replaced the entry rather than adding one beside it.
    EXPECT_EQ(StoredEntry("alice").label.toStdString(), kService);

    EXPECT_EQ(Read("bob").result, Result::NotFound);
    EXPECT_EQ(Remove("alice"), Result::Ok);
    EXPECT_EQ(Read("alice").result, Result::NotFound);
    EXPECT_EQ(Remove("alice"), Result::Ok) << "removing a missing entry counts as done";
}

TEST_F(KeyringTest, SecretsTravelEncryptedAndEitherTransferReadsTheOther)
{
    using Kind = SecretServiceRequest::Kind;
    using Transfer = SecretServiceRequest::Transfer;
    const std::string secret = "geheim: ünïcödé 秘密";

    // An encrypted write followed by a plain read shows that the service decrypted the secret and
    // stored plain text.
    const TransferAnswer written = RunRequest(Kind::Write, "alice", secret, Transfer::Encrypted);
    EXPECT_EQ(written.answer.result, Result::Ok);
    EXPECT_EQ(written.algorithm, QString::fromLatin1(SecretServiceRequest::kEncryptedAlgorithm));
    const TransferAnswer plain = RunRequest(Kind::Read, "alice", {}, Transfer::Plain);
    EXPECT_EQ(plain.answer.result, Result::Ok);
    EXPECT_EQ(plain.answer.secret, secret) << "the service decrypted what was sent";
    EXPECT_EQ(plain.algorithm, QString::fromLatin1(SecretServiceRequest::kPlainAlgorithm));

    ASSERT_EQ(RunRequest(Kind::Write, "bob", secret + "-2", Transfer::Plain).answer.result, Result::Ok);
    // The reverse direction: the secret was stored through plain and comes back through an
    // encrypted session, decrypted on this side.
    const TransferAnswer read = RunRequest(Kind::Read, "bob", {}, Transfer::Encrypted);
    EXPECT_EQ(read.answer.result, Result::Ok);
    EXPECT_EQ(read.answer.secret, secret + "-2") << "what the service encrypted was decrypted";
    EXPECT_EQ(read.algorithm, QString::fromLatin1(SecretServiceRequest::kEncryptedAlgorithm));
}

TEST_F(KeyringTest, CallsAreAnsweredInTheOrderTheyWereMade)
{
    Keyring keyring(QString::fromLatin1(kService));
    std::vector<std::string> answers;
    const auto done = [&](const char* name) {
        return [&answers, name](Result r) { answers.push_back(std::string(name) + ":" + Keyring::Describe(r)); };
    };
    const auto read = [&](const char* name) {
        return [&answers, name](Result r, const std::string& s) {
            answers.push_back(std::string(name) + ":" + Keyring::Describe(r) + ":" + s);
        };
    };
    // Seven calls are queued on one keyring without waiting; read1 seeing "one" and read3 seeing
    // no entry show that each call starts only after the one before it has finished.
    keyring.Read("alice", read("read0"));
    keyring.Write("alice", "one", done("write1"));
    keyring.Read("alice", read("read1"));
    keyring.Write("alice", "two", done("write2"));
    keyring.Read("alice", read("read2"));
    keyring.Remove("alice", done("remove"));
    keyring.Read("alice", read("read3"));
    EXPECT_TRUE(answers.empty()) << "answers come later, from the event loop";
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.size() == 7; }, kWaitMs));
    EXPECT_EQ(answers, (std::vector<std::string>{"read0:no entry:", "write1:ok", "read1:ok:one", "write2:ok",
                                                 "read2:ok:two", "remove:ok", "read3:no entry:"}));
}

TEST_F(KeyringTest, NoAnswerReachesAKeyringThatIsGone)
{
    ASSERT_EQ(Write("alice", "pw"), Result::Ok);
    int calls = 0;
    {
        Keyring keyring(QString::fromLatin1(kService));
        keyring.Read("alice", [&](Result, const std::string&) { ++calls; });
        keyring.Write("bob", "pw", [&](Result) { ++calls; });
    }
    // A callback that destroys its keyring stops the calls still queued.
    auto owned = std::make_unique<Keyring>(QString::fromLatin1(kService));
    bool first = false;
    owned->Read("alice", [&](Result r, const std::string&) {
        first = r == Result::Ok;
        // Destroys the keyring from inside its own callback while Remove is still queued; that
        // Remove must never call back.
        owned.reset();
    });
    owned->Remove("alice", [&](Result) { ++calls; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return first; }, kWaitMs));
    // A whole round trip later, anything once under way has answered.
    EXPECT_EQ(Read("alice").result, Result::Ok);
    EXPECT_EQ(calls, 0);
}

TEST_F(KeyringTest, LockedKeyringWhoseUnlockIsNotGrantedIsUnavailable)
{
    ASSERT_EQ(Write("alice", "pw"), Result::Ok);
    const QString collection = DefaultCollection();
    ASSERT_FALSE(collection.isEmpty());
    // Locks the default collection through Service.Lock so that every later call needs an unlock
    // prompt.
    const QDBusMessage locked = CallService(QStringLiteral("Lock"), {QVariant::fromValue(QList<QDBusObjectPath>{
                                                                         QDBusObjectPath(collection)})});
    ASSERT_EQ(locked.type(), QDBusMessage::ReplyMessage) << locked.errorMessage().toStdString();

    // The test bus has no prompter: the service gives up on the prompt.
    EXPECT_EQ(Read("alice").result, Result::Unavailable);
    EXPECT_EQ(Write("alice", "pw-2"), Result::Unavailable);
    EXPECT_EQ(Remove("alice"), Result::Unavailable);

    // Unlocked again with the keyring's password, for the tests after this one.
    const QDBusMessage session = CallService(QStringLiteral("OpenSession"),
                                             {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
    ASSERT_EQ(session.arguments().size(), 2);
    QDBusArgument master;
    master.beginStructure();
    master << qdbus_cast<QDBusObjectPath>(session.arguments().at(1)) << QByteArray()
           << QByteArray(SecretServiceBus::kKeyringPassword) << QStringLiteral("text/plain");
    master.endStructure();
    // A gnome-keyring interface that unlocks with the password directly, with no prompt, so the
    // tests that follow find the collection open.
    const QDBusMessage unlocked =
        CallService(QStringLiteral("/org/freedesktop/secrets"),
                    QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
                    QStringLiteral("UnlockWithMasterPassword"), {QVariant::fromValue(QDBusObjectPath(collection)),
                                                                 QVariant::fromValue(master)});
    ASSERT_EQ(unlocked.type(), QDBusMessage::ReplyMessage) << unlocked.errorMessage().toStdString();
    // The entry written before the lock is still readable afterwards.
    EXPECT_EQ(Read("alice").secret, "pw");
}

// Entries of earlier releases were written by QtKeychain's libsecret
// backend; either side must read, replace and remove what the other wrote.
TEST_F(KeyringTest, SharesItsEntriesWithQtKeychain)
{
    {
        auto job = MakeJob<QKeychain::WritePasswordJob>("alice");
        job->setTextData(QStringLiteral("från QtKeychain"));
        ASSERT_EQ(RunJob(*job), QKeychain::NoError) << job->errorString().toStdString();
    }
    // Captured before our own write replaces the entry, to compare the label, attributes and
    // collection.
    const Stored theirs = StoredEntry("alice");
    const Answer a = Read("alice");
    EXPECT_EQ(a.result, Result::Ok);
    EXPECT_EQ(a.secret, "från QtKeychain");

    // The same entry, written by us, is stored the same way.
    ASSERT_EQ(Write("alice", "från Norvane"), Result::Ok);
    const Stored ours = StoredEntry("alice");
    EXPECT_EQ(ours.label.toStdString(), theirs.label.toStdString());
    EXPECT_EQ(ours.attributes, theirs.attributes);
    EXPECT_EQ(ours.collection.toStdString(), theirs.collection.toStdString());
    EXPECT_EQ(ours.collection, DefaultCollection());
    // What the Uninstaller searches for.
    EXPECT_EQ(ours.attributes.value(QStringLiteral("xdg:schema")).toStdString(), "org.qt.keychain");
    EXPECT_EQ(ours.attributes.value(QStringLiteral("server")).toStdString(), kService);
    {
        auto job = MakeJob<QKeychain::ReadPasswordJob>("alice");
        ASSERT_EQ(RunJob(*job), QKeychain::NoError) << job->errorString().toStdString();
        EXPECT_EQ(job->textData(), QStringLiteral("från Norvane"));
    }

    // A removal by either is seen by the other.
    {
        auto job = MakeJob<QKeychain::DeletePasswordJob>("alice");
        ASSERT_EQ(RunJob(*job), QKeychain::NoError) << job->errorString().toStdString();
    }
    EXPECT_EQ(Read("alice").result, Result::NotFound);
    // An entry written and removed by us must read as EntryNotFound through QtKeychain.
    ASSERT_EQ(Write("bob", "pw"), Result::Ok);
    ASSERT_EQ(Remove("bob"), Result::Ok);
    {
        auto job = MakeJob<QKeychain::ReadPasswordJob>("bob");
        EXPECT_EQ(RunJob(*job), QKeychain::EntryNotFound);
    }
}

// Runs only when WantKeyring() is false; the bus then has no secret service apart from the
// ScriptedService instances that tests register.
class NoKeyringTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (WantKeyring())
            GTEST_SKIP() << "run with NORVANE_TEST_KEYRING=none";
    }
};

TEST_F(NoKeyringTest, EveryCallIsUnavailable)
{
    EXPECT_EQ(Read("alice").result, Result::Unavailable);
    EXPECT_EQ(Write("alice", "pw"), Result::Unavailable);
    EXPECT_EQ(Remove("alice"), Result::Unavailable);
}

TEST_F(NoKeyringTest, LockedEntriesWaitForTheUnlockPrompt)
{
    using Prompt = ScriptedService::Prompt;
    struct Case {
        Prompt prompt;
        Result read, write, remove;
    };
    // Grant must give Ok for all three calls; Dismiss must give Unavailable for all three.
    for (const Case& c : {Case{Prompt::Grant, Result::Ok, Result::Ok, Result::Ok},
                          Case{Prompt::Dismiss, Result::Unavailable, Result::Unavailable, Result::Unavailable}}) {
        SCOPED_TRACE(c.prompt == Prompt::Grant ? "granted" : "dismissed");
        {
            // Each block starts its own locked ScriptedService, so read, write and remove each
            // have to go through Unlock and Prompt.
            ScriptedService service(c.prompt, true);
            ASSERT_TRUE(service.Registered());
            const Answer a = Read("alice");
            EXPECT_EQ(a.result, c.read);
            EXPECT_EQ(a.secret, c.read == Result::Ok ? "scripted-pw" : "");
            EXPECT_TRUE(service.Calls().contains(QStringLiteral("Prompt")));
        }
        {
            // The collection is locked: the item is created once it is open.
            ScriptedService service(c.prompt, true);
            EXPECT_EQ(Write("alice", "new-pw"), c.write);
            // A dismissed write never reaches CreateItem, so the default "scripted-pw" stays.
            EXPECT_EQ(service.secret, c.write == Result::Ok ? "new-pw" : "scripted-pw") << "sent as plain text";
        }
        {
            ScriptedService service(c.prompt, true);
            EXPECT_EQ(Remove("alice"), c.remove);
            // Only a granted prompt lets Delete run and empty secret.
            EXPECT_EQ(service.secret.isEmpty(), c.remove == Result::Ok);
        }
    }
}

TEST_F(NoKeyringTest, AKeyringGoneWhileThePromptIsOpenDismissesIt)
{
    // Hold never completes the prompt, so the read cannot be answered on its own.
    ScriptedService service(ScriptedService::Prompt::Hold, true);
    ASSERT_TRUE(service.Registered());
    bool answered = false;
    {
        Keyring keyring(QString::fromLatin1(kService));
        keyring.Read("alice", [&](Result, const std::string&) { answered = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return service.Calls().contains(QStringLiteral("Prompt")); }, kWaitMs));
        // Gives a stray answer 50 ms to arrive before checking that none came.
        QTest::qWait(50);
        EXPECT_FALSE(answered) << "the prompt is still open";
    }
    // Destroying the keyring while the prompt is open must make it call Dismiss on the prompt.
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.Calls().contains(QStringLiteral("Dismiss")); }, kWaitMs));
    // One more pass of the event loop, so that a late callback would show up before the check.
    QCoreApplication::processEvents();
    EXPECT_FALSE(answered);
}

}  // namespace
}  // namespace norvane::test
