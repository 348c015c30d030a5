#include "ErrorOf.h"
#include "FakeServer.h"
#include "ModalAnswerer.h"
#include "ScopedConfig.h"
#include "TestDb.h"
#include "db/SiteConfig.h"
#include "db/UserName.h"
#include "uDMDB.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <QTemporaryDir>
#include <QTest>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>
#include <mutex>

#include <sys/stat.h>

namespace {

const QByteArray secret = "Imp0ster-Bait";

QString tls(const QString &file)
{
    return qEnvironmentVariable("NODEBANK_TEST_TLS") + u'/' + file;
}

// The real server's settings, with TLS lines and another host added.
QByteArray realServer(const QString &extra, const QString &host = QStringLiteral("127.0.0.1"))
{
    const SiteConfig site = SiteConfig::load();
    return QStringLiteral("[database]\nhost=%1\nport=%2\nuser=%3\npassword=%4\n%5\n")
        .arg(host)
        .arg(site.port)
        .arg(site.user, site.password, extra)
        .toUtf8();
}

// The cipher of the module's own session, or "" when it is not encrypted.
QString sessionCipher(TDMDB &module)
{
    TFDQuery q("qCipher");
    q.setConnection(module.FDConnection);
    q.setSQL("SHOW SESSION STATUS LIKE 'Ssl_cipher'");
    q.Open();
    return q.FieldByName("Value").AsString();
}

// A server that speaks MySQL 8's login with a key pair of its own. Played by an impostor, it is
// after the password: it asks for the full login and hands out its public key on request. Played
// by the real server, whose key the user copied, it lets a login in that sends the password
// encrypted with that key, or proves it by the cached scramble.
// The proof of the password that the client library's own caching_sha2_password method answers
// a switch to that method with, for FakeServer's scramble. The mariadb client, a process without
// our login methods, logs in to a server that only keeps that answer: the login the program
// makes on the cached path is checked against the library's, not against a formula that would
// restate ours.
QByteArray proofByTheLibrary(const QByteArray &password)
{
    QByteArray proof;
    std::mutex mutex;
    FakeServer recorder([&](FakeServer &server, int client) {
        FakeServer::writePacket(client, FakeServer::greeting("mysql_native_password"), 0);
        quint8 sequence = 0;
        if (server.readPacket(client, &sequence).isEmpty())
            return;
        FakeServer::writePacket(client, QByteArray("\xfe" "caching_sha2_password", 22) + '\0' + FakeServer::scramble() + '\0',
                                sequence + 1);
        const QByteArray answer = server.readPacket(client, &sequence);
        {
            const std::lock_guard lock(mutex);
            proof = answer;
        }
        FakeServer::writePacket(client, QByteArray("\xff\x15\x04#28000Access denied", 20), sequence + 1);
    });
    QProcess client;
    client.setProcessChannelMode(QProcess::MergedChannels); // its refusal is expected: not shown
    client.start(QStringLiteral("mariadb"),
                 {QStringLiteral("--no-defaults"), QStringLiteral("--protocol=TCP"), QStringLiteral("--host=127.0.0.1"),
                  QStringLiteral("--port=%1").arg(recorder.port()), QStringLiteral("--user=root"),
                  QStringLiteral("--password=") + QString::fromLatin1(password), QStringLiteral("--execute=SELECT 1")});
    client.waitForFinished(10000); // refused: the recorder only keeps the answer
    const std::lock_guard lock(mutex);
    return proof;
}

class Mysql8Server {
public:
    enum class Entry { GreetingNamesCachingSha2, SwitchToCachingSha2, SwitchToSha256 };

    Mysql8Server(Entry entry, QByteArray password, bool cachesPassword = false, bool offersTls = false)
        : m_entry(entry), m_password(std::move(password)), m_cachesPassword(cachesPassword), m_offersTls(offersTls),
          m_libraryProof(cachesPassword ? proofByTheLibrary(m_password) : QByteArray()),
          m_key(EVP_RSA_gen(2048), &EVP_PKEY_free),
          m_server([this](FakeServer &server, int client) { serve(server, client); })
    {
        const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
        PEM_write_bio_PUBKEY(bio.get(), m_key.get());
        char *data = nullptr;
        const long length = BIO_get_mem_data(bio.get(), &data);
        m_publicPem = QByteArray(data, length);
    }

