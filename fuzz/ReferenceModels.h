#pragma once

// Plain models of what the README and the headers promise, written apart from the code they
// check: straightforward rather than fast, and sharing nothing with it.

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace Reference {

// The code point of the valid UTF-8 sequence at bytes[at] and its length, or a length of 0:
// no overlong forms, no surrogates, nothing above U+10FFFF.
struct Sequence {
    char32_t code = 0;
    int length = 0;
};
Sequence utf8At(const QByteArray &bytes, qsizetype at);
bool isUtf8(const QByteArray &bytes);
// Each valid sequence as its character; each other byte b as U+DC00 + b.
QString decodeEscaped(const QByteArray &bytes);
// Each character as UTF-8; each lone U+DC80..U+DCFF as the byte it stands for; any other lone
// surrogate as "?" would be unfaithful, so it is written as QString::toUtf8 writes it.
QByteArray encodeEscaped(const QString &text);

// Whether text is an IPv6 address in its text form (RFC 4291 section 2.2): eight groups of
// one to four hex digits, one "::" for one or more groups of zeros, and a dotted IPv4 address
// (decimal, no leading zeros) for the last two groups.
bool isIpv6(const QString &text);

// A port: decimal digits only, leading zeros allowed, 1 to 65535.
std::optional<unsigned int> port(const QString &text);

struct Server {
    QString host;
    unsigned int port = 0;
    bool portGiven = false;
    bool operator==(const Server &) const = default;
};
// The server list by the README's rules; nothing for a list that breaks one, and then the
// text an error must quote (the entry, or the whole list for an empty entry).
struct ServerList {
    std::optional<QList<Server>> servers;
    QString quoted;
};
ServerList serverList(const QString &text, unsigned int defaultPort, bool defaultPortGiven);

} // namespace Reference
