#include "db/SafeAuthentication.h"

#include "core/SecretBytes.h"
#include "db/UserName.h"

#include <mysql.h>
#include <mysql/plugin_auth.h>

#include <errmsg.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>


#include <sys/socket.h>
#include <unistd.h>

#include <optional>

#include <memory>
#include <mutex>

namespace SafeAuthentication {

const char *const allowedMethods =
    "mysql_native_password,client_ed25519,caching_sha2_password,sha256_password,auth_gssapi_client";

namespace {

// The client library's plugin interface for login methods (its full header cannot be included:
// it names a header the development package does not ship).
constexpr int authenticationPluginType = 2;
constexpr unsigned int authenticationPluginVersion = 0x0100;
struct AuthenticationPlugin {
    MYSQL_CLIENT_PLUGIN_HEADER
    int (*authenticate_user)(MYSQL_PLUGIN_VIO *vio, MYSQL *mysql);
};

constexpr const char *policyKey = "nodebank.auth";
constexpr int scrambleLength = 20;
// Replies of caching_sha2_password after the scramble.
constexpr unsigned char fastLoginSucceeded = 3;
constexpr unsigned char fullLoginRequired = 4;

Policy *policyOf(MYSQL *mysql)
{
    void *policy = nullptr;
    if (mysql_get_optionv(mysql, MARIADB_OPT_USERDATA, const_cast<char *>(policyKey), &policy) != 0)
        return nullptr;
    return static_cast<Policy *>(policy);
}

int refuse(Policy *policy, const QString &why)
{
    if (policy)
        policy->refusal = why;
    return CR_ERROR;
}

// Before the first packet of a login: the library would log in without TLS to a server that
// does not offer it, unless it also verifies the certificate.
bool passesTlsCheck(MYSQL *mysql, Policy *policy)
{
    if (!policy || !policy->tlsRequired || mysql_get_ssl_cipher(mysql))
        return true;
    unsigned long capabilities = 0;
    mariadb_get_infov(mysql, MARIADB_CONNECTION_SERVER_CAPABILITIES, &capabilities);
    if (capabilities & CLIENT_SSL)
        return true;
    refuse(policy, QStringLiteral("TLS is required, but the server on '%1' does not offer it").arg(policy->host));
    return false;
}

// The account of the process that answers on a Unix socket, when it is not one the password
// may go to: root, the user, or the account the server runs as. Whoever listens on the name
// answers there (in /tmp whoever binds it first, elsewhere whoever may rename a socket into the
// folder), so the name and its folder tell nothing; the peer's credentials, which the kernel
// took when it began to listen, tell who it is.
QString untrustedSocketPeer(int fd, const Policy *policy)
{
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer)
        return QStringLiteral("the account that answers on the socket cannot be read");
    if (peer.uid == 0 || peer.uid == ::geteuid())
        return {};
    const QString owner = policy && !policy->socketOwner.isEmpty() ? policy->socketOwner
                                                                   : QLatin1String(defaultSocketOwner);
    if (const std::optional<uid_t> ownerId = userId(owner); ownerId && peer.uid == *ownerId)
        return {};
    return QStringLiteral("the process that answers on the socket runs as %1, which is neither root, you, nor the "
                          "server's account %2 (socket_owner=)")
        .arg(userName(peer.uid), owner);
}

// Whether the password may travel on this session as it is; why not in *why, when the reason
// is not simply a network connection without verified TLS.
bool channelProtectsPassword(MYSQL_PLUGIN_VIO *vio, MYSQL *mysql, const Policy *policy, QString *why)
{
    MYSQL_PLUGIN_VIO_INFO info{};
    vio->info(vio, &info);
    if (info.protocol == MYSQL_PLUGIN_VIO_INFO::MYSQL_VIO_SOCKET) {
        *why = untrustedSocketPeer(info.socket, policy);
        return why->isEmpty();
    }
    return policy && policy->identityVerified && mysql_get_ssl_cipher(mysql);
}

int write(MYSQL_PLUGIN_VIO *vio, QByteArrayView packet)
{
    return vio->write_packet(vio, reinterpret_cast<const unsigned char *>(packet.data()), int(packet.size()))
               ? CR_ERROR
               : CR_OK;
}

SecretBytes password(MYSQL *mysql)
{
    return SecretBytes(QByteArrayView(mysql->passwd ? mysql->passwd : ""));
}

// The password with its terminating zero, as the methods send it.
SecretBytes withZero(const SecretBytes &plain)
{
    return plain.followedBy(QByteArrayView("", 1));
}

SecretBytes sha256(QByteArrayView bytes)
{
    SecretBytes digest(32);
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), size_t(bytes.size()), reinterpret_cast<unsigned char *>(digest.data()), &length,
                   EVP_sha256(), nullptr) != 1 ||
        length != 32)
        return {};
    return digest;
}

