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

// A file that passed its checks, held open. The client library is handed its /proc/self/fd
// name rather than the path: it then reads the very file that was checked, whatever becomes of
// the path in between (a folder swapped during the handshake).
class CheckedFile {
public:
    CheckedFile() = default;
    CheckedFile(QByteArray bytes, int fd);
    ~CheckedFile();
    CheckedFile(CheckedFile &&other) noexcept;
    CheckedFile &operator=(CheckedFile &&other) noexcept;

    bool isOpen() const { return m_fd >= 0; }
    const QByteArray &bytes() const { return m_bytes; }
    // The name under which the client library opens this file; empty when none was checked.
    QByteArray libraryPath() const;

private:
    QByteArray m_bytes;
    int m_fd = -1;
};

// Opens the file at path and checks that it holds what its kind needs; for ssl_ca and
// server_public_key, also that it belongs to the user or root, that its folder does too and
// that no one else may change either, and that every folder above it is root's or the user's
// and writable by its owner alone, or sticky (like /tmp) with the entry below it root's or the
// user's. Throws Exception naming the key and the file when the file is missing, is not a
// regular file, cannot be read or holds something else, or when others could change a file
// that decides whom to trust.
CheckedFile open(Kind kind, const QString &path);

// The same, keeping only the bytes that were checked (for ServerPublicKey, the key to hand to
// our own login methods).
QByteArray check(Kind kind, const QString &path);

} // namespace KeyFiles
