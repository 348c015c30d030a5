/*
 * Runs the data module against a scripted server that speaks just enough of the MySQL protocol to
 * take a login and then answer badly, and checks the error text and the state left behind. Small
 * helpers build raw packet bodies, answering() turns a reply function into a whole session, and
 * afterStartUp() lets the set-up statement pass so that the bad answer meets the statement under
 * test. The server has to be started first, because its port goes into the configuration that the
 * module reads while it is constructed.
 */
#include "ErrorOf.h"
#include "FakeServer.h"
#include "ModalAnswerer.h"
#include "ScopedConfig.h"
#include "uDMDB.h"

#include <QTest>

#include <QtEndian>

// What a server answers that the client library words badly or not at all: each case is told
// to the user as what happened to the data.
namespace {

// Puts a single length byte before the text, the protocol's short form of a string: "id" becomes
// the bytes 02 69 64.
QByteArray lengthEncoded(const QByteArray &text)
{
    return char(text.size()) + text; // the tests' texts are shorter than 251 bytes
}

// The body is the marker ff, the code in two little-endian bytes, '#' with the five-character SQL
// state, and the message up to the end of the packet. Code 1047 is 0x0417, so its packet begins ff
// 17 04.
QByteArray errorPacket(quint16 code, const QByteArray &state, const QByteArray &message)
{
    QByteArray packet(3, '\0');
    packet[0] = '\xff';
    qToLittleEndian<quint16>(code, packet.data() + 1);
    return packet + '#' + state + message;
}

// OK with the given server status (0x0002 autocommit, 0x0001 in a transaction).
QByteArray okPacket(quint16 status)
{
    // The length 7 must be given, because the literal starts with a zero byte and would otherwise
    // make an empty array. The status sits at offset 3, after the marker, the affected rows and
    // the last insert id; two bytes of warnings follow it.
    QByteArray packet("\x00\x00\x00\x00\x00\x00\x00", 7);
    qToLittleEndian<quint16>(status, packet.data() + 3);
    return packet;
}

// The six strings are catalog, schema, table, original table, name and original name. The byte 0c
// then announces 12 fixed bytes: 2 for the character set, 4 for the length, 1 for the type and 5
// for flags, decimals and filler.
QByteArray columnDefinition(const QByteArray &name)
{
    QByteArray packet = lengthEncoded("def") + lengthEncoded("nodebank") + lengthEncoded("tree") +
                        lengthEncoded("tree") + lengthEncoded(name) + lengthEncoded(name);
    packet += '\x0c';
    packet += QByteArray("\x21\x00", 2);         // utf8
    packet += QByteArray("\x0b\x00\x00\x00", 4); // display length
    packet += '\x03';                            // LONG
    packet += QByteArray("\x00\x00\x00\x00\x00", 5);
    return packet;
}

// The marker fe, two bytes of warnings and the status 2. The same packet also ends the rows in the
// results below.
const QByteArray endOfColumns("\xfe\x00\x00\x02\x00", 5);

// A server that lets every login in with mysql_native_password and answers each statement
// with reply(statement); an empty list of replies closes the connection.
FakeServer::Script answering(std::function<QByteArrayList(const QByteArray &)> reply)
{
    // The script runs after answering() has returned, so it holds its own copy of reply.
    return [reply](FakeServer &server, int client) {
        FakeServer::writePacket(client, FakeServer::greeting("mysql_native_password"), 0);
        quint8 sequence = 0;
        if (server.readPacket(client, &sequence).isEmpty())
            return;
        FakeServer::writePacket(client, okPacket(2), sequence + 1);
        for (;;) {
            // Reading also sets sequence to the number of the client's packet, from which the
            // replies count on.
            const QByteArray command = server.readPacket(client, &sequence, 2000);
            if (command.isEmpty() || command[0] == '\x01') // COM_QUIT
                return;
            const QByteArrayList packets = reply(command);
            if (packets.isEmpty())
                return;
            // The client expects packet numbers without gaps: a command numbered 0 is answered by
            // 1, 2, 3 and so on.
            for (const QByteArray &packet : packets)
                FakeServer::writePacket(client, packet, ++sequence);
        }
    };
}

// The session's start-up statement gets OK; everything else the given answer.
std::function<QByteArrayList(const QByteArray &)> afterStartUp(const QByteArrayList &answer)
{
    return [answer](const QByteArray &command) {
        if (command.contains("sql_mode"))
            return QByteArrayList{okPacket(2)};
        return answer;
    };
}

QByteArray configFor(quint16 port)
{
    return QStringLiteral("[database]\nhost=127.0.0.1\nport=%1\npassword=x\n").arg(port).toUtf8();
}

} // namespace

