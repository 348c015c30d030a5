#pragma once

#include <QByteArray>
#include <QTemporaryDir>

// Points the program at a configuration file of the test's own for as long as it lives.
class ScopedConfig {
public:
    // Writes nodebank.conf with this content (mode 600) under a fresh XDG_CONFIG_HOME.
    // folderName, when given, is the template of that folder's name (ending in XXXXXX).
    explicit ScopedConfig(const QByteArray &content, const QString &folderName = QString());
    // The running server's settings with another host and port, e.g. a proxy in front of it.
    static QByteArray forServer(const QString &host, quint16 port);
    ~ScopedConfig();

    QString filePath() const;

private:
    QTemporaryDir m_dir;
    QByteArray m_saved;
    bool m_hadSaved;
};
