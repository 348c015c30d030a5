#include "ScopedConfig.h"
#include "db/Exception.h"
#include "db/SiteConfig.h"

#include <QFile>
#include <QTest>

class tst_SiteConfig : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void missingFileGivesDefaults()
    {
        ScopedConfig config("");
        QFile::remove(config.filePath());
        const SiteConfig settings = SiteConfig::load();
        QCOMPARE(settings.host, "127.0.0.1");
        QCOMPARE(settings.port, 3306);
        QCOMPARE(settings.user, "root");
        QCOMPARE(settings.password, "");
    }

    void readsEverySetting()
    {
        // The documented sample, with its trailing comments.
        ScopedConfig config(
            "[database]\nhost=db.example      ; default 127.0.0.1\nport=3307           ; default 3306\n"
            "user=alice\npassword=\"s3cr;t=x\"\n");
        const SiteConfig settings = SiteConfig::load();
        QCOMPARE(settings.host, "db.example");
        QCOMPARE(settings.port, 3307);
        QCOMPARE(settings.user, "alice");
        QCOMPARE(settings.password, "s3cr;t=x");
    }

    void badFilesAreRefusedWithTheirName_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("permissions");
        QTest::addColumn<QString>("expected");

        const int owner = int(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QTest::newRow("a password that others can read")
            << QByteArray("[database]\npassword=hunter2\n") << (owner | int(QFileDevice::ReadOther))
            << "chmod 600";
        QTest::newRow("a password that the group can read")
            << QByteArray("[database]\npassword=hunter2\n") << (owner | int(QFileDevice::ReadGroup))
            << "chmod 600";
        QTest::newRow("a port that is no number")
            << QByteArray("[database]\nport=abc\n") << owner << "\"abc\"";
        QTest::newRow("a port out of range")
            << QByteArray("[database]\nport=70000\n") << owner << "\"70000\"";
        QTest::newRow("a file that cannot be read") << QByteArray("[database]\n") << 0 << "Cannot read";
    }
    void badFilesAreRefusedWithTheirName()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, permissions);
        QFETCH(QString, expected);
        if (permissions == 0 && geteuid() == 0)
            QSKIP("root reads every file");
        ScopedConfig config(content);
        QFile::setPermissions(config.filePath(), QFileDevice::Permissions(permissions));
        try {
            SiteConfig::load();
            QFAIL("the file was accepted");
        } catch (const Exception &e) {
            QVERIFY2(e.Message().contains(config.filePath()), qPrintable(e.Message()));
            QVERIFY2(e.Message().contains(expected), qPrintable(e.Message()));
            QVERIFY2(!e.Message().contains("hunter2"), "the password is shown");
        }
    }

    void aReadableFileWithoutPasswordIsFine()
    {
        ScopedConfig config("[database]\nhost=h\n");
        QFile::setPermissions(config.filePath(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
        QCOMPARE(SiteConfig::load().host, "h");
    }
};

QTEST_GUILESS_MAIN(tst_SiteConfig)
#include "tst_siteconfig.moc"
