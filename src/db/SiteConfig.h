#pragma once

#include "db/ServerList.h"

#include <QString>
#include <QStringList>

// The site's connection settings, read from $XDG_CONFIG_HOME/nodebank/nodebank.conf.
//
// The format is our own and deliberately small: a "[database]" line, then "key=value" lines.
// A line whose first non-blank character is ";" or "#" is a comment. The value is everything
// after the first "=" up to the end of the line, with surrounding blanks removed: no quoting,
// no escapes, no comments after a value.
struct SiteConfig {
    QString host = QStringLiteral("127.0.0.1"); // one server, or several: "db1:3306,db2,db3", as written
    int port = 3306;                            // for servers listed without a port
    bool portGiven = false;                     // port= was written: "localhost" then means TCP
    QList<ServerAddress> servers;               // host, parsed, with the ports resolved; never empty
    QString user = QStringLiteral("root");
    QString password;
    QString socket; // a Unix socket, used instead of host and port when set
    // The account a server answering on a Unix socket may run as, besides root and the user;
    // empty: the system's "mysql" account.
    QString socketOwner;
    QString ssl;    // "", "required" or "verify_identity"
    QString sslCa;
    QString sslCert;
    QString sslKey;
    QString serverPublicKey; // a PEM file with the server's RSA public key
    // The folder of a private server of the user's own, which the program starts when it does
    // not run; its socket is the one used when socket= is not given.
    QString privateServer;
    QString readFrom;        // the file these settings were read from; empty: there is none

    // Where a failed login's message sends the user: the file read, or that there is none, and
    // the manual page.
    static QString whereToLook(const QString &readFrom);

    // The keys the [database] section takes; any other is refused.
    static QStringList keys();

    // The path of the configuration file, whether or not it exists.
    static QString filePath();

    // Writes a new file (mode 600, its folder made mode 700) for root of the private server in
    // folder, with its password. Throws Exception when it cannot.
    static void writePrivateServer(const QString &folder, const QString &password);

    // Reads the file; a missing file gives the defaults. Throws Exception with a message
    // naming the file (and the line) when it cannot be read, is malformed, exposes a password,
    // is not the user's own, can be changed by other users (itself or through its folder), or
    // is a symbolic link that leads nowhere.
    static SiteConfig load();
};
