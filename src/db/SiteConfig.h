#pragma once

#include <QString>

// The site's connection settings, read from $XDG_CONFIG_HOME/nodebank/nodebank.conf.
struct SiteConfig {
    QString host = QStringLiteral("127.0.0.1");
    int port = 3306;
    QString user = QStringLiteral("root");
    QString password;

    // The path of the configuration file, whether or not it exists.
    static QString filePath();

    // Reads the file; a missing file gives the defaults. Throws Exception with a message
    // naming the file when it cannot be read, is malformed, or exposes a password.
    static SiteConfig load();
};
