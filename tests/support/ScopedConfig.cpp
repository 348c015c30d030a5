/*
 * Points XDG_CONFIG_HOME at a temporary folder with the given configuration file while the object
 * lives, then puts the old value back. The variable belongs to the whole process, so overlapping
 * objects must end in reverse order.
 */
#include "ScopedConfig.h"

#include "db/SiteConfig.h"

#include <QDir>
#include <QFile>

ScopedConfig::ScopedConfig(const QByteArray &content, const QString &folderName)
    : m_dir(folderName.isEmpty() ? QTemporaryDir() : QTemporaryDir(QDir::temp().filePath(folderName))),
      m_saved(qgetenv("XDG_CONFIG_HOME")), m_hadSaved(qEnvironmentVariableIsSet("XDG_CONFIG_HOME"))
{
    QDir(m_dir.path()).mkpath(QStringLiteral("nodebank"));
    QFile file(filePath());
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(filePath()));
    file.write(content);
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.path()));
}

QByteArray ScopedConfig::forServer(const QString &host, quint16 port)
{
    const SiteConfig config = SiteConfig::load();
    // User and password go in by one arg() call, so a "%4" inside the user name is not filled in.
    return QStringLiteral("[database]\nhost=%1\nport=%2\nuser=%3\npassword=%4\n")
        .arg(host)
        .arg(port)
        .arg(config.user, config.password)
        .toUtf8();
}

ScopedConfig::~ScopedConfig()
{
    // qgetenv gives an empty value for an unset variable too, so the flag tells the two apart.
    if (m_hadSaved)
        qputenv("XDG_CONFIG_HOME", m_saved);
    else
        qunsetenv("XDG_CONFIG_HOME");
}

QString ScopedConfig::filePath() const
{
    return m_dir.filePath(QStringLiteral("nodebank/nodebank.conf"));
}
