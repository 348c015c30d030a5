// The server list: the same lists accepted as by the README's rules, with the same servers;
// a refusal quotes what it refuses; an accepted list written out reads back the same.

#include "FuzzInput.h"
#include "ReferenceModels.h"

#include "core/Exception.h"
#include "db/ServerList.h"

namespace {

QString describe(const QList<ServerAddress> &servers)
{
    QStringList parts;
    for (const ServerAddress &s : servers)
        parts << QStringLiteral("%1|%2|%3").arg(s.host).arg(s.port).arg(s.portGiven);
    return parts.join(u',');
}

QString describe(const QList<Reference::Server> &servers)
{
    QList<ServerAddress> as;
    for (const Reference::Server &s : servers)
        as << ServerAddress{s.host, s.port, s.portGiven};
    return describe(as);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput input(data, size);
    const uint8_t flags = input.byte();
    const unsigned int defaultPort = flags & 1 ? 3306 : 1 + input.u16() % 65535;
    const bool defaultPortGiven = flags & 2;
    // UTF-8 as the configuration file holds it; a NUL passes, as it would from any caller.
    const QByteArray bytes = input.bytes(input.left());
    const QString text = QString::fromUtf8(bytes);
    const QString shown = QStringLiteral("list \"%1\" (%2), default port %3%4")
                              .arg(text, QString::fromLatin1(bytes.toHex(' ')))
                              .arg(defaultPort)
                              .arg(defaultPortGiven ? " given" : "");

    QString error;
    const QList<ServerAddress> servers = ServerList::parse(text, defaultPort, &error, defaultPortGiven);
    const Reference::ServerList expected = Reference::serverList(text, defaultPort, defaultPortGiven);
    if (!expected.servers) {
        FUZZ_CHECK(servers.isEmpty(), shown + QStringLiteral("\naccepted as ") + describe(servers));
        FUZZ_CHECK(error.contains(u'"' + expected.quoted + u'"'),
                   shown + QStringLiteral("\nthe error does not quote \"%1\": %2").arg(expected.quoted, error));
    } else {
        FUZZ_CHECK(error.isEmpty(), shown + QStringLiteral("\nrefused: ") + error);
        FUZZ_CHECK(describe(servers) == describe(*expected.servers),
                   shown + QStringLiteral("\ngot      %1\nexpected %2").arg(describe(servers), describe(*expected.servers)));
    }

    // Without a place for the error, the same refusal is thrown.
    bool thrown = false;
    try {
        ServerList::parse(text, defaultPort, nullptr, defaultPortGiven);
    } catch (const Exception &e) {
        thrown = true;
        FUZZ_CHECK(e.Message() == error, shown + QStringLiteral("\nthrown \"%1\", returned \"%2\"").arg(e.Message(), error));
    }
    FUZZ_CHECK(thrown == servers.isEmpty(), shown + QStringLiteral("\nthrown: %1").arg(thrown));

    // Written out with every port, the list reads back the same whatever the default.
    if (!servers.isEmpty()) {
        QStringList written;
        for (const ServerAddress &s : servers)
            written << (s.host.contains(u':') ? u'[' + s.host + u']' : s.host) + u':' + QString::number(s.port);
        QList<ServerAddress> again = ServerList::parse(written.join(u','), 1, &error);
        QList<ServerAddress> withPorts = servers;
        for (ServerAddress &s : withPorts)
            s.portGiven = true;
        FUZZ_CHECK(again == withPorts, shown + QStringLiteral("\nwritten \"%1\" read back as %2: %3")
                                                   .arg(written.join(u','), describe(again), error));
    }
    return 0;
}