    quint16 port() const { return m_server.port(); }
    QByteArray publicPem() const { return m_publicPem; }
    // The cached proof of the password, as the client library's own method makes it.
    QByteArray libraryProof() const { return m_libraryProof; }
    QByteArray received() const { return m_server.received(); }
    // Every password the server could read out of what it received.
    QByteArrayList recovered() const
    {
        const std::lock_guard lock(m_mutex);
        return m_recovered;
    }

private:
    QByteArray method() const
    {
        return m_entry == Entry::SwitchToSha256 ? "sha256_password" : "caching_sha2_password";
    }

    // The password, from a packet in the clear or encrypted with this server's key.
    QByteArray readPassword(const QByteArray &packet)
    {
        QByteArray plain = packet;
        const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new(m_key.get(), nullptr),
                                                                                  &EVP_PKEY_CTX_free);
        size_t length = 4096;
        QByteArray decrypted(4096, '\0');
        if (EVP_PKEY_decrypt_init(context.get()) > 0 &&
            EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_OAEP_PADDING) > 0 &&
            EVP_PKEY_decrypt(context.get(), reinterpret_cast<unsigned char *>(decrypted.data()), &length,
                             reinterpret_cast<const unsigned char *>(packet.constData()), size_t(packet.size())) > 0) {
            plain = decrypted.left(qsizetype(length));
            const QByteArray scramble = FakeServer::scramble();
            for (qsizetype i = 0; i < plain.size(); ++i)
                plain[i] = char(plain[i] ^ scramble[i % scramble.size()]);
        }
        if (plain.endsWith('\0'))
            plain.chop(1);
        const std::lock_guard lock(m_mutex);
        m_recovered << plain;
        return plain;
    }

    void serve(FakeServer &server, int client)
    {
        const bool namedInGreeting = m_entry == Entry::GreetingNamesCachingSha2;
        FakeServer::writePacket(
            client, FakeServer::greeting(namedInGreeting ? method() : "mysql_native_password", m_offersTls), 0);
        quint8 sequence = 0;
        QByteArray packet = server.readPacket(client, &sequence);
        if (FakeServer::isTlsRequest(packet) && (!server.startTls(client) || (packet = server.readPacket(client, &sequence)).isEmpty()))
            return;
        if (packet.isEmpty())
            return;
        if (!packet.contains(method())) { // the client began with another method: switch it
            FakeServer::writePacket(client, '\xfe' + method() + '\0' + FakeServer::scramble() + '\0', sequence + 1);
            if ((packet = server.readPacket(client, &sequence)).isEmpty())
                return;
        }
        if (m_entry != Entry::SwitchToSha256) {
            if (m_cachesPassword && !m_libraryProof.isEmpty() && packet.contains(m_libraryProof)) {
                FakeServer::writePacket(client, QByteArray("\x01\x03", 2), sequence + 1);
                FakeServer::writePacket(client, FakeServer::okPacket(), sequence + 2);
                server.serveCommands(client);
                return;
            }
            FakeServer::writePacket(client, QByteArray("\x01\x04", 2), sequence + 1); // full login, please
            if ((packet = server.readPacket(client, &sequence)).isEmpty())
                return;
        }
        const QByteArray keyRequest = m_entry == Entry::SwitchToSha256 ? "\x01" : "\x02";
        if (packet == keyRequest) {
            FakeServer::writePacket(client, '\x01' + m_publicPem, sequence + 1);
            if ((packet = server.readPacket(client, &sequence)).isEmpty())
                return;
        }
        if (readPassword(packet) == m_password) {
            FakeServer::writePacket(client, FakeServer::okPacket(), sequence + 1);
            server.serveCommands(client);
        } else {
            FakeServer::writePacket(client, QByteArray("\xff\x15\x04#28000Access denied", 20), sequence + 1);
        }
    }

    Entry m_entry;
    QByteArray m_password;
    bool m_cachesPassword;
    bool m_offersTls;
    QByteArray m_libraryProof;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> m_key;
    QByteArray m_publicPem;
    mutable std::mutex m_mutex;
    QByteArrayList m_recovered;
    FakeServer m_server; // last: its thread uses everything above
};

// A server that greets naming one login method and answers each packet of the client with the
// next of its replies (a change of method, a request, garbage), then refuses the login.
FakeServer::Script scripted(const QByteArray &method, const QByteArrayList &replies)
{
    return [=](FakeServer &server, int client) {
        FakeServer::writePacket(client, FakeServer::greeting(method), 0);
        quint8 sequence = 0;
        for (const QByteArray &reply : replies) {
            if (server.readPacket(client, &sequence, 2000).isEmpty())
                return;
            FakeServer::writePacket(client, reply, sequence + 1);
        }
        if (!server.readPacket(client, &sequence, 2000).isEmpty())
            FakeServer::writePacket(client, QByteArray("\xff\x15\x04#28000Access denied"), sequence + 1);
    };
}

