#include "db/SiteConfig.h"

#include "db/Exception.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

QString SiteConfig::filePath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("nodebank/nodebank.conf"));
}

SiteConfig SiteConfig::load()
{
    SiteConfig config;
    const QString path = filePath();
    const QFileInfo info(path);
    if (!info.exists())
        return config;

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(
            QStringLiteral("Cannot read the configuration file %1: %2").arg(path, file.errorString()));
    file.close();

    QSettings settings(path, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError)
        throw Exception(QStringLiteral("The configuration file %1 is not a valid INI file; "
                                       "expected a [database] section with host, port, user "
                                       "and password")
                            .arg(path));

    settings.beginGroup(QStringLiteral("database"));
    config.host = settings.value(QStringLiteral("host"), config.host).toString().trimmed();
    config.user = settings.value(QStringLiteral("user"), config.user).toString().trimmed();
    config.password = settings.value(QStringLiteral("password")).toString();

    const QString portText =
        settings.value(QStringLiteral("port"), QString::number(config.port)).toString().trimmed();
    bool ok = false;
    const int port = portText.toInt(&ok);
    if (!ok || port < 1 || port > 65535)
        throw Exception(QStringLiteral("The configuration file %1 gives the port \"%2\"; "
                                       "it must be a number from 1 to 65535")
                            .arg(path, portText));
    config.port = port;
    if (config.host.isEmpty())
        config.host = SiteConfig().host;

    // Like other clients' password files: a password others can read is no secret.
    const auto exposed = QFileDevice::ReadGroup | QFileDevice::ReadOther;
    if (!config.password.isEmpty() && (info.permissions() & exposed))
        throw Exception(QStringLiteral("The configuration file %1 holds a password and can be "
                                       "read by other users; restrict it with: chmod 600 %1")
                            .arg(path));
    return config;
}
