#pragma once

#include <QString>

namespace HostLookup {

// Looks the host name up within timeoutMs, so that an unreachable name server costs at most
// the connect timeout. False, with the client's wording in text, when the name is unknown or
// the look-up does not finish in time.
bool resolves(const QString &host, int timeoutMs, QString &text);

} // namespace HostLookup