// The password with its terminating zero, mixed with the scramble and encrypted with the
// user's copy of the server's key (RSA-OAEP), as both methods expect it.
QByteArray encryptPassword(const QByteArray &pem, const SecretBytes &plain, const unsigned char *scramble)
{
    SecretBytes mixed = withZero(plain);
    for (qsizetype i = 0; i < mixed.size(); ++i)
        mixed[i] = char(mixed[i] ^ scramble[i % scrambleLength]);
    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())),
                                                        &BIO_free);
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr, &EVP_PKEY_free);
    if (!key)
        return {};
    const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                              &EVP_PKEY_CTX_free);
    size_t length = 0;
    if (!context || EVP_PKEY_encrypt_init(context.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_OAEP_PADDING) <= 0 ||
        EVP_PKEY_encrypt(context.get(), nullptr, &length, reinterpret_cast<const unsigned char *>(mixed.constData()),
                         size_t(mixed.size())) <= 0)
        return {};
    QByteArray out(qsizetype(length), '\0');
    if (EVP_PKEY_encrypt(context.get(), reinterpret_cast<unsigned char *>(out.data()), &length,
                         reinterpret_cast<const unsigned char *>(mixed.constData()), size_t(mixed.size())) <= 0)
        return {};
    out.truncate(qsizetype(length));
    return out;
}

// Sends the password by the only means this session allows, or refuses with the ways out.
int sendPassword(MYSQL_PLUGIN_VIO *vio, MYSQL *mysql, Policy *policy, const unsigned char *scramble,
                 const char *method)
{
    const SecretBytes plain = password(mysql);
    QString why;
    if (channelProtectsPassword(vio, mysql, policy, &why))
        return write(vio, withZero(plain).view());
    if (policy && !policy->serverPublicKey.isEmpty()) {
        const QByteArray sealed = encryptPassword(policy->serverPublicKey, plain, scramble);
        if (sealed.isEmpty())
            return refuse(policy, QStringLiteral("The password cannot be encrypted with the key in server_public_key "
                                                 "(it must be an RSA public key large enough for the password)"));
        return write(vio, sealed);
    }
    if (why.isEmpty())
        why = QStringLiteral("this connection cannot protect it from an impostor");
    return refuse(policy, QStringLiteral("The server on '%1' asks for the password itself (%2), and %3. %4")
                              .arg(policy ? policy->host : QString(), QLatin1String(method), why, waysOut()));
}

// Reads the scramble the method starts with (20 bytes, usually with a terminating zero).
bool readScramble(MYSQL_PLUGIN_VIO *vio, Policy *policy, unsigned char *scramble)
{
    unsigned char *packet = nullptr;
    const int length = vio->read_packet(vio, &packet);
    if (length < scrambleLength) {
        if (policy)
            policy->unreadable = true;
        return false;
    }
    std::copy(packet, packet + scrambleLength, scramble);
    return true;
}

enum class Method { CachingSha2, Sha256 };

// caching_sha2_password first proves the password by a scramble, which the server may accept
// from its cache; sha256_password goes straight to the password itself.
int authenticate(MYSQL_PLUGIN_VIO *vio, MYSQL *mysql, Method method)
{
    Policy *policy = policyOf(mysql);
    unsigned char scramble[scrambleLength];
    if (!passesTlsCheck(mysql, policy) || !readScramble(vio, policy, scramble))
        return CR_ERROR;
    const SecretBytes plain = password(mysql);
    if (plain.isEmpty()) // each method's way of saying "no password"
        return write(vio, method == Method::CachingSha2 ? QByteArray() : QByteArray(1, '\0'));
    if (method == Method::Sha256)
        return sendPassword(vio, mysql, policy, scramble, "sha256_password");

    // SHA256(password) XOR SHA256(SHA256(SHA256(password)) + scramble): proves the password
    // without revealing it.
    const SecretBytes stage1 = sha256(plain.view());
    const SecretBytes stage2 = sha256(stage1.view());
    const SecretBytes stage3 =
        sha256(stage2.followedBy(QByteArrayView(reinterpret_cast<const char *>(scramble), scrambleLength)).view());
    if (stage1.isEmpty() || stage2.isEmpty() || stage3.isEmpty())
        return refuse(policy, QStringLiteral("SHA-256 is not available to prove the password"));
    SecretBytes proof(stage1.size());
    for (qsizetype i = 0; i < proof.size(); ++i)
        proof[i] = char(stage1[i] ^ stage3[i]);
    if (write(vio, proof.view()) != CR_OK)
        return CR_ERROR;

    unsigned char *reply = nullptr;
    const int length = vio->read_packet(vio, &reply);
    if (length < 0)
        return CR_ERROR; // a change of method, or the connection failed: the library goes on
    if (length == 1 && reply[0] == fastLoginSucceeded)
        return CR_OK;
    if (length == 1 && reply[0] == fullLoginRequired)
        return sendPassword(vio, mysql, policy, scramble, "caching_sha2_password");
    return refuse(policy, QStringLiteral("The server on '%1' answered the login with something unexpected")
                              .arg(policy ? policy->host : QString()));
}

