#include "ErrorOf.h"
#include "FakeServer.h"
#include "ModalAnswerer.h"
#include "ScopedConfig.h"
#include "db/SiteConfig.h"
#include "uDMDB.h"

#include <QTest>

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

} // namespace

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
        QVERIFY(plain.connections() >= 1);
        QVERIFY2(!plain.received().contains("someone"), "a login went out unencrypted");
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
