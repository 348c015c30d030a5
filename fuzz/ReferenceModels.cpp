/*
 * Decodes and encodes UTF-8 by hand, checks IPv6 addresses and ports, and parses comma-separated
 * server lists, with no state shared between calls. The text half rests on utf8At, which reports
 * length 0 for a malformed sequence: isUtf8 stops there, while decodeEscaped keeps the byte as a
 * lone low surrogate that encodeEscaped turns back. The server half runs from serverList through
 * entry to isIpv6 and port. A refusal travels back up as false or an empty optional, and
 * serverList returns it with the text at fault.
 */
#include "ReferenceModels.h"

#include <QStringList>

namespace Reference {

// The caller must pass an index inside bytes, because the lead byte is read before any size check.
Sequence utf8At(const QByteArray &bytes, qsizetype at)
{
    const auto byte = [&](qsizetype i) { return uchar(bytes[at + i]); };
    const uchar lead = byte(0);
    int length = 0;
    char32_t code = 0;
    if (lead < 0x80)
        return {lead, 1};
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        code = lead & 0x07;
    } else {
        return {};
    }
    // Must come before the loop, which reads the continuation bytes without a bounds check of its
    // own.
    if (bytes.size() - at < length)
        return {};
    for (int i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return {};
        code = code << 6 | (byte(i) & 0x3F);
    }
    // Indexed by length: the smallest code that needs that many bytes. C0 80 decodes to 0 with
    // length 2, below 0x80, so this overlong form is refused.
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return {};
    return {code, length};
}

bool isUtf8(const QByteArray &bytes)
{
    for (qsizetype at = 0; at < bytes.size();) {
        const Sequence s = utf8At(bytes, at);
        if (s.length == 0)
            return false;
        at += s.length;
    }
    return true;
}

QString decodeEscaped(const QByteArray &bytes)
{
    QString text;
    for (qsizetype at = 0; at < bytes.size();) {
        const Sequence s = utf8At(bytes, at);
        if (s.length == 0) {
            // Byte FF becomes U+DCFF. Only one byte is skipped, so the next one gets its own
            // chance to start a sequence. As utf8At refuses encoded surrogates, valid input cannot
            // produce a lone one that looks like an escape.
            text += QChar(char16_t(0xDC00 + uchar(bytes[at])));
            ++at;
            continue;
        }
        if (s.code > 0xFFFF) {
            // U+1F600 less 0x10000 is 0xF600: the top bits 0x3D give D83D, the low ten bits 0x200
            // give DE00.
            text += QChar(char16_t(0xD800 + ((s.code - 0x10000) >> 10)));
            text += QChar(char16_t(0xDC00 + ((s.code - 0x10000) & 0x3FF)));
        } else {
            text += QChar(char16_t(s.code));
        }
        at += s.length;
    }
    return text;
}

QByteArray encodeEscaped(const QString &text)
{
    QByteArray bytes;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // Tested before the escape range, since the low half of a real pair may lie in it: U+10080
        // is D800 DC80, and its second half is no escaped byte.
        const bool pair = c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        if (pair) {
            bytes += text.mid(i, 2).toUtf8();
            ++i;
        } else if (c >= 0xDC80 && c <= 0xDCFF) {
            bytes += char(c - 0xDC00);
        } else {
            bytes += text.mid(i, 1).toUtf8();
        }
    }
    return bytes;
}

namespace {

bool isHexGroup(const QString &group)
{
    if (group.isEmpty() || group.size() > 4)
        return false;
    for (const QChar c : group) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return false;
    }
    return true;
}

bool isDottedQuad(const QString &text)
{
    const QStringList parts = text.split(u'.');
    if (parts.size() != 4)
        return false;
    for (const QString &part : parts) {
        // A lone "0" passes but "01" does not.
        if (part.isEmpty() || part.size() > 3 || (part.size() > 1 && part[0] == u'0'))
            return false;
        for (const QChar c : part) {
            if (c < u'0' || c > u'9')
                return false;
        }
        if (part.toInt() > 255)
            return false;
    }
    return true;
}

