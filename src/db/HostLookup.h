#pragma once

#include <QString>
#include <QStringList>

namespace HostLookup {

// Whether the host is written as an IPv4 or IPv6 address rather than a name.
bool isNumeric(const QString &host);

// The addresses of the host, in the resolver's order, as numeric text; empty, with the
// client's wording in text, when the name is unknown. Blocks as long as the resolver does:
// callers run it where an abandoned wait harms nothing (a login's own thread).
QStringList addresses(const QString &host, QString &text);

} // namespace HostLookup
