#include "LoginDeadline.h"
#include "ModalAnswerer.h"
#include "ScopedConfig.h"
#include "db/ServerLogin.h"
#include "db/SiteConfig.h"
#include "uDMDB.h"

#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

// A name server that takes every question and never answers, as an unreachable one does.
// Installed for this process alone: a private mount namespace with its own resolv.conf, which
// has the resolver wait for it as long as it ever does (30 s a try, 5 tries): minutes, far past
// the login's deadline, so that only the deadline ends a login that waits for it.

class tst_SlowDns : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            QSKIP("needs root and mount namespaces to give this process a name server of its own");
        m_sink = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(53);
        inet_pton(AF_INET, "127.38.27.1", &address.sin_addr);
        QVERIFY(bind(m_sink, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
        const QString conf = m_dir.filePath("resolv.conf");
        QFile file(conf);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("nameserver 127.38.27.1\noptions timeout:30 attempts:5\n");
        file.close();
        QVERIFY(mount(QFile::encodeName(conf).constData(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0);
    }
    void cleanupTestCase()
    {
        if (m_sink >= 0)
            close(m_sink);
    }

    void aNameThatCannotBeLookedUpIsReportedWithinTheConnectTimeout()
    {
        ScopedConfig config("[database]\nhost=db.nodebank.example\n");
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        QElapsedTimer timer;
        timer.start();
        TDMDB module(nullptr);
        const qint64 ms = timer.elapsed();
        QCOMPARE(boxes.count(), 1);
        QVERIFY2(boxes.texts()[0].startsWith("[FireDAC][Phys][MySQL] Unknown server host 'db.nodebank.example'"),
                 qPrintable(boxes.texts()[0]));
        qInfo("the login gave up after %lld ms", ms);
        // The resolver alone would take minutes here: the deadline ended the look-up.
        QVERIFY2(ms < hangBoundMs, qPrintable(QString::number(ms)));
    }

    // Last: no login starts after this. A certificate checked against the name needs the name,
    // but the attempt that waits for the name server must not do so inside the client library:
    // a winner is chosen meanwhile, and the end of the program, which waits for every attempt
    // inside the library, would wait for the name server too.
    void anAttemptWaitingForTheNameServerDoesNotHoldUpTheEnd()
    {
        const SiteConfig site = SiteConfig::load();
        ScopedConfig config(QStringLiteral("[database]\nhost=db.nodebank.example,127.0.0.1:%1\nuser=%2\npassword=%3\n"
                                           "ssl=verify_identity\nssl_ca=%4/ca.pem\n")
                                .arg(QString::number(site.port), site.user, site.password,
                                     qEnvironmentVariable("NODEBANK_TEST_TLS"))
                                .toUtf8());
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        {
            TDMDB module(nullptr);
            QCOMPARE(boxes.texts(), QStringList{});
            QVERIFY(module.FDConnection->Connected());
        }
        std::atomic<bool> stopped{false};
        std::thread end([&] {
            ServerLogin::stopAttempts();
            stopped = true;
        });
        const auto joined = qScopeGuard([&] { end.join(); });
        // The resolver would go on for minutes.
        QTRY_VERIFY_WITH_TIMEOUT(stopped.load(), hangBoundMs);
    }

private:
    QTemporaryDir m_dir;
    int m_sink = -1;
};

QTEST_MAIN(tst_SlowDns)
#include "tst_slowdns.moc"
