#pragma once

#include "db/ConnectionParams.h"
#include "db/KeyFiles.h"

#include <chrono>
#include <memory>

struct st_mysql;

// Logging in to the configured servers: every server of the list is tried at once, each on a
// thread of its own, and the whole login (name look-up, connect, greeting, TLS, authentication,
// readiness) finishes within one timeout however many of them stall.
namespace ServerLogin {

struct SessionCloser {
    void operator()(st_mysql *mysql) const;
};
using Session = std::unique_ptr<st_mysql, SessionCloser>;

// How long an earlier listed server that has not answered yet may still win once a later one
// is ready: long enough for a healthy server on a slow link, short enough that a stalled one
// does not hold the window for the whole timeout.
constexpr std::chrono::milliseconds earlierServerGrace{1000};

// The key files the settings name, checked, and open for as long as any attempt of the login
// may still read them.
struct LoginFiles {
    KeyFiles::CheckedFile sslCa;
    KeyFiles::CheckedFile sslCert;
    KeyFiles::CheckedFile sslKey;
    KeyFiles::CheckedFile serverPublicKey;
};

// The session with the earliest listed server that is ready for clients, or throws the errors
// of every server in the client's words.
Session loginToFirstReady(const ConnectionParams &params, std::shared_ptr<const LoginFiles> files,
                          std::chrono::milliseconds timeout);

// Stops every login attempt still running: those inside the client library (or OpenSSL under
// it) give up within a poll slice and are waited for; one still waiting for the name server is
// left to it and enters the library no more. No login can start afterwards. For the end of the
// program, so that exit() never runs while a thread is inside either.
void stopAttempts();

} // namespace ServerLogin
