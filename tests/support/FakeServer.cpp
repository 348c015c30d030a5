#include "FakeServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFile>

#include <QtEndian>

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace {

constexpr quint32 clientSsl = 0x00000800;

// The TLS session of the client being served on this server's thread, if it asked for one.
struct Tls {
    int client = -1;
    SSL *ssl = nullptr;
};
thread_local Tls currentTls;

SSL *tlsOf(int fd)
{
    return currentTls.client == fd ? currentTls.ssl : nullptr;
}

void endTls()
{
    if (currentTls.ssl)
        SSL_free(currentTls.ssl);
    currentTls = Tls{};
}

// This thread runs as another account while it lives. The system call itself, not glibc's
// wrapper, which would change the credentials of every thread of the test.
class ThreadRunningAs {
public:
    explicit ThreadRunningAs(uid_t uid) : m_previous(::geteuid())
    {
        if (uid != m_previous && ::syscall(SYS_setresuid, -1, uid, -1) != 0)
            qFatal("the fake server cannot take on the account %u", unsigned(uid));
    }
    ~ThreadRunningAs() { ::syscall(SYS_setresuid, -1, m_previous, -1); }
    ThreadRunningAs(const ThreadRunningAs &) = delete;
    ThreadRunningAs &operator=(const ThreadRunningAs &) = delete;

private:
    uid_t m_previous;
};

// A context with a certificate that nobody signed but the key in it, made afresh.
SSL_CTX *selfSignedContext()
{
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_server_method()), &SSL_CTX_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), &EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> certificate(X509_new(), &X509_free);
    if (!context || !key || !certificate)
        return nullptr;
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 86400);
    X509_NAME *name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("127.0.0.1"), -1,
                               -1, 0);
    X509_set_issuer_name(certificate.get(), name);
    X509_set_pubkey(certificate.get(), key.get());
    // The address a client checks the name against: trusted, the certificate passes for it.
    const std::unique_ptr<X509_EXTENSION, decltype(&X509_EXTENSION_free)> address(
        X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, const_cast<char *>("IP:127.0.0.1")),
        &X509_EXTENSION_free);
    if (!address || X509_add_ext(certificate.get(), address.get(), -1) != 1)
        return nullptr;
    if (X509_sign(certificate.get(), key.get(), EVP_sha256()) <= 0 ||
        SSL_CTX_use_certificate(context.get(), certificate.get()) != 1 ||
        SSL_CTX_use_PrivateKey(context.get(), key.get()) != 1)
        return nullptr;
    return context.release();
}

// Reads up to size bytes from the client, in the clear or inside its TLS session; <= 0 at its end.
ssize_t readSome(int fd, char *data, size_t size)
{
    if (SSL *ssl = tlsOf(fd))
        return SSL_read(ssl, data, int(size));
    return ::read(fd, data, size);
}

// Reads exactly size bytes, or fewer when the client stops sending within the timeout.
QByteArray readExactly(int fd, qsizetype size, int timeoutMs)
{
    QByteArray data;
    pollfd pfd{fd, POLLIN, 0};
    SSL *ssl = tlsOf(fd);
    while (data.size() < size && ((ssl && SSL_pending(ssl) > 0) || poll(&pfd, 1, timeoutMs) > 0)) {
        QByteArray buffer(size - data.size(), '\0');
        const ssize_t n = readSome(fd, buffer.data(), size_t(buffer.size()));
        if (n <= 0)
            break;
        data.append(buffer.constData(), n);
    }
    return data;
}

} // namespace

FakeServer::FakeServer(Script script) : m_script(std::move(script))
{
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 8) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        qFatal("the fake server cannot listen");
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
}

FakeServer::FakeServer(Script script, const QString &socketPath, uid_t listenAs) : m_script(std::move(script))
{
    const ThreadRunningAs account(listenAs);
    m_listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socketPath);
    if (size_t(path.size()) >= sizeof address.sun_path)
        qFatal("the fake server's socket path is too long");
    std::copy(path.begin(), path.end(), address.sun_path);
    if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 8) != 0)
        qFatal("the fake server cannot listen on its socket");
    m_thread = std::thread([this] { serve(); });
}

FakeServer::FakeServer(const QByteArray &method)
    : FakeServer([method](FakeServer &server, int client) {
          writePacket(client, greeting(method), 0);
          quint8 sequence = 0;
          if (server.readPacket(client, &sequence).isEmpty())
              return;
          // Whatever the client answered, ask again for the password in the clear.
          writePacket(client, '\xfe' + QByteArray("mysql_clear_password") + '\0' + scramble() + '\0', sequence + 1);
          server.readPacket(client, &sequence, 2000);
      })
{
}

FakeServer::~FakeServer()
{
    m_stop = true;
    m_thread.join();
    ::close(m_listener);
}