// The groups of one side of "::" (or of the whole address); false when one is malformed.
// The last may be a dotted IPv4 address when last is set, counting two groups.
bool countGroups(const QString &side, bool last, int &groups)
{
    groups = 0;
    if (side.isEmpty())
        return true;
    // The split keeps empty parts, so a stray colon, as in "1:", leaves an empty group that
    // isHexGroup refuses.
    const QStringList parts = side.split(u':');
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (last && i == parts.size() - 1 && parts[i].contains(u'.')) {
            if (!isDottedQuad(parts[i]))
                return false;
            groups += 2;
        } else if (isHexGroup(parts[i])) {
            ++groups;
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

bool isIpv6(const QString &text)
{
    const qsizetype gap = text.indexOf(QLatin1String("::"));
    if (gap < 0) {
        int groups = 0;
        return countGroups(text, true, groups) && groups == 8;
    }
    if (text.indexOf(QLatin1String("::"), gap + 1) >= 0)
        return false; // a second "::", or ":::"
    // The gap must stand for at least one group, hence at most 7 around it. A dotted address may
    // only end the whole text, so the left side does not allow one.
    int before = 0;
    int after = 0;
    return countGroups(text.left(gap), false, before) && countGroups(text.mid(gap + 2), true, after) &&
           before + after <= 7;
}

std::optional<unsigned int> port(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    qsizetype first = 0;
    while (first < text.size() && text[first] == u'0')
        ++first;
    // Zeros are dropped before the length is checked, so "0003306" gives 3306, while "0" leaves
    // nothing and is refused.
    const QString digits = text.mid(first);
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    if (digits.isEmpty() || digits.size() > 5 || digits.toUInt() > 65535)
        return std::nullopt;
    return digits.toUInt();
}

namespace {

std::optional<Server> entry(const QString &text)
{
    if (text.contains(QChar(0)))
        return std::nullopt;
    Server server;
    QString portText;
    bool hasPort = false;
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        if (close < 0)
            return std::nullopt;
        server.host = text.mid(1, close - 1);
        // An address, and perhaps "%" and a zone: both parts non-empty.
        const qsizetype percent = server.host.indexOf(u'%');
        const QString address = percent < 0 ? server.host : server.host.left(percent);
        // The first "%" splits off the zone, so "fe80::1%" fails for its empty zone. The host
        // keeps the zone but not the brackets.
        if (!isIpv6(address) || (percent >= 0 && percent == server.host.size() - 1))
            return std::nullopt;
        const QString rest = text.mid(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(u':'))
            return std::nullopt;
        // A colon alone counts as a port, so "[::1]:" fails in port() on the empty text.
        hasPort = !rest.isEmpty();
        portText = rest.mid(1);
    } else {
        // More than one colon is refused here, so an IPv6 address needs its brackets.
        if (text.contains(u'[') || text.contains(u']') || text.count(u':') > 1)
            return std::nullopt;
        const qsizetype colon = text.indexOf(u':');
        server.host = text.left(colon < 0 ? text.size() : colon);
        hasPort = colon >= 0;
        portText = text.mid(colon + 1);
    }
    if (server.host.isEmpty())
        return std::nullopt;
    if (hasPort) {
        const std::optional<unsigned int> number = port(portText);
        if (!number)
            return std::nullopt;
        server.port = *number;
        server.portGiven = true;
    }
    return server;
}

} // namespace

// All or nothing: the first bad entry discards the servers already read.
ServerList serverList(const QString &text, unsigned int defaultPort, bool defaultPortGiven)
{
    const Server fallback{QStringLiteral("127.0.0.1"), defaultPort, defaultPortGiven};
    if (text.trimmed().isEmpty())
        return {QList<Server>{fallback}, {}};
    QList<Server> servers;
    for (const QString &raw : text.split(u',')) {
        const QString trimmed = raw.trimmed();
        // An empty entry, as in "a,,b" or after a trailing comma, has no text to show, so the
        // whole list is reported.
        if (trimmed.isEmpty())
            return {std::nullopt, text};
        std::optional<Server> server = entry(trimmed);
        if (!server)
            return {std::nullopt, trimmed};
        if (!server->portGiven) {
            server->port = defaultPort;
            server->portGiven = defaultPortGiven;
        }
        servers << *server;
    }
    return {servers, {}};
}

} // namespace Reference
