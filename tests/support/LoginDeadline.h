#pragma once

#include "db/TFDConnection.h"

#include <chrono>

// The login's deadline (the connect timeout), and the limit of a test's wait for what must happen
// by then: far enough past the deadline that a loaded machine under the sanitizers does not reach
// it, near enough that a login which ignored the deadline would (the tests make the servers and
// the name server they stall on take far longer, or for ever). A test waits for the event it
// expects; this limit only turns a hang into a failure.
constexpr std::chrono::milliseconds loginDeadline = TFDConnection::connectTimeout;
constexpr int hangBoundMs = int(2 * loginDeadline.count());