int cachingSha2(MYSQL_PLUGIN_VIO *vio, MYSQL *mysql)
{
    return authenticate(vio, mysql, Method::CachingSha2);
}

int sha256(MYSQL_PLUGIN_VIO *vio, MYSQL *mysql)
{
    return authenticate(vio, mysql, Method::Sha256);
}

AuthenticationPlugin cachingSha2Plugin = {
    authenticationPluginType,
    authenticationPluginVersion,
    "caching_sha2_password",
    "nodebank",
    "caching_sha2_password that sends the password only over a protected channel",
    {1, 0, 0},
    "MIT",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    cachingSha2,
};

AuthenticationPlugin sha256Plugin = {
    authenticationPluginType,
    authenticationPluginVersion,
    "sha256_password",
    "nodebank",
    "sha256_password that sends the password only over a protected channel",
    {1, 0, 0},
    "MIT",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    sha256,
};

} // namespace

QString install()
{
    static std::once_flag once;
    static QString failure;
    std::call_once(once, [] {
        const std::unique_ptr<MYSQL, decltype(&mysql_close)> mysql(mysql_init(nullptr), &mysql_close);
        if (!mysql) {
            failure = QStringLiteral("Out of memory");
            return;
        }
        for (auto *plugin : {&cachingSha2Plugin, &sha256Plugin}) {
            if (!mysql_client_register_plugin(mysql.get(), reinterpret_cast<st_mysql_client_plugin *>(plugin))) {
                failure = QStringLiteral("The login method %1 cannot be replaced by the safe one (%2); "
                                         "no login is attempted")
                              .arg(QLatin1String(plugin->name), QString::fromUtf8(mysql_error(mysql.get())));
                return;
            }
        }
    });
    return failure;
}

bool attach(MYSQL *mysql, Policy *policy)
{
    if (mysql_optionsv(mysql, MARIADB_OPT_USERDATA, const_cast<char *>(policyKey), static_cast<void *>(policy)) != 0)
        return false;
    // The library otherwise begins with mysql_native_password, whose first packet (user name
    // and scramble) goes out before anything of ours could look at the server's offer.
    return !policy->tlsRequired || mysql_optionsv(mysql, MYSQL_DEFAULT_AUTH, cachingSha2Plugin.name) == 0;
}

QString waysOut()
{
    return QStringLiteral("Ways out: ssl=verify_identity with ssl_ca (a verified TLS connection), "
                          "server_public_key= naming a copy of the server's RSA public key, socket= (a Unix socket "
                          "on the same machine, answered by a server that runs as root, as you or as socket_owner=), or a challenge-response "
                          "login method for this account (mysql_native_password or ed25519).");
}

QString loginError(MYSQL *mysql, const Policy &policy)
{
    if (!policy.refusal.isEmpty())
        return policy.refusal;
    switch (mysql_errno(mysql)) {
    case CR_PLUGIN_NOT_ALLOWED:
        // The library's own text names the method from a buffer that by then holds other data.
        return QStringLiteral("The server on '%1' asks for a login method that this program does not use: one that "
                              "hands over the password itself (clear text, the PAM dialog), the old password "
                              "hash that can be cracked, or one it does not know. %2")
            .arg(policy.host, waysOut());
    case CR_UNKNOWN_ERROR:
        // One of our methods stopped at a packet it cannot read; the library has no words for it.
        if (policy.unreadable)
            return QStringLiteral("The server on '%1' sent a malformed login request").arg(policy.host);
        break;
    case CR_SERVER_LOST: {
        // A server that greeted was reached: when the library still words the failure as a
        // connect that failed, with whatever errno was left over, the login itself went wrong
        // (a packet out of turn).
        unsigned long capabilities = 0;
        if (QByteArrayView(mysql_error(mysql)).startsWith("Can't connect") &&
            mariadb_get_infov(mysql, MARIADB_CONNECTION_SERVER_CAPABILITIES, &capabilities) == 0 && capabilities)
            return QStringLiteral("The server on '%1' answered the login with something this program does not "
                                  "understand; the login is refused")
                .arg(policy.host);
        break;
    }
    default:
        break;
    }
    return QString::fromUtf8(mysql_error(mysql));
}

} // namespace SafeAuthentication
