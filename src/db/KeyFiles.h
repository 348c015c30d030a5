#pragma once

#include <QByteArray>
#include <QString>

// The TLS and key files a login may be given. The client library reports a file it cannot use
// only vaguely, if at all (a server public key it cannot parse just fails the login), so they
// are checked before a login, with a message that names the configuration key and the file.
namespace KeyFiles {

enum class Kind {
    SslCa,           // ssl_ca: the certificate authorities to trust, one or more PEM certificates
    SslCert,         // ssl_cert: the client's certificate (and its chain), PEM
    SslKey,          // ssl_key: the client's private key, PEM, not under a passphrase
    ServerPublicKey, // server_public_key: the server's RSA public key, PEM ("BEGIN PUBLIC KEY")
};

// The configuration key that names a file of this kind: "ssl_ca", "ssl_cert", "ssl_key",
// "server_public_key".
QString keyName(Kind kind);

// Reads the file at path and checks that it holds what its kind needs; for ssl_ca and
// server_public_key, also that it and its folder belong to the user or root and that no one
// else may change them. Returns the bytes that were checked (for ServerPublicKey, the key to
// hand to the client library). Throws Exception naming the key and the file when the file is
// missing, is not a regular file, cannot be read or holds something else, or when others could
// change a file that decides whom to trust.
QByteArray check(Kind kind, const QString &path);

} // namespace KeyFiles
