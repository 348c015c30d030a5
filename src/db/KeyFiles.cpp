#include "db/KeyFiles.h"

#include "core/Exception.h"
#include "db/UserName.h"

#include <QFile>
#include <QFileInfo>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace KeyFiles {

namespace {

// Key files are a few kilobytes; a bundle of authorities perhaps a few hundred.
constexpr qint64 maxFileSize = 4 * 1024 * 1024;

using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;
using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// OpenSSL's reason for the last failure, and an empty error queue for whoever comes next.
QString lastReason()
{
    const unsigned long code = ERR_peek_last_error();
    const char *reason = ERR_reason_error_string(code);
    ERR_clear_error();
    return reason ? QString::fromUtf8(reason) : QStringLiteral("unknown error");
}

// Whether the queue's last error is the end of the PEM blocks rather than a damaged one.
bool atEndOfPem()
{
    const unsigned long code = ERR_peek_last_error();
    return ERR_GET_LIB(code) == ERR_LIB_PEM && ERR_GET_REASON(code) == PEM_R_NO_START_LINE;
}

class Checker {
public:
    Checker(Kind kind, QString path) : m_kind(kind), m_key(keyName(kind)), m_path(std::move(path)) {}

    // The authorities to trust and the server's key decide who gets the password: whoever may
    // change them could make the program trust a server of theirs, as with the configuration.
    bool decidesWhomToTrust() const { return m_kind == Kind::SslCa || m_kind == Kind::ServerPublicKey; }

    // The opened file, and the folder of the file it is after every link, must be the user's or
    // root's and writable by their owner alone.
    void checkSafe(int fd) const
    {
        struct stat info {};
        if (::fstat(fd, &info) != 0)
            throw Exception(QStringLiteral("Cannot read the %1 file %2: %3").arg(m_key, m_path, qt_error_string(errno)));
        if (info.st_uid != ::geteuid() && info.st_uid != 0)
            fail(QStringLiteral("belongs to another user (%1), who could make the program trust a server of theirs; "
                                "make it yours with: chown %2 %3")
                     .arg(userName(info.st_uid), userName(::geteuid()), m_path));
        if (info.st_mode & (S_IWGRP | S_IWOTH))
            fail(QStringLiteral("can be changed by other users, who could make the program trust a server of "
                                "theirs; restrict it with: chmod go-w %1")
                     .arg(m_path));
        const QString folder = QFileInfo(QFileInfo(m_path).canonicalFilePath()).path();
        struct stat folderInfo {};
        if (::stat(QFile::encodeName(folder).constData(), &folderInfo) != 0)
            throw Exception(QStringLiteral("Cannot read the folder of the %1 file %2: %3")
                                .arg(m_key, m_path, qt_error_string(errno)));
        if ((folderInfo.st_uid != ::geteuid() && folderInfo.st_uid != 0) || (folderInfo.st_mode & (S_IWGRP | S_IWOTH)))
            fail(QStringLiteral("lies in a folder that other users can change, who could put a file of theirs in "
                                "its place: its folder %1 must be yours or root's, restricted with: chmod go-w %1")
                     .arg(folder));
    }

    [[noreturn]] void fail(const QString &why) const
    {
        throw Exception(QStringLiteral("The %1 file %2 %3").arg(m_key, m_path, why));
    }

    QByteArray read() const
    {
        if (m_path.isEmpty())
            throw Exception(QStringLiteral("%1 names no file").arg(m_key));
        const QFileInfo info(m_path);
        if (!info.exists())
            fail(QStringLiteral("does not exist"));
        if (!info.isFile())
            fail(QStringLiteral("is not a file"));
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly))
            throw Exception(QStringLiteral("Cannot read the %1 file %2: %3").arg(m_key, m_path, file.errorString()));
        if (decidesWhomToTrust())
            checkSafe(file.handle());
        const QByteArray bytes = file.read(maxFileSize + 1);
        if (file.error() != QFileDevice::NoError)
            throw Exception(QStringLiteral("Cannot read the %1 file %2: %3").arg(m_key, m_path, file.errorString()));
        if (bytes.size() > maxFileSize)
            fail(QStringLiteral("is too large for a key or certificate file"));
        return bytes;
    }

    // One or more certificates, and nothing damaged after them: the library reads them all.
    void certificates(const QByteArray &bytes) const
    {
        const Bio bio = open(bytes);
        ERR_clear_error();
        int count = 0;
        while (const Certificate certificate{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free})
            ++count;
        if (!atEndOfPem() && count > 0)
            fail(QStringLiteral("holds a damaged certificate after %1 good one(s): %2").arg(count).arg(lastReason()));
        ERR_clear_error();
        if (count == 0)
            fail(QStringLiteral("holds no certificate in PEM form (\"-----BEGIN CERTIFICATE-----\")"));
    }

    void privateKey(const QByteArray &bytes) const
    {
        const Bio bio = open(bytes);
        // Asked for a passphrase: the key is encrypted. There is none to give.
        bool asked = false;
        const auto noPassphrase = [](char *, int, int, void *asked) {
            *static_cast<bool *>(asked) = true;
            return -1;
        };
        const Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, &asked), &EVP_PKEY_free);
        ERR_clear_error();
        if (asked)
            fail(QStringLiteral("holds a private key under a passphrase, which the program cannot give; "
                                "write the key without one: openssl pkey -in %1 -out NEW-FILE")
                     .arg(m_path));
        if (!key)
            fail(QStringLiteral("holds no private key in PEM form (\"-----BEGIN PRIVATE KEY-----\")"));
    }

    void rsaPublicKey(const QByteArray &bytes) const
    {
        const Bio bio = open(bytes);
        const Key key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
        ERR_clear_error();
        if (!key)
            fail(QStringLiteral("holds no public key in PEM form (\"-----BEGIN PUBLIC KEY-----\")"));
        if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA)
            fail(QStringLiteral("holds a public key of type %1, not an RSA key; the server's RSA public key is needed")
                     .arg(QString::fromUtf8(OBJ_nid2sn(EVP_PKEY_get_base_id(key.get())))));
    }

private:
    Bio open(const QByteArray &bytes) const
    {
        Bio bio(BIO_new_mem_buf(bytes.constData(), int(bytes.size())), &BIO_free);
        if (!bio)
            throw Exception(QStringLiteral("Out of memory reading the %1 file %2").arg(m_key, m_path));
        return bio;
    }

    Kind m_kind;
    QString m_key;
    QString m_path;
};

} // namespace

QString keyName(Kind kind)
{
    switch (kind) {
    case Kind::SslCa:
        return QStringLiteral("ssl_ca");
    case Kind::SslCert:
        return QStringLiteral("ssl_cert");
    case Kind::SslKey:
        return QStringLiteral("ssl_key");
    case Kind::ServerPublicKey:
        return QStringLiteral("server_public_key");
    }
    Q_UNREACHABLE();
}

QByteArray check(Kind kind, const QString &path)
{
    const Checker checker(kind, path);
    const QByteArray bytes = checker.read();
    switch (kind) {
    case Kind::SslCa:
    case Kind::SslCert:
        checker.certificates(bytes);
        break;
    case Kind::SslKey:
        checker.privateKey(bytes);
        break;
    case Kind::ServerPublicKey:
        checker.rsaPublicKey(bytes);
        break;
    }
    return bytes;
}

} // namespace KeyFiles
