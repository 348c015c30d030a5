#include "ErrorOf.h"
#include "db/KeyFiles.h"
#include "db/UserName.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

Q_DECLARE_METATYPE(KeyFiles::Kind)

// The files a login may be given besides the configuration, checked before they are used.
class tst_KeyFiles : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    QString file(const QString &name) const { return m_dir.filePath(name); }

    void openssl(const QStringList &arguments) const
    {
        QProcess process;
        process.setWorkingDirectory(m_dir.path());
        process.start(QStringLiteral("openssl"), arguments);
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            qFatal("openssl %s failed: %s", qPrintable(arguments.join(u' ')),
                   process.readAllStandardError().constData());
    }

    void write(const QString &name, const QByteArray &bytes) const
    {
        QFile out(file(name));
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(out.fileName()));
    }

    QByteArray read(const QString &name) const
    {
        QFile in(file(name));
        if (!in.open(QIODevice::ReadOnly))
            qFatal("cannot read %s", qPrintable(in.fileName()));
        return in.readAll();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // A self-signed certificate with its key; the key's public half; the key under a
        // passphrase; a key pair that is not RSA.
        openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=nodebank test",
                 "-keyout", "key.pem", "-out", "cert.pem"});
        openssl({"pkey", "-in", "key.pem", "-pubout", "-out", "public.pem"});
        openssl({"pkey", "-in", "key.pem", "-aes256", "-passout", "pass:secret", "-out", "locked-key.pem"});
        openssl({"genpkey", "-algorithm", "ed25519", "-out", "ed25519-key.pem"});
        openssl({"pkey", "-in", "ed25519-key.pem", "-pubout", "-out", "ed25519-public.pem"});
        openssl({"x509", "-in", "cert.pem", "-outform", "DER", "-out", "cert.der"});

        const QByteArray cert = read("cert.pem");
        write("bundle.pem", "a bundle of two\n" + cert + cert);
        // A good certificate, then one whose body is cut short.
        write("damaged.pem", cert + cert.left(cert.size() / 2) + "\n-----END CERTIFICATE-----\n");
        write("empty.pem", "");
        write("text.pem", "not a certificate\n");
        QVERIFY(QDir(m_dir.path()).mkdir("folder.pem"));
    }

    void filesThatHoldTheRightThingAreTaken_data()
    {
        QTest::addColumn<KeyFiles::Kind>("kind");
        QTest::addColumn<QString>("name");
        QTest::newRow("ssl_ca: one certificate") << KeyFiles::Kind::SslCa << "cert.pem";
        QTest::newRow("ssl_ca: a bundle") << KeyFiles::Kind::SslCa << "bundle.pem";
        QTest::newRow("ssl_cert") << KeyFiles::Kind::SslCert << "cert.pem";
        QTest::newRow("ssl_key") << KeyFiles::Kind::SslKey << "key.pem";
        QTest::newRow("ssl_key: not RSA") << KeyFiles::Kind::SslKey << "ed25519-key.pem";
        QTest::newRow("server_public_key") << KeyFiles::Kind::ServerPublicKey << "public.pem";
    }
    void filesThatHoldTheRightThingAreTaken()
    {
        QFETCH(KeyFiles::Kind, kind);
        QFETCH(QString, name);
        QByteArray bytes;
        const QString error = errorOf([&] { bytes = KeyFiles::check(kind, file(name)); });
        QCOMPARE(error, QString());
        QCOMPARE(bytes, read(name)); // what was checked is what the caller gets
    }

    void filesThatDoNotAreRefusedByKeyAndName_data()
    {
        QTest::addColumn<KeyFiles::Kind>("kind");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        using enum KeyFiles::Kind;
        QTest::newRow("missing") << SslCa << "missing.pem" << "does not exist";
        QTest::newRow("a folder") << SslCert << "folder.pem" << "is not a file";
        QTest::newRow("ssl_ca: empty") << SslCa << "empty.pem" << "holds no certificate";
        QTest::newRow("ssl_ca: text") << SslCa << "text.pem" << "holds no certificate";
        QTest::newRow("ssl_ca: a key") << SslCa << "key.pem" << "holds no certificate";
        QTest::newRow("ssl_ca: DER, not PEM") << SslCa << "cert.der" << "holds no certificate";
        QTest::newRow("ssl_ca: a damaged certificate") << SslCa << "damaged.pem" << "damaged certificate";
        QTest::newRow("ssl_cert: a key") << SslCert << "key.pem" << "holds no certificate";
        QTest::newRow("ssl_key: a certificate") << SslKey << "cert.pem" << "holds no private key";
        QTest::newRow("ssl_key: a public key") << SslKey << "public.pem" << "holds no private key";
        QTest::newRow("ssl_key: under a passphrase") << SslKey << "locked-key.pem" << "passphrase";
        QTest::newRow("server_public_key: a certificate") << ServerPublicKey << "cert.pem" << "holds no public key";
        QTest::newRow("server_public_key: the private key") << ServerPublicKey << "key.pem" << "holds no public key";
        QTest::newRow("server_public_key: not RSA")
            << ServerPublicKey << "ed25519-public.pem" << "not an RSA key";
        QTest::newRow("server_public_key: empty") << ServerPublicKey << "empty.pem" << "holds no public key";
    }
    void filesThatDoNotAreRefusedByKeyAndName()
    {
        QFETCH(KeyFiles::Kind, kind);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        const QString error = errorOf([&] { KeyFiles::check(kind, file(name)); });
        QVERIFY2(error.contains(KeyFiles::keyName(kind)), qPrintable(error));
        QVERIFY2(error.contains(file(name)), qPrintable(error));
        QVERIFY2(error.contains(expected), qPrintable(error));
    }

    // Whoever may change the authorities to trust or the server's key could make the program
    // trust a server of theirs: those two files must be as safe as the configuration.
    void trustedFilesOthersCanChangeAreRefused_data()
    {
        QTest::addColumn<KeyFiles::Kind>("kind");
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("fileMode");
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<QString>("expected"); // "" when the file is taken
        using enum KeyFiles::Kind;
        QTest::newRow("ssl_ca, the user's own") << SslCa << "cert.pem" << 0644 << 0755 << "";
        QTest::newRow("ssl_ca writable by the group")
            << SslCa << "cert.pem" << 0664 << 0755 << "can be changed by other users";
        QTest::newRow("ssl_ca in a folder others may write")
            << SslCa << "cert.pem" << 0644 << 01777 << "its folder";
        QTest::newRow("server_public_key writable by anyone")
            << ServerPublicKey << "public.pem" << 0666 << 0700 << "can be changed by other users";
        QTest::newRow("server_public_key in a folder the group may write")
            << ServerPublicKey << "public.pem" << 0600 << 0775 << "its folder";
        QTest::newRow("ssl_cert writable by the group: it chooses no server")
            << SslCert << "cert.pem" << 0664 << 0775 << "";
    }
    void trustedFilesOthersCanChangeAreRefused()
    {
        QFETCH(KeyFiles::Kind, kind);
        QFETCH(QString, source);
        QFETCH(int, fileMode);
        QFETCH(int, folderMode);
        QFETCH(QString, expected);
        QTemporaryDir folder;
        const QString path = folder.filePath(source);
        QVERIFY(QFile::copy(file(source), path));
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(fileMode)) == 0);
        QVERIFY(::chmod(QFile::encodeName(folder.path()).constData(), mode_t(folderMode)) == 0);
        const QString error = errorOf([&] { KeyFiles::check(kind, path); });
        if (expected.isEmpty()) {
            QCOMPARE(error, QString());
        } else {
            QVERIFY2(error.contains(KeyFiles::keyName(kind)) && error.contains(path) && error.contains(expected) &&
                         error.contains("chmod"),
                     qPrintable(error));
        }
    }

    // Whoever may swap a folder above the file may put a file of theirs in its place, as ssh
    // asks of the folders above its files. Laid out as top/a/b/c/ca.pem, c the user's own.
    void trustedFilesUnderFoldersOthersCanChangeAreRefused_data()
    {
        QTest::addColumn<QString>("aOwner");
        QTest::addColumn<int>("aMode");
        QTest::addColumn<QString>("bOwner");
        QTest::addColumn<bool>("viaLink"); // the path goes through a link of b's owner in a
        QTest::addColumn<bool>("taken");
        const QString me = userName(::geteuid());
        QTest::newRow("every folder the user's") << me << 0755 << me << false << true;
        QTest::newRow("a folder above belongs to another user") << "nobody" << 0755 << me << false << false;
        QTest::newRow("a folder above others may write") << me << 0777 << me << false << false;
        QTest::newRow("a sticky folder above, like /tmp, the entry the user's") << me << 01777 << me << false << true;
        QTest::newRow("a sticky folder above, the entry another user's")
            << me << 01777 << "nobody" << false << false;
        QTest::newRow("a link of another user's in a sticky folder, to a safe place")
            << me << 01777 << "nobody" << true << false;
    }
    void trustedFilesUnderFoldersOthersCanChangeAreRefused()
    {
        QFETCH(QString, aOwner);
        QFETCH(int, aMode);
        QFETCH(QString, bOwner);
        QFETCH(bool, viaLink);
        QFETCH(bool, taken);
        const std::optional<uid_t> aId = userId(aOwner);
        const std::optional<uid_t> bId = userId(bOwner);
        if (!aId || !bId)
            QSKIP("this system has no such account");
        if (::geteuid() != 0 && (*aId != ::geteuid() || *bId != ::geteuid()))
            QSKIP("folders of another account need root (the tests run as root in CI)");
        QTemporaryDir top;
        const QString a = top.filePath("a");
        const QString safe = top.filePath("safe"); // where the link leads: the user's own
        QVERIFY(QDir().mkpath(a) && QDir().mkpath(safe + "/c"));
        QString b = a + "/b";
        if (viaLink) {
            QVERIFY(QFile::link(safe, b));
            QVERIFY(::lchown(QFile::encodeName(b).constData(), *bId, gid_t(-1)) == 0);
        } else {
            QVERIFY(QDir().mkpath(b + "/c"));
            QVERIFY(::chown(QFile::encodeName(b).constData(), *bId, gid_t(-1)) == 0);
        }
        QVERIFY(::chown(QFile::encodeName(a).constData(), *aId, gid_t(-1)) == 0);
        QVERIFY(::chmod(QFile::encodeName(a).constData(), mode_t(aMode)) == 0);
        const QString path = b + "/c/cert.pem";
        QVERIFY(QFile::copy(file("cert.pem"), path));
        const QString error = errorOf([&] { KeyFiles::check(KeyFiles::Kind::SslCa, path); });
        if (taken)
            QCOMPARE(error, QString());
        else
            QVERIFY2(error.contains("ssl_ca") && error.contains(path) && error.contains("lies under the folder " + a),
                     qPrintable(error));
    }

    // ".." right after a link leaves the link's target, for a place its owner chose: the link on
    // the path as written is looked at, not only the path with it cleaned away, which names
    // another file of the user's.
    void aLinkOfAnotherUserLeftByDotDotIsStillLookedAt()
    {
        const std::optional<uid_t> other = userId("nobody");
        if (!other || ::geteuid() != 0)
            QSKIP("a link of another account needs root (the tests run as root in CI)");
        QTemporaryDir top;
        const QString sticky = top.filePath("sticky"); // like /tmp
        const QString chosen = top.filePath("chosen"); // where the link's owner sends the path
        QVERIFY(QDir().mkpath(sticky + "/c") && QDir().mkpath(chosen + "/x") && QDir().mkpath(chosen + "/c"));
        QVERIFY(::chmod(QFile::encodeName(sticky).constData(), 01777) == 0);
        QVERIFY(QFile::copy(file("cert.pem"), sticky + "/c/cert.pem"));
        QVERIFY(QFile::copy(file("bundle.pem"), chosen + "/c/cert.pem"));
        const QString link = sticky + "/link";
        QVERIFY(QFile::link(chosen + "/x", link));
        QVERIFY(::lchown(QFile::encodeName(link).constData(), *other, gid_t(-1)) == 0);
        const QString path = link + "/../c/cert.pem";
        const QString error = errorOf([&] { KeyFiles::check(KeyFiles::Kind::SslCa, path); });
        QVERIFY2(error.contains("lies under the folder " + sticky), qPrintable(error));
    }

    // The client library reads the file through the name it is handed, which leads to the file
    // that was checked even when the path has changed since.
    void theLibraryIsHandedTheFileThatWasChecked()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath("ca.pem");
        QVERIFY(QFile::copy(file("cert.pem"), path));
        const KeyFiles::CheckedFile checked = KeyFiles::open(KeyFiles::Kind::SslCa, path);
        QVERIFY(QFile::remove(path));
        QVERIFY(QFile::copy(file("bundle.pem"), path));
        QFile handed(QFile::decodeName(checked.libraryPath()));
        QVERIFY(handed.open(QIODevice::ReadOnly));
        QCOMPARE(handed.readAll(), read("cert.pem"));
        QCOMPARE(checked.bytes(), read("cert.pem"));
    }

    // The files the test server's TLS runs on, made by scripts/lib.sh.
    void theTestServersFilesAreTaken()
    {
        const QDir tls(qEnvironmentVariable("NODEBANK_TEST_TLS"));
        if (!qEnvironmentVariableIsSet("NODEBANK_TEST_TLS"))
            QSKIP("runs under scripts/test, which makes the server's certificates");
        QCOMPARE(errorOf([&] { KeyFiles::check(KeyFiles::Kind::SslCa, tls.filePath("ca.pem")); }), QString());
        QCOMPARE(errorOf([&] { KeyFiles::check(KeyFiles::Kind::SslCert, tls.filePath("server.pem")); }), QString());
        QCOMPARE(errorOf([&] { KeyFiles::check(KeyFiles::Kind::SslKey, tls.filePath("server-key.pem")); }), QString());
    }

    void keyNamesAreTheConfigurationKeys()
    {
        QCOMPARE(KeyFiles::keyName(KeyFiles::Kind::SslCa), "ssl_ca");
        QCOMPARE(KeyFiles::keyName(KeyFiles::Kind::SslCert), "ssl_cert");
        QCOMPARE(KeyFiles::keyName(KeyFiles::Kind::SslKey), "ssl_key");
        QCOMPARE(KeyFiles::keyName(KeyFiles::Kind::ServerPublicKey), "server_public_key");
    }
};

QTEST_GUILESS_MAIN(tst_KeyFiles)
#include "tst_keyfiles.moc"
