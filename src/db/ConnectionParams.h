#pragma once

#include "db/ServerList.h"

#include <QList>
#include <QString>

// Everything a connection needs to log in, typed: filled once from the site's configuration.
struct ConnectionParams {
    QString DataBase;
    QString Password;
    QString User_Name;
    unsigned int Port = 3306;        // as the site gave it; each of Server already carries its port
    QList<ServerAddress> Server;     // tried side by side; the earliest listed that is ready wins
    QString CharacterSet;
    QString DriverID;                // dropped when the whole set is replaced

    QString Socket;                  // a Unix socket, used instead of Server when set
    QString SocketOwner;             // the account a server on a socket may run as; empty: the default
    enum class Tls { Off, Required, VerifyIdentity } Ssl = Tls::Off;
    QString SslCa;
    QString SslCert;
    QString SslKey;
    QString ServerPublicKey;         // a PEM file with the server's RSA public key
    QString WhereToLook;             // a line for a failed login's message: where the settings are
};