class tst_ServerReplies : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A cluster node that is not ready refuses a statement without running it.
    void aNodeThatIsNotReadySaysTheStatementDidNotRun_data()
    {
        QTest::addColumn<bool>("inTransaction");
        QTest::addColumn<QString>("expected");
        QTest::newRow("alone") << false << "The server did not run the statement: nothing of it is stored";
        QTest::newRow("inside a transaction")
            << true << "The server did not run the statement inside a transaction: nothing the transaction "
                       "changed since it began is stored";
    }
    void aNodeThatIsNotReadySaysTheStatementDidNotRun()
    {
        QFETCH(bool, inTransaction);
        QFETCH(QString, expected);
        FakeServer node(answering([](const QByteArray &command) {
            if (command.contains("sql_mode"))
                return QByteArrayList{okPacket(2)};
            // Status 3 is 2 plus 1, autocommit and in a transaction, so the client learns that a
            // transaction is open.
            if (command.contains("START TRANSACTION"))
                return QByteArrayList{okPacket(3)};
            return QByteArrayList{errorPacket(1047, "08S01", "WSREP has not yet prepared node for application use")};
        }));
        ScopedConfig config(configFor(node.port()));
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TDMDB module(nullptr);
        QVERIFY(module.FDConnection->Connected());
        if (inTransaction)
            module.FDConnection->StartTransaction();
        TFDQuery statement("qStatement");
        statement.setConnection(module.FDConnection);
        statement.setSQL("DELETE FROM nodebank.tree");
        const QString error = errorOf([&] { statement.ExecSQL(); });
        // The server's own words come first and the fate of the data follows. The "may or may not"
        // wording belongs to a lost connection, where the outcome is unknown; here the refusal is
        // certain.
        QVERIFY2(error.startsWith("[FireDAC][Phys][MySQL] WSREP has not yet prepared node") && error.contains(expected) &&
                     !error.contains("may or may not"),
                 qPrintable(error));
    }

    void aResultTheServerBreaksIsNamed_data()
    {
        QTest::addColumn<QByteArrayList>("answer");
        QTest::addColumn<QString>("expected");
        // A result begins with its number of columns, here 2, then one definition for each, then
        // the end of the columns. The cases append their faulty row to this.
        const QByteArrayList header{QByteArray(1, '\x02'), columnDefinition("id"), columnDefinition("IdParent"),
                                    endOfColumns};
        // The row holds the value "1" and ends, although two columns were announced.
        QTest::newRow("a row with fewer values than the result has columns")
            << header + QByteArrayList{lengthEncoded("1"), endOfColumns}
            << "[FireDAC][Phys][MySQL] The server sent a row that does not match the columns of its result";
        // The second value claims 5 bytes, but only the 2 of "12" follow.
        QTest::newRow("a row cut short inside a value")
            << header + QByteArrayList{lengthEncoded("1") + char(5) + "12", endOfColumns}
            << "[FireDAC][Phys][MySQL] The server sent a row that does not match the columns of its result";
    }
    void aResultTheServerBreaksIsNamed()
    {
        QFETCH(QByteArrayList, answer);
        QFETCH(QString, expected);
        FakeServer server(answering(afterStartUp(answer)));
        ScopedConfig config(configFor(server.port()));
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TDMDB module(nullptr);
        // What qSelect asks does not matter: afterStartUp() gives the same answer to whatever is
        // not the start-up statement.
        const QString error = errorOf([&] { module.qSelect->Open(); });
        QVERIFY2(error.startsWith(expected) && !error.contains("Unknown or undefined"), qPrintable(error));
        // A failed Open() must leave the query closed, not open on part of a result.
        QVERIFY(!module.qSelect->Active());
    }

    // A statement run for its effect may still return rows; losing them is losing the
    // connection after the statement ran.
    void aResultCutWhileItIsStoredIsReported()
    {
        // One column is announced and no row follows. The client waits for rows while the script
        // waits for a command; when that read comes back empty the script ends and the connection
        // is cut in the middle of the result.
        FakeServer server(answering(afterStartUp({QByteArray(1, '\x01'), columnDefinition("id"), endOfColumns})));
        ScopedConfig config(configFor(server.port()));
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TDMDB module(nullptr);
        TFDQuery statement("qStatement");
        statement.setConnection(module.FDConnection);
        statement.setSQL("DELETE FROM nodebank.tree RETURNING id");
        const QString error = errorOf([&] { statement.ExecSQL(); });
        QVERIFY2(error.contains("may or may not be stored"), qPrintable(error));
        // The loss must also show in the connection's state, not only in the error text.
        QVERIFY(!module.FDConnection->Connected());
    }

    // mysql_native_password ends with the server's OK or error; anything else is a refused login.
    void aLoginAnsweredWithAnExtraPacketIsARefusedLogin()
    {
        // This script is written out because answering() would finish the login with an OK packet.
        FakeServer server([](FakeServer &server, int client) {
            FakeServer::writePacket(client, FakeServer::greeting("mysql_native_password"), 0);
            quint8 sequence = 0;
            if (server.readPacket(client, &sequence).isEmpty())
                return;
            // A packet that starts with 01 is neither OK (00) nor an error (ff).
            FakeServer::writePacket(client, QByteArray("\x01\x04", 2), sequence + 1);
            // Waiting for the client here keeps the script from ending at once, so that the client
            // meets the packet before the connection closes.
            server.readPacket(client, &sequence, 2000);
        });
        ScopedConfig config(configFor(server.port()));
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TDMDB module(nullptr);
        QVERIFY(!module.FDConnection->Connected());
        // The constructor does not throw on a failed login: it shows one message box and leaves
        // the module unconnected.
        QCOMPARE(boxes.count(), 1);
        const QString message = boxes.texts()[0];
        QVERIFY2(message.contains("127.0.0.1") && message.contains("login") && !message.contains("(115)") &&
                     !message.contains("Can't connect"),
                 qPrintable(message));
    }
};

QTEST_MAIN(tst_ServerReplies)
#include "tst_serverreplies.moc"