// A server that lets every login in and answers every statement by asking for a file of the
// client's (LOAD DATA LOCAL INFILE), as a server after the user's files would.
FakeServer::Script asksForAFile(const QByteArray &path)
{
    return [=](FakeServer &server, int client) {
        FakeServer::writePacket(client, FakeServer::greeting("mysql_native_password"), 0);
        quint8 sequence = 0;
        if (server.readPacket(client, &sequence).isEmpty())
            return;
        FakeServer::writePacket(client, FakeServer::okPacket(), sequence + 1);
        for (;;) {
            const QByteArray command = server.readPacket(client, &sequence, 2000);
            if (command.isEmpty() || command[0] == '\x01') // COM_QUIT
                return;
            FakeServer::writePacket(client, '\xfb' + path, sequence + 1);
            while (!server.readPacket(client, &sequence, 1000).isEmpty()) {
            } // the file, if the client sends it, and the empty packet that ends it
            FakeServer::writePacket(client, FakeServer::okPacket(), sequence + 1);
        }
    };
}

// The server's request to go on with another login method, with the data for it.
QByteArray switchTo(const QByteArray &method, const QByteArray &data = FakeServer::scramble() + '\0')
{
    return '\xfe' + method + '\0' + data;
}

// The PEM of a new RSA public key: the user's copy of some other server's key.
QByteArray otherPublicKey()
{
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), &EVP_PKEY_free);
    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_PUBKEY(bio.get(), key.get());
    char *data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, length);
}

QByteArray configFor(quint16 port, const QString &extra = QString())
{
    return QStringLiteral("[database]\nhost=127.0.0.1\nport=%1\npassword=%2\n%3\n")
        .arg(port)
        .arg(QString::fromUtf8(secret), extra)
        .toUtf8();
}

} // namespace

Q_DECLARE_METATYPE(Mysql8Server::Entry)

