#include "db/KeyFiles.h"

#include "core/Exception.h"
#include "db/UserName.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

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

bool ownedByUserOrRoot(const struct stat &info)
{
    return info.st_uid == ::geteuid() || info.st_uid == 0;
}

// The first folder on an absolute path whose owner is neither the user nor root, or that others
// may write without the sticky bit keeping them off the entry of the path in it, as ssh asks of
// the folders above its files. Empty when there is none. Folders are followed through links.
QString folderOpenToOthers(const QString &path)
{
    const QStringList names = path.split(u'/', Qt::SkipEmptyParts);
    QString folder = QStringLiteral("/");
    for (const QString &name : names) {
        struct stat folderInfo {};
        struct stat entryInfo {};
        const QString entry = (folder.endsWith(u'/') ? folder : folder + u'/') + name;
        if (::stat(QFile::encodeName(folder).constData(), &folderInfo) != 0 ||
            ::lstat(QFile::encodeName(entry).constData(), &entryInfo) != 0)
            return folder;
        const bool othersMayWrite = folderInfo.st_mode & (S_IWGRP | S_IWOTH);
        if (!ownedByUserOrRoot(folderInfo) ||
            (othersMayWrite && !((folderInfo.st_mode & S_ISVTX) && ownedByUserOrRoot(entryInfo))))
            return folder;
        folder = entry;
    }
    return {};
}

class Checker {
public:
    Checker(Kind kind, QString path) : m_kind(kind), m_key(keyName(kind)), m_path(std::move(path)) {}

    // The authorities to trust and the server's key decide who gets the password: whoever may
    // change them could make the program trust a server of theirs, as with the configuration.
    bool decidesWhomToTrust() const { return m_kind == Kind::SslCa || m_kind == Kind::ServerPublicKey; }

    // The opened file, and the folder of the file it is after every link, must be the user's or
    // root's and writable by their owner alone; so must every folder above, as written and after
    // every link, unless it is sticky and the entry in it on the way is the user's or root's.
    void checkSafe(int fd) const
    {
        struct stat info {};
        if (::fstat(fd, &info) != 0)
            throw Exception(QStringLiteral("Cannot read the %1 file %2: %3").arg(m_key, m_path, qt_error_string(errno)));
        if (!ownedByUserOrRoot(info))
            fail(QStringLiteral("belongs to another user (%1), who could make the program trust a server of theirs; "
                                "make it yours with: chown %2 %3")
                     .arg(userName(info.st_uid), userName(::geteuid()), m_path));
        if (info.st_mode & (S_IWGRP | S_IWOTH))
            fail(QStringLiteral("can be changed by other users, who could make the program trust a server of "
                                "theirs; restrict it with: chmod go-w %1")
                     .arg(m_path));
        const QString real = QFileInfo(m_path).canonicalFilePath();
        struct stat realInfo {};
        // The path led to another file by the time it was resolved: someone is changing it.
        if (real.isEmpty() || ::stat(QFile::encodeName(real).constData(), &realInfo) != 0 ||
            realInfo.st_dev != info.st_dev || realInfo.st_ino != info.st_ino)
            fail(QStringLiteral("changed while it was being checked"));
        const QString folder = QFileInfo(real).path();
        struct stat folderInfo {};
        if (::stat(QFile::encodeName(folder).constData(), &folderInfo) != 0)
            throw Exception(QStringLiteral("Cannot read the folder of the %1 file %2: %3")
                                .arg(m_key, m_path, qt_error_string(errno)));
        if (!ownedByUserOrRoot(folderInfo) || (folderInfo.st_mode & (S_IWGRP | S_IWOTH)))
            fail(QStringLiteral("lies in a folder that other users can change, who could put a file of theirs in "
                                "its place: its folder %1 must be yours or root's, restricted with: chmod go-w %1")
                     .arg(folder));
        // As written, made absolute but not cleaned: a ".." right after a link leaves the link's
        // target, so the link is on the way though the cleaned path skips it.
        const QString written = QDir::isAbsolutePath(m_path) ? m_path : QDir::currentPath() + u'/' + m_path;
        for (const QString &path : {written, real}) {
            if (const QString open = folderOpenToOthers(path); !open.isEmpty())
                fail(QStringLiteral("lies under the folder %1, which another user can change, who could put a file "
                                    "of theirs in its place: every folder above it must be yours or root's and "
                                    "writable by its owner alone (or sticky, like /tmp, with the entry in it yours "
                                    "or root's)")
                         .arg(open));
        }
    }

    [[noreturn]] void fail(const QString &why) const
    {
        throw Exception(QStringLiteral("The %1 file %2 %3").arg(m_key, m_path, why));
    }

    CheckedFile read() const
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
        CheckedFile checked(bytes, ::fcntl(file.handle(), F_DUPFD_CLOEXEC, 0));
        if (!checked.isOpen())
            throw Exception(QStringLiteral("Cannot keep the %1 file %2 open: %3").arg(m_key, m_path, qt_error_string(errno)));
        // The library is handed the open file by its name under /proc: that name must lead to it.
        struct stat opened {};
        struct stat named {};
        if (::fstat(file.handle(), &opened) != 0 || ::stat(checked.libraryPath().constData(), &named) != 0 ||
            opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)
            throw Exception(QStringLiteral("The %1 file %2 cannot be handed to the client library as it was checked: "
                                           "%3 does not lead to it (is /proc mounted?)")
                                .arg(m_key, m_path, QString::fromLatin1(checked.libraryPath())));
        return checked;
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
            fail(QStringLiteral("holds a damaged certificate after %1 good one(s): %2").arg(QString::number(count), lastReason()));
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

CheckedFile::CheckedFile(QByteArray bytes, int fd) : m_bytes(std::move(bytes)), m_fd(fd) {}

CheckedFile::~CheckedFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

CheckedFile::CheckedFile(CheckedFile &&other) noexcept
    : m_bytes(std::exchange(other.m_bytes, {})), m_fd(std::exchange(other.m_fd, -1))
{
}

CheckedFile &CheckedFile::operator=(CheckedFile &&other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_bytes = std::exchange(other.m_bytes, {});
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

QByteArray CheckedFile::libraryPath() const
{
    return m_fd < 0 ? QByteArray() : "/proc/self/fd/" + QByteArray::number(m_fd);
}

QByteArray check(Kind kind, const QString &path)
{
    return open(kind, path).bytes();
}

CheckedFile open(Kind kind, const QString &path)
{
    const Checker checker(kind, path);
    CheckedFile checked = checker.read();
    const QByteArray &bytes = checked.bytes();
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
    return checked;
}

} // namespace KeyFiles