QByteArray FakeServer::received() const
{
    const std::lock_guard lock(m_mutex);
    return m_received;
}

QByteArray FakeServer::scramble()
{
    return QByteArrayLiteral("abcdefghijklmnopqrst");
}

QByteArray FakeServer::greeting(const QByteArray &method, bool offersTls)
{
    const QByteArray salt = scramble();
    QByteArray p;
    p += char(10);
    p += QByteArray("8.0.40-impostor") + '\0';
    p += QByteArray("\x01\x00\x00\x00", 4); // connection id
    p += salt.left(8) + '\0';               // first part of the scramble, filler
    // long password, found rows, long flag, connect with db, protocol 4.1, transactions,
    // secure connection, multi results, plugin auth, plugin auth with long data
    const quint32 capabilities = 0x00000001 | 0x00000002 | 0x00000004 | 0x00000008 | 0x00000200 |
                                 0x00002000 | 0x00008000 | 0x00020000 | 0x00080000 | 0x00200000 |
                                 (offersTls ? clientSsl : 0);
    p += char(capabilities & 0xff);
    p += char((capabilities >> 8) & 0xff);
    p += char(45);                  // utf8mb4
    p += QByteArray("\x02\x00", 2); // status: autocommit
    p += char((capabilities >> 16) & 0xff);
    p += char((capabilities >> 24) & 0xff);
    p += char(21);             // scramble length
    p += QByteArray(10, '\0'); // reserved
    p += salt.mid(8) + '\0';
    p += method + '\0';
    return p;
}

QByteArray FakeServer::okPacket()
{
    return QByteArray("\x00\x00\x00\x02\x00\x00\x00", 7); // OK, no rows, no id, autocommit, no warnings
}

void FakeServer::writePacket(int client, const QByteArray &payload, quint8 sequence)
{
    QByteArray out(4, '\0');
    qToLittleEndian<quint32>(quint32(payload.size()), out.data()); // 3 bytes of length
    out[3] = char(sequence);
    out += payload;
    SSL *ssl = tlsOf(client);
    const qsizetype written = ssl ? SSL_write(ssl, out.constData(), int(out.size()))
                                  : ::write(client, out.constData(), size_t(out.size()));
    if (written != out.size())
        return; // the client went away: the script notices at its next read
}

bool FakeServer::isTlsRequest(const QByteArray &packet)
{
    // The client's capabilities and nothing after them: 32 bytes, with CLIENT_SSL set.
    return packet.size() == 32 && (qFromLittleEndian<quint32>(packet.constData()) & clientSsl);
}

namespace {

SSL_CTX *serverContext()
{
    static SSL_CTX *const context = selfSignedContext();
    return context;
}

} // namespace

QByteArray FakeServer::certificatePem()
{
    X509 *certificate = serverContext() ? SSL_CTX_get0_certificate(serverContext()) : nullptr;
    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (!certificate || !bio || PEM_write_bio_X509(bio.get(), certificate) != 1)
        return {};
    char *data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, length);
}

bool FakeServer::startTls(int client)
{
    SSL_CTX *const context = serverContext();
    endTls();
    SSL *ssl = context ? SSL_new(context) : nullptr;
    if (!ssl || SSL_set_fd(ssl, client) != 1 || SSL_accept(ssl) != 1) {
        if (ssl)
            SSL_free(ssl);
        return false;
    }
    currentTls = Tls{client, ssl};
    return true;
}

QByteArray FakeServer::readPacket(int client, quint8 *sequence, int timeoutMs)
{
    const QByteArray header = readExactly(client, 4, timeoutMs);
    QByteArray payload;
    if (header.size() == 4) {
        const qsizetype length = qFromLittleEndian<quint32>(header.constData()) & 0xffffff;
        *sequence = quint8(header[3]);
        payload = readExactly(client, length, 1000);
    }
    const std::lock_guard lock(m_mutex);
    m_received += header + payload;
    return payload;
}

void FakeServer::serveCommands(int client)
{
    quint8 sequence = 0;
    while (!m_stop) {
        const QByteArray command = readPacket(client, &sequence, 200);
        if (command.isEmpty()) {
            pollfd pfd{client, POLLIN, 0};
            if (poll(&pfd, 1, 0) > 0) // readable yet nothing to read: the client closed
                return;
            continue;
        }
        if (command[0] == '\x01') // COM_QUIT
            return;
        writePacket(client, okPacket(), sequence + 1);
    }
}

void FakeServer::serve()
{
    pollfd pfd{m_listener, POLLIN, 0};
    while (!m_stop) {
        if (poll(&pfd, 1, 50) <= 0)
            continue;
        const int client = ::accept(m_listener, nullptr, nullptr);
        if (client < 0)
            continue;
        ++m_connections;
        m_script(*this, client);
        endTls();
        ::close(client);
    }
}
