#pragma once

#include <QByteArray>
#include <QString>

struct st_mysql;

// The login methods a session may use, and the two that can hand the password itself to the
// server (caching_sha2_password's full path and sha256_password), replaced by versions of our
// own that do so only over a channel that protects it:
// - a Unix socket whose listening process runs as root, as the user, or as the server's account;
// - TLS whose certificate and host name were verified (ssl=verify_identity);
// - encrypted with the public key file the user named (server_public_key), never with a key the
//   server hands over: whoever answers on the port could be an impostor holding its private key.
// TLS without a verified identity does not count: whoever ends that TLS could be the impostor.
// Challenge-response steps (a scramble, not the password) are allowed everywhere.
namespace SafeAuthentication {

// What one login allows; lives until the login is over.
struct Policy {
    QString host;                // for messages
    bool tlsRequired = false;    // refuse a server that does not offer TLS before anything is sent
    bool identityVerified = false; // the library verifies the certificate and the host name
    QByteArray serverPublicKey;  // PEM of the key the user named, or empty
    QString socketOwner;         // the account the server runs as; empty: defaultSocketOwner
    QString refusal;             // why one of our methods refused, for the login's message
    bool unreadable = false;     // one of our methods met a packet it cannot read
};

// The account a server on a Unix socket may run as when the configuration names none.
constexpr const char *defaultSocketOwner = "mysql";

// The methods MARIADB_OPT_RESTRICTED_AUTH allows.
extern const char *const allowedMethods;

// Registers our methods with the client library, once per process. Empty when they are in
// place; otherwise the reason, and no login may happen (the library's own versions would run).
QString install();

// Hands the policy to our methods for this session, and makes the session begin with one of
// them when TLS is required, so that the check happens on the login's own connection before
// the first byte is sent. False when the library refuses.
bool attach(st_mysql *mysql, Policy *policy);

// The ways out named when a server insists on the password itself.
QString waysOut();

// Why a login with this policy failed, in words for the user: our methods' refusal, or the
// library's error where its own text would mislead.
QString loginError(st_mysql *mysql, const Policy &policy);

} // namespace SafeAuthentication