class tst_Login : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("NODEBANK_TEST_TLS"))
            QSKIP("NODEBANK_TEST_TLS names no certificates (run the tests through scripts/test)");
    }

    void anImpostorAskingForTheClearTextPasswordGetsNone_data()
    {
        QTest::addColumn<QString>("extra");
        QTest::newRow("default settings") << "";
        QTest::newRow("TLS required, not offered") << "ssl=required";
        QTest::newRow("identity checked, TLS not offered") << "ssl=verify_identity\nssl_ca=" + tls("ca.pem");
    }
    void anImpostorAskingForTheClearTextPasswordGetsNone()
    {
        QFETCH(QString, extra);
        FakeServer impostor;
        ScopedConfig config(QStringLiteral("[database]\nhost=127.0.0.1\nport=%1\npassword=%2\n%3\n")
                                .arg(impostor.port())
                                .arg(QString::fromUtf8(secret), extra)
                                .toUtf8());
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TDMDB module(nullptr);
        QCOMPARE(boxes.count(), 1);
        QVERIFY2(boxes.texts()[0].startsWith("[FireDAC][Phys][MySQL] "), qPrintable(boxes.texts()[0]));
        QVERIFY(!boxes.texts()[0].contains(secret));
        QVERIFY(!module.FDConnection->Connected());
        QCOMPARE(impostor.connections(), 1);
        QVERIFY2(!impostor.received().contains(secret), "the impostor received the password");
    }

    void anImpostorSpeakingMysql8GetsNothingItCanDecrypt_data()
    {
        QTest::addColumn<Mysql8Server::Entry>("entry");
        QTest::addColumn<QString>("extra");
        using E = Mysql8Server::Entry;
        QTest::newRow("caching_sha2 named in the greeting") << E::GreetingNamesCachingSha2 << "";
        QTest::newRow("switched to caching_sha2") << E::SwitchToCachingSha2 << "";
        QTest::newRow("switched to sha256") << E::SwitchToSha256 << "";
        QTest::newRow("switched to sha256, key file unset") << E::SwitchToSha256 << "server_public_key=";
    }
    void anImpostorSpeakingMysql8GetsNothingItCanDecrypt()
    {
        QFETCH(Mysql8Server::Entry, entry);
        QFETCH(QString, extra);
        Mysql8Server impostor(entry, secret);
        ScopedConfig config(configFor(impostor.port(), extra));
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TDMDB module(nullptr);
        QVERIFY(!module.FDConnection->Connected());
        QCOMPARE(boxes.count(), 1);
        const QString message = boxes.texts()[0];
        QVERIFY2(message.startsWith("[FireDAC][Phys][MySQL] "), qPrintable(message));
        for (const char *wayOut : {"ssl=verify_identity", "ssl_ca", "server_public_key=", "socket", "challenge-response"})
            QVERIFY2(message.contains(QLatin1String(wayOut)), qPrintable(message));
        QVERIFY(!message.contains(secret));
        QVERIFY2(!impostor.received().contains(secret), "the password went out in the clear");
        QVERIFY2(!impostor.recovered().contains(secret), "the impostor decrypted the password");
    }

    void anyLoginMethodAServerAsksForGetsNothingOfThePasswordAndAClearMessage_data()
    {
        QTest::addColumn<QByteArray>("greeting"); // the method the greeting names
        QTest::addColumn<QByteArrayList>("replies");
        QTest::addColumn<QString>("expected"); // a piece of the message
        const QByteArray native = "mysql_native_password";
        const QByteArray dialog = switchTo("dialog", "\x04Password: ");
        const QString waysOut = QStringLiteral("Ways out: ");
        QTest::newRow("PAM dialog in the greeting") << QByteArray("dialog") << QByteArrayList{} << waysOut;
        QTest::newRow("switch to the PAM dialog") << native << QByteArrayList{dialog} << waysOut;
        QTest::newRow("switch to the clear text") << native << QByteArrayList{switchTo("mysql_clear_password")}
                                                  << waysOut;
        QTest::newRow("old password in the greeting") << QByteArray("mysql_old_password") << QByteArrayList{}
                                                      << waysOut;
        QTest::newRow("switch to the old short scramble") << native << QByteArrayList{"\xfe"} << waysOut;
        QTest::newRow("unknown method in the greeting") << QByteArray("xyz") << QByteArrayList{} << waysOut;
        QTest::newRow("switch to an unknown method") << native << QByteArrayList{switchTo("xyz")} << waysOut;
        QTest::newRow("part of an allowed name in the greeting")
            << QByteArray("sha256_passwor") << QByteArrayList{} << "Access denied";
        QTest::newRow("switch to part of an allowed name")
            << native << QByteArrayList{switchTo("password")} << "password could not be loaded";
        QTest::newRow("switch to Kerberos, not installed")
            << native << QByteArrayList{switchTo("auth_gssapi_client", QByteArray("mysql/db@REALM\0krb5", 20))}
            << "auth_gssapi_client could not be loaded";
        QTest::newRow("caching_sha2 with a short scramble")
            << native << QByteArrayList{switchTo("caching_sha2_password", "abc")} << "malformed";
        QTest::newRow("sha256 without a scramble")
            << native << QByteArrayList{switchTo("sha256_password", "")} << "malformed";
        QTest::newRow("a change of method cut short")
            << native << QByteArrayList{"\xfe" "caching_sha2_password"} << "malformed";
        QTest::newRow("ed25519 with a short challenge")
            << native << QByteArrayList{switchTo("client_ed25519", "abc")} << "handshake";
        QTest::newRow("caching_sha2 answered with garbage")
            << QByteArray("caching_sha2_password") << QByteArrayList{"\x01\x05\x06"} << "unexpected";
        QTest::newRow("switch twice: caching_sha2, then the clear text")
            << native << QByteArrayList{switchTo("caching_sha2_password"), switchTo("mysql_clear_password")} << waysOut;
        QTest::newRow("switch twice: caching_sha2, then the PAM dialog")
            << native << QByteArrayList{switchTo("sha256_password"), dialog} << waysOut;
        QTest::newRow("switch twice to caching_sha2, then the full login")
            << native
            << QByteArrayList{switchTo("caching_sha2_password"), switchTo("caching_sha2_password"), "\x01\x04"}
            << waysOut;
    }
    void anyLoginMethodAServerAsksForGetsNothingOfThePasswordAndAClearMessage()
    {
        QFETCH(QByteArray, greeting);
        QFETCH(QByteArrayList, replies);
        QFETCH(QString, expected);
        FakeServer impostor(scripted(greeting, replies));
        ScopedConfig config(configFor(impostor.port()));
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TDMDB module(nullptr);
        QVERIFY(!module.FDConnection->Connected());
        QCOMPARE(boxes.count(), 1);
        const QString message = boxes.texts()[0];
        QVERIFY2(message.startsWith("[FireDAC][Phys][MySQL] ") && message.contains(expected), qPrintable(message));
        QVERIFY2(!message.contains("restricted_auth") && !message.contains("Unknown or undefined error"),
                 qPrintable(message));
        QVERIFY(!message.contains(secret));
        QVERIFY2(!impostor.received().contains(secret), "the impostor received the password");
    }

    // Who answers on a socket is whoever listens on its name: in /tmp whoever binds it first,
    // elsewhere whoever may rename a socket of theirs into the folder.
    void onASocketThePasswordGoesOnlyToTheServersAccount_data()
    {
        QTest::addColumn<QString>("listener");    // the account the answering process runs as
        QTest::addColumn<QString>("folderOwner"); // of the folder the socket is bound in
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<bool>("renamedIntoSticky"); // then moved into a folder like /tmp
        QTest::addColumn<QString>("setting");        // socket_owner=
        QTest::addColumn<bool>("passwordSent");
        const QString me = userName(::geteuid());
        QTest::newRow("the user's own server, in a folder like /tmp") << me << me << 01777 << false << "" << true;
        QTest::newRow("the user's own server, in its own folder") << me << me << 0755 << false << "" << true;
        QTest::newRow("the server's account by default") << "mysql" << "mysql" << 0755 << false << "" << true;
        QTest::newRow("the account socket_owner names") << "nobody" << "nobody" << 0755 << false << "nobody" << true;
        QTest::newRow("another user, in its own folder") << "nobody" << "nobody" << 0755 << false << "" << false;
        QTest::newRow("another user, in a folder like /tmp") << "nobody" << me << 01777 << false << "" << false;
        QTest::newRow("another user, renamed into a folder like /tmp")
            << "nobody" << "nobody" << 0755 << true << "" << false;
        QTest::newRow("the server's account, but socket_owner names another")
            << "mysql" << "mysql" << 0755 << false << "nobody" << false;
    }
    void onASocketThePasswordGoesOnlyToTheServersAccount()
    {
        QFETCH(QString, listener);
        QFETCH(QString, folderOwner);
        QFETCH(int, folderMode);
        QFETCH(bool, renamedIntoSticky);
        QFETCH(QString, setting);
        QFETCH(bool, passwordSent);
        const std::optional<uid_t> listenerId = userId(listener);
        const std::optional<uid_t> folderOwnerId = userId(folderOwner);
        if (!listenerId || !folderOwnerId)
            QSKIP("this system has no such account");
        if (::geteuid() != 0 && (*listenerId != ::geteuid() || *folderOwnerId != ::geteuid()))
            QSKIP("answering as another account needs root (the tests run as root in CI)");
        QTemporaryDir top; // searchable by the other account
        QVERIFY(::chmod(QFile::encodeName(top.path()).constData(), 0755) == 0);
        const QString bound = top.filePath("bound");
        const QString sticky = top.filePath("sticky");
        QVERIFY(QDir().mkdir(bound) && QDir().mkdir(sticky));
        QVERIFY(::chown(QFile::encodeName(bound).constData(), *folderOwnerId, gid_t(-1)) == 0);
        QVERIFY(::chmod(QFile::encodeName(bound).constData(), mode_t(folderMode)) == 0);
        QVERIFY(::chmod(QFile::encodeName(sticky).constData(), 01777) == 0);
        const QString socket = (renamedIntoSticky ? sticky : bound) + "/mysql.sock";
        // Whoever answers asks for the full login.
        FakeServer server(scripted("caching_sha2_password", {"\x01\x04"}), bound + "/mysql.sock", *listenerId);
        if (renamedIntoSticky)
            QVERIFY(::rename(QFile::encodeName(bound + "/mysql.sock").constData(),
                             QFile::encodeName(socket).constData()) == 0);
        ScopedConfig config(QStringLiteral("[database]\nsocket=%1\npassword=%2\n%3\n")
                                .arg(socket, QString::fromUtf8(secret),
                                     setting.isEmpty() ? QString() : "socket_owner=" + setting)
                                .toUtf8());
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TDMDB module(nullptr);
        QCOMPARE(boxes.count(), 1);
        QCOMPARE(server.received().contains(secret), passwordSent);
        if (!passwordSent) {
            const QString message = boxes.texts()[0];
            QVERIFY2(message.contains("runs as " + listener) && message.contains("socket_owner=") &&
                         message.contains("Ways out: "),
                     qPrintable(message));
        }
    }

    // The authorities to trust decide who gets the password. Whoever may swap a folder on the way
    // to ssl_ca may swap it between the program's check and the client library's reading of the
    // file during the handshake: here the swap happens as the impostor accepts the connection.
    void theAuthoritiesTheLibraryTrustsAreTheOnesChecked_data()
    {
        QTest::addColumn<QString>("aboveOwner"); // of a folder above the one holding ssl_ca
        QTest::addColumn<QString>("expected");
        const QString me = userName(::geteuid());
        QTest::newRow("every folder the user's or root's") << me << "TLS/SSL error";
        QTest::newRow("a folder above belongs to another user") << "nobody" << "lies under the folder";
    }
    void theAuthoritiesTheLibraryTrustsAreTheOnesChecked()
    {
        QFETCH(QString, aboveOwner);
        QFETCH(QString, expected);
        const std::optional<uid_t> owner = userId(aboveOwner);
        if (!owner)
            QSKIP("this system has no such account");
        if (*owner != ::geteuid() && ::geteuid() != 0)
            QSKIP("a folder of another account needs root (the tests run as root in CI)");
        QTemporaryDir top;
        const QString above = top.filePath("above");
        QVERIFY(QDir().mkpath(above + "/certs") && QDir().mkpath(above + "/swapped-in"));
        QVERIFY(::chown(QFile::encodeName(above).constData(), *owner, gid_t(-1)) == 0);
        QVERIFY(QFile::copy(tls("ca.pem"), above + "/certs/ca.pem"));
        QFile impostorsCa(above + "/swapped-in/ca.pem");
        QVERIFY(impostorsCa.open(QIODevice::WriteOnly) && impostorsCa.write(FakeServer::certificatePem()) > 0);
        impostorsCa.close();
        const auto swap = [above] {
            ::rename(QFile::encodeName(above + "/certs").constData(), QFile::encodeName(above + "/old").constData());
            ::rename(QFile::encodeName(above + "/swapped-in").constData(),
                     QFile::encodeName(above + "/certs").constData());
        };
        FakeServer impostor([&](FakeServer &server, int client) {
            swap();
            FakeServer::writePacket(client, FakeServer::greeting("caching_sha2_password", true), 0);
            quint8 sequence = 0;
            QByteArray packet = server.readPacket(client, &sequence);
            if (!FakeServer::isTlsRequest(packet) || !server.startTls(client) ||
                (packet = server.readPacket(client, &sequence)).isEmpty())
                return;
            FakeServer::writePacket(client, QByteArray("\x01\x04", 2), sequence + 1); // the full login, please
            server.readPacket(client, &sequence);
        });
        ScopedConfig config(configFor(impostor.port(), "ssl=verify_identity\nssl_ca=" + above + "/certs/ca.pem"));
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TDMDB module(nullptr);
        QVERIFY(!module.FDConnection->Connected());
        QCOMPARE(boxes.count(), 1);
        QVERIFY2(boxes.texts()[0].contains(expected), qPrintable(boxes.texts()[0]));
        QVERIFY2(!impostor.received().contains(secret), "the password went out inside the impostor's TLS");
    }

    void aServerGetsNoFileOfTheUsersWhateverItAsks()
    {
        QTemporaryDir dir;
        const QString privateFile = dir.filePath("private.key");
        QFile file(privateFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("-----BEGIN PRIVATE KEY-----\n" + secret + "\n-----END PRIVATE KEY-----\n");
        file.close();
        // Several logins: whether a session would send files must not be left to chance.
        for (int i = 0; i < 3; ++i) {
            FakeServer server(asksForAFile(QFile::encodeName(privateFile)));
            ScopedConfig config(configFor(server.port()));
            ModalAnswerer boxes(ModalAnswerer::pressOk());
            TDMDB module(nullptr);
            errorOf([&] { module.qGetKey->Open(); });
            QVERIFY2(!server.received().contains(secret), "the server read a file of the user's");
        }
    }

    void anImpostorWithTlsOfItsOwnGetsNothingItCanUse_data()
    {
        QTest::addColumn<Mysql8Server::Entry>("entry");
        QTest::addColumn<QString>("extra");
        QTest::addColumn<bool>("keyFile"); // server_public_key names the real server's key
        QTest::addColumn<QString>("expected");
        using E = Mysql8Server::Entry;
        QTest::newRow("TLS required, full caching_sha2 login") << E::GreetingNamesCachingSha2 << "ssl=required" << false
                                                               << "Ways out: ";
        QTest::newRow("TLS required, sha256") << E::SwitchToSha256 << "ssl=required" << false << "Ways out: ";
        QTest::newRow("TLS required, the real server's key named")
            << E::GreetingNamesCachingSha2 << "ssl=required" << true << "Access deni";
        QTest::newRow("identity checked") << E::GreetingNamesCachingSha2
                                          << "ssl=verify_identity\nssl_ca=" + tls("ca.pem") << false << "TLS/SSL error";
    }
    void anImpostorWithTlsOfItsOwnGetsNothingItCanUse()
    {
        QFETCH(Mysql8Server::Entry, entry);
        QFETCH(QString, extra);
        QFETCH(bool, keyFile);
        QFETCH(QString, expected);
        Mysql8Server impostor(entry, secret, false, true);
        QTemporaryDir dir;
        const QString keyPath = dir.filePath("server-key.pub");
        QFile file(keyPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(otherPublicKey());
        file.close();
        ScopedConfig config(configFor(impostor.port(), extra + (keyFile ? "\nserver_public_key=" + keyPath : "")));
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TDMDB module(nullptr);
        QVERIFY(!module.FDConnection->Connected());
        QCOMPARE(boxes.count(), 1);
        const QString message = boxes.texts()[0];
        QVERIFY2(message.startsWith("[FireDAC][Phys][MySQL] ") && message.contains(expected), qPrintable(message));
        QVERIFY2(!impostor.received().contains(secret), "the password went out inside the impostor's TLS");
        QVERIFY2(!impostor.recovered().contains(secret), "the impostor decrypted the password");
    }

    void theServersOwnKeyOrTheCachedScrambleLetsTheLoginIn_data()
    {
        QTest::addColumn<Mysql8Server::Entry>("entry");
        QTest::addColumn<bool>("cached");
        QTest::addColumn<bool>("keyFile");
        using E = Mysql8Server::Entry;
        QTest::newRow("caching_sha2, full login with the user's copy of the key") << E::SwitchToCachingSha2 << false << true;
        QTest::newRow("sha256 with the user's copy of the key") << E::SwitchToSha256 << false << true;
        QTest::newRow("caching_sha2, cached: a scramble, no key needed") << E::GreetingNamesCachingSha2 << true << false;
    }
    void theServersOwnKeyOrTheCachedScrambleLetsTheLoginIn()
    {
        QFETCH(Mysql8Server::Entry, entry);
        QFETCH(bool, cached);
        QFETCH(bool, keyFile);
        Mysql8Server server(entry, secret, cached);
        if (cached)
            QCOMPARE(server.libraryProof().size(), 32); // SHA-256 long: the library's method answered
        QTemporaryDir dir;
        const QString keyPath = dir.filePath("server-key.pub");
        QFile file(keyPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(server.publicPem());
        file.close();
        ScopedConfig config(configFor(server.port(), keyFile ? "server_public_key=" + keyPath : QString()));
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TDMDB module(nullptr);
        QCOMPARE(boxes.texts(), QStringList{});
        QVERIFY(module.FDConnection->Connected());
        QVERIFY(!server.received().contains(secret));
    }

    void aPasswordLongerThanTheKeyCanCarryIsRefusedNotCut()
    {
        // RSA-2048 with OAEP carries at most 214 bytes.
        const QByteArray longPassword(300, 'p');
        Mysql8Server server(Mysql8Server::Entry::SwitchToCachingSha2, longPassword);
        QTemporaryDir dir;
        const QString keyPath = dir.filePath("server-key.pub");
        QFile file(keyPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(server.publicPem());
        file.close();
        ScopedConfig config(QStringLiteral("[database]\nhost=127.0.0.1\nport=%1\npassword=%2\nserver_public_key=%3\n")
                                .arg(server.port())
                                .arg(QString::fromLatin1(longPassword), keyPath)
                                .toUtf8());
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TDMDB module(nullptr);
        QVERIFY(!module.FDConnection->Connected());
        QCOMPARE(boxes.count(), 1);
        QVERIFY2(boxes.texts()[0].contains("server_public_key") && boxes.texts()[0].contains("large enough"),
                 qPrintable(boxes.texts()[0]));
        QVERIFY(!server.received().contains(longPassword.left(40)));
        QCOMPARE(server.recovered(), QByteArrayList{});
    }

    void aKeyFileThatCannotBeUsedStopsTheLoginBeforeItStarts()
    {
        Mysql8Server impostor(Mysql8Server::Entry::SwitchToSha256, secret);
        ScopedConfig config(configFor(impostor.port(), "server_public_key=/nonexistent/server-key.pub"));
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TDMDB module(nullptr);
        QCOMPARE(boxes.count(), 1);
        QVERIFY2(boxes.texts()[0].contains("server_public_key") && boxes.texts()[0].contains("/nonexistent/server-key.pub"),
                 qPrintable(boxes.texts()[0]));
        QCOMPARE(impostor.received(), QByteArray()); // no asking the server for its key instead
    }

    void whenTlsIsRequiredAServerWithoutItGetsNoLogin_data()
    {
        QTest::addColumn<QString>("extra");
        QTest::newRow("required") << "ssl=required";
        QTest::newRow("identity checked") << "ssl=verify_identity\nssl_ca=" + tls("ca.pem");
    }
    void whenTlsIsRequiredAServerWithoutItGetsNoLogin()
    {
        QFETCH(QString, extra);
        FakeServer plain("mysql_native_password");
        ScopedConfig config(QStringLiteral("[database]\nhost=127.0.0.1\nport=%1\nuser=someone\npassword=x\n%2\n")
                                .arg(plain.port())
                                .arg(extra)
                                .toUtf8());
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TDMDB module(nullptr);
        QCOMPARE(boxes.count(), 1);
        QVERIFY2(boxes.texts()[0].startsWith("[FireDAC][Phys][MySQL] "), qPrintable(boxes.texts()[0]));
        // Decided on the login's own connection: one connection, and not a byte of a login on it.
        QCOMPARE(plain.connections(), 1);
        QCOMPARE(plain.received(), QByteArray());
    }

    void challengeResponseLoginsWorkOnEveryChannel_data()
    {
        QTest::addColumn<QString>("method"); // of the account, as the server names it
        QTest::addColumn<QString>("extra");
        for (const char *method : {"ed25519", "mysql_native_password"}) {
            QTest::addRow("%s, plain TCP", method) << method << "";
            QTest::addRow("%s, TLS required", method) << method << "ssl=required";
            QTest::addRow("%s, identity checked", method) << method << "ssl=verify_identity\nssl_ca=" + tls("ca.pem");
        }
    }
    void challengeResponseLoginsWorkOnEveryChannel()
    {
        QFETCH(QString, method);
        QFETCH(QString, extra);
        TestDb::exec("INSTALL PLUGIN IF NOT EXISTS ed25519 SONAME 'auth_ed25519'");
        TestDb::exec(QStringLiteral("CREATE OR REPLACE USER 'challenged'@'127.0.0.1' IDENTIFIED VIA %1 USING "
                                    "PASSWORD('%2')")
                         .arg(method, QString::fromUtf8(secret)));
        TestDb::exec("GRANT ALL ON nodebank.* TO 'challenged'@'127.0.0.1'");
        const SiteConfig site = SiteConfig::load();
        ScopedConfig config(QStringLiteral("[database]\nhost=127.0.0.1\nport=%1\nuser=challenged\npassword=%2\n%3\n")
                                .arg(site.port)
                                .arg(QString::fromUtf8(secret), extra)
                                .toUtf8());
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TDMDB module(nullptr);
        QCOMPARE(boxes.texts(), QStringList{});
        QVERIFY(module.FDConnection->Connected());
        QVERIFY(module.InsertNodeInDB(-1, 0, "signed in") > 0);
    }

    void tlsSettingsAreHonoured_data()
    {
        QTest::addColumn<QString>("extra");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("expectedError"); // "" when the login succeeds over TLS
        QTest::newRow("required") << "ssl=required"
                                  << "127.0.0.1"
                                  << "";
        QTest::newRow("identity of the server checked") << "ssl=verify_identity\nssl_ca=" + tls("ca.pem")
                                                        << "127.0.0.1"
                                                        << "";
        QTest::newRow("a certificate of another authority")
            << "ssl=verify_identity\nssl_ca=" + tls("other-ca.pem") << "127.0.0.1"
            << "[FireDAC][Phys][MySQL] ";
        QTest::newRow("a name the certificate does not give")
            << "ssl=verify_identity\nssl_ca=" + tls("ca.pem") << "127.1"
            << "[FireDAC][Phys][MySQL] ";
    }
    void tlsSettingsAreHonoured()
    {
        QFETCH(QString, extra);
        QFETCH(QString, host);
        QFETCH(QString, expectedError);
        ScopedConfig config(realServer(extra, host));
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TDMDB module(nullptr);
        if (expectedError.isEmpty()) {
            QCOMPARE(boxes.texts(), QStringList{});
            QVERIFY(!sessionCipher(module).isEmpty());
        } else {
            QCOMPARE(boxes.count(), 1);
            QVERIFY2(boxes.texts()[0].startsWith(expectedError), qPrintable(boxes.texts()[0]));
            QVERIFY(!module.FDConnection->Connected());
        }
    }
};

QTEST_MAIN(tst_Login)
#include "tst_login.moc"
