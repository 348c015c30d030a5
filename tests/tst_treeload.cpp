/*
 * Loads a database table through TDMDB::UpdateTree into a TTreeView and checks the resulting tree,
 * error text and leftover state. Successful small cases are flattened to one string and compared
 * with a hand-written expectation, and arbitrary tables are compared with a slow in-memory model
 * of the load. The database table is shared by the tests, so it is reset first, then altered and
 * filled, and the module and view are created afterwards. Failure cases also check how many rows
 * stayed in the tree and that the view and query were released.
 */
#include "ErrorOf.h"
#include "ModalAnswerer.h"
#include "TestDb.h"
#include "core/Exception.h"
#include "uDMDB.h"

#include <QRandomGenerator>
#include <QTest>

using TestDb::Row;

namespace {

// "depth:label" for every node in depth-first order, joined by ";".
QString render(TTreeNodes *items)
{
    // Two roots where the first has a child come out as "0:a;1:b;0:c"; a tree without nodes gives
    // "", which is what the empty-table case expects. Comparing depth and order together is enough
    // to pin down the shape.
    QStringList lines;
    for (int i = 0; i < items->Count(); ++i) {
        const TTreeNode *node = items->GetNodeFromIndex(i);
        // The label is substituted last, so a "%1" inside a node's text is left alone.
        lines << QStringLiteral("%1:%2").arg(node->Level()).arg(node->Text());
    }
    return lines.join(u';');
}

// The load exactly as first written down: for every row, walk all nodes loaded so far in
// depth-first order and take the first whose key matches.
QString referenceLoad(const QList<Row> &rows)
{
    // Children are indices into the vector rather than pointers, because push_back may move the
    // nodes.
    struct Node {
        qint32 key;
        QString text;
        std::vector<int> children;
    };
    std::vector<Node> nodes;
    std::vector<int> top;
    // Walks with an explicit stack instead of recursion, so a long chain cannot exhaust the call
    // stack. It is rebuilt for every row, which makes the model quadratic: fine for 1500 rows, too
    // slow for the large test.
    const auto order = [&] {
        std::vector<std::pair<int, int>> out; // node, depth
        std::vector<std::pair<int, int>> stack;
        // Pushed in reverse because the stack hands back the last entry first: the earliest
        // top-level node must be visited first.
        for (auto it = top.rbegin(); it != top.rend(); ++it)
            stack.emplace_back(*it, 0);
        while (!stack.empty()) {
            // Copied, not bound by reference, since pop_back destroys the entry.
            const auto [n, depth] = stack.back();
            stack.pop_back();
            out.emplace_back(n, depth);
            // Children x, y, z are pushed as z, y, x, so x is popped next, and its whole subtree
            // comes out before y.
            for (auto it = nodes[size_t(n)].children.rbegin(); it != nodes[size_t(n)].children.rend(); ++it)
                stack.emplace_back(*it, depth + 1);
        }
        return out;
    };
    // The search runs before the row itself is added, so a row can attach to earlier rows but not
    // to itself or to later ones. With (1, parent 2) then (2, parent 1), the first finds nothing
    // and goes to the top, and the second lands under it.
    for (const Row &row : rows) {
        int parent = -1;
        for (const auto &[n, depth] : order()) {
            // A NULL parent is an invalid QVariant, and toInt() turns that into 0, so such a row
            // attaches to a node with key 0 if one is already loaded.
            if (nodes[size_t(n)].key == row.idParent.toInt()) {
                parent = n;
                break;
            }
        }
        // The node is stored before the child list is picked in the next statement; a reference
        // taken earlier could dangle when the vector grows.
        nodes.push_back({row.id, row.name.toString(), {}});
        (parent < 0 ? top : nodes[size_t(parent)].children).push_back(int(nodes.size() - 1));
    }
    QStringList lines;
    for (const auto &[n, depth] : order())
        lines << QStringLiteral("%1:%2").arg(depth).arg(nodes[size_t(n)].text);
    return lines.join(u';');
}

// Without a primary key the server returns rows in the order they were inserted, and keys
// may repeat, as in tables that other programs filled.
void insertInArrivalOrder(const QList<Row> &rows)
{
    // The key has to go before the insert, or repeated ids would be rejected. MODIFY replaces the
    // whole column definition, so NOT NULL must be restated.
    TestDb::exec("ALTER TABLE nodebank.tree MODIFY id INT NOT NULL, DROP PRIMARY KEY");
    TestDb::insertRows(rows);
}

} // namespace

class tst_TreeLoad : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this before every test function and, for data-driven ones, before every data
    // row. Tests change column types, drop keys and even drop the table, so the reset has to
    // rebuild the table, not just empty it.
    void init() { TestDb::resetTable(); }

    void shapeOfTheTree_data()
    {
        QTest::addColumn<QList<Row>>("rows");
        QTest::addColumn<QString>("expected");
        const QVariant null;
        QTest::newRow("an empty table yields an empty tree") << QList<Row>{} << "";
        QTest::newRow("a chain arriving parent first is one chain")
            << QList<Row>{{1, -1, "a"}, {2, 1, "b"}, {3, 2, "c"}} << "0:a;1:b;2:c";
        // Nodes are not moved once placed: c looks for 2 and b looks for 1 before either is
        // loaded, so both stay at the top.
        QTest::newRow("the same chain arriving child first is three top-level nodes")
            << QList<Row>{{3, 2, "c"}, {2, 1, "b"}, {1, -1, "a"}} << "0:c;0:b;0:a";
        QTest::newRow("a row that is its own parent is at the top level") << QList<Row>{{1, 1, "a"}} << "0:a";
        QTest::newRow("a parent that no row has puts the row at the top level")
            << QList<Row>{{1, -1, "a"}, {2, 99, "b"}} << "0:a;0:b";
        QTest::newRow("a NULL name is an empty label, a NULL parent is key 0")
            << QList<Row>{{0, -1, "zero"}, {1, null, null}, {2, null, "two"}} << "0:zero;1:;1:two";
        QTest::newRow("a cycle places its first row at the top level")
            << QList<Row>{{1, 2, "a"}, {2, 1, "b"}} << "0:a;1:b";
        QTest::newRow("siblings keep their arrival order")
            << QList<Row>{{1, -1, "p"}, {5, 1, "x"}, {3, 1, "y"}, {4, 1, "z"}} << "0:p;1:x;1:y;1:z";
        // q9 arrives before p9, but the walk goes p, p9, q, q9, so the child with parent 9 goes
        // under p9. A lookup that kept the first arrival would choose q9.
        QTest::newRow("a repeated key finds the node first in depth-first order")
            << QList<Row>{{1, -1, "p"}, {2, -1, "q"}, {9, 2, "q9"}, {9, 1, "p9"}, {10, 9, "child"}}
            << "0:p;1:p9;2:child;0:q;1:q9";
        // The folder emoji takes four bytes in UTF-8 and two QChars, and the 255 Cyrillic letters
        // take 510 bytes, so mixing up bytes and characters would show here.
        QTest::newRow("names of any script and length load as stored")
            << QList<Row>{{1, -1, "Документы 📁 \"q\" 'a' \\"}, {2, 1, "שלום"}, {3, 1, QString(255, u'я')}}
            << QStringLiteral("0:Документы 📁 \"q\" 'a' \\;1:שלום;1:") + QString(255, u'я');
    }
    void shapeOfTheTree()
    {
        QFETCH(QList<Row>, rows);
        QFETCH(QString, expected);
        insertInArrivalOrder(rows);
        // Checked before the load so that a wrong expectation is not blamed on UpdateTree. It also
        // exercises the model that the random test relies on.
        QCOMPARE(referenceLoad(rows), expected); // the fixture itself is right

        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TDMDB module(nullptr);
        TTreeView view;
        module.UpdateTree(&module, &view);
        QCOMPARE(render(view.Items()), expected);
        QCOMPARE(boxes.count(), 0);
    }

    // Expectations are written by hand because the model keeps keys as qint32 and cannot hold
    // these values.
    void keysOfOtherColumnTypesFindTheirParents_data()
    {
        QTest::addColumn<QString>("type"); // of id and IdParent
        QTest::addColumn<QString>("values");
        QTest::addColumn<QString>("expected");
        // 9223372036854775808 is 2^63 and 18446744073709551615 is 2^64-1; read as signed 64-bit
        // they would become the minimum and -1. Parent 0 matches no row, so a and b are top-level.
        QTest::newRow("BIGINT UNSIGNED beyond the signed range")
            << "BIGINT UNSIGNED"
            << "(1, 0, 'a'), (9223372036854775808, 0, 'b'), (18446744073709551615, 1, 'c'), "
               "(5, 9223372036854775808, 'under b'), (6, 18446744073709551615, 'under c')"
            << "0:a;1:c;2:under c;0:b;1:under b";
        // Neither a signed nor an unsigned 64-bit integer covers both ends of this range, so a key
        // must keep its sign apart from its full 64-bit magnitude.
        QTest::newRow("DECIMAL from the signed minimum to the unsigned maximum")
            << "DECIMAL(20,0)"
            << "(-9223372036854775808, 0, 'min'), (18446744073709551615, 0, 'max'), "
               "(1, 18446744073709551615, 'under max'), (2, -9223372036854775808, 'under min')"
            << "0:min;1:under min;0:max;1:under max";
        QTest::newRow("DOUBLE holding whole numbers")
            << "DOUBLE"
            << "(1, 0, 'a'), (2, 1, 'b'), (3, 2, 'c'), (-4, 0, 'd'), (5, -4, 'e')"
            << "0:a;1:b;2:c;0:d;1:e";
        // The server pads these to the display width, so 1 arrives with many zeros in front. Here
        // the zeros come from the column type and are accepted, unlike "007" in a text column.
        QTest::newRow("BIGINT UNSIGNED ZEROFILL, written with leading zeros")
            << "BIGINT UNSIGNED ZEROFILL"
            << "(1, 0, 'a'), (18446744073709551615, 1, 'b'), (3, 18446744073709551615, 'c')"
            << "0:a;1:b;2:c";
        QTest::newRow("FLOAT of up to six digits")
            << "FLOAT"
            << "(999999, 0, 'a'), (-999999, 999999, 'b'), (3, -999999, 'c')"
            << "0:a;1:b;2:c";
        QTest::newRow("text holding numbers as the server writes them")
            << "VARCHAR(30)"
            << "('1', '0', 'a'), ('18446744073709551615', '1', 'b'), ('-9223372036854775808', "
               "'18446744073709551615', 'c')"
            << "0:a;1:b;2:c";
    }
    // The type placeholder occurs twice in the ALTER and arg() fills both, so id and IdParent
    // always share a type.
    void keysOfOtherColumnTypesFindTheirParents()
    {
        QFETCH(QString, type);
        QFETCH(QString, values);
        QFETCH(QString, expected);
        // No primary key: the rows arrive in the order they were inserted.
        TestDb::exec(QStringLiteral("ALTER TABLE nodebank.tree MODIFY id %1 NOT NULL, DROP PRIMARY KEY, "
                                    "MODIFY IdParent %1")
                         .arg(type));
        TestDb::exec("INSERT INTO nodebank.tree (id, IdParent, Name) VALUES " + values);
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TDMDB module(nullptr);
        TTreeView view;
        module.UpdateTree(&module, &view);
        QCOMPARE(render(view.Items()), expected);
        QCOMPARE(boxes.count(), 0);
    }

    // Cases with several rows list their ids in ascending order of the column's type ('0' sorts
    // before '007' as text). Key order and insertion order therefore agree, and the number of rows
    // loaded before the bad one is well defined.
    void aKeyThatIsNoExactIntegerStopsTheLoad_data()
    {
        QTest::addColumn<QString>("alter");
        QTest::addColumn<QString>("values");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("loaded"); // the rows before it, which stay
        // The caller passes the name with its quotes, because a NULL name is shown bare.
        const QString idError =
            "Cannot load the tree: the row with id %1 and name %2 has an id that is not a "
            "whole number from -9223372036854775808 to 18446744073709551615";
        const QString parentError =
            "Cannot load the tree: the row with id %1 and name %2 has an IdParent (%3) "
            "that is not a whole number from -9223372036854775808 to 18446744073709551615";
        QTest::newRow("a DOUBLE id with a fraction")
            << "MODIFY id DOUBLE NOT NULL"
            << "(1, -1, 'a'), (2, 1, 'two'), (2.5, 1, 'two and a half')"
            << idError.arg("2.5", "\"two and a half\"") << 2;
        // 1e19 is whole and below the upper limit, but it arrives in exponent form instead of
        // plain digits and is refused with the same message.
        QTest::newRow("a DOUBLE id written with an exponent")
            << "MODIFY id DOUBLE NOT NULL"
            << "(1e19, -1, 'big')" << idError.arg("1e19", "\"big\"") << 0;
        // 18446744073709551616 is 2^64, one past the largest accepted key; the row at the limit
        // itself loads, hence a count of 1.
        QTest::newRow("a DECIMAL id beyond 64 bits")
            << "MODIFY id DECIMAL(30,0) NOT NULL"
            << "(18446744073709551615, -1, 'max'), (18446744073709551616, -1, 'beyond')"
            << idError.arg("18446744073709551616", "\"beyond\"") << 1;
        QTest::newRow("a DECIMAL id below 64 bits")
            << "MODIFY id DECIMAL(30,0) NOT NULL"
            << "(-9223372036854775809, -1, NULL)" << idError.arg("-9223372036854775809", "NULL") << 0;
        QTest::newRow("a text id that is no number")
            << "MODIFY id VARCHAR(20) NOT NULL"
            << "('7', -1, 'seven'), ('x7', -1, 'ex')" << idError.arg("x7", "\"ex\"") << 1;
        // The server writes a FLOAT to six significant digits: 1234567 comes as "1234570",
        // which is another number.
        QTest::newRow("a FLOAT id of more than six digits")
            << "MODIFY id FLOAT NOT NULL"
            << "(999999, -1, 'six'), (1234567, -1, 'seven')"
            << QStringLiteral(
                   "Cannot load the tree: the row with id 1234570 and name \"seven\" has an id that "
                   "its FLOAT column holds only to six digits")
            << 1;
        // A text column tells "7" from "007", but a number matches both: only the number as the
        // server would write it is a key.
        QTest::newRow("a text id with a leading zero")
            << "MODIFY id VARCHAR(20) NOT NULL"
            << "('0', -1, 'zero'), ('007', -1, 'bond')"
            << QStringLiteral("Cannot load the tree: the row with id 007 and name \"bond\" has an id that "
                              "is not written as a number is (no leading zero, sign or blank)")
            << 1;
        // The bits 00110111 are 55, the character code of "7". Taken as text, the byte would pass
        // for key 7 although the column holds 55.
        QTest::newRow("a BIT id whose byte reads as a digit")
            << "MODIFY id BIT(8) NOT NULL"
            << "(b'00110111', -1, 'bits')"
            << QStringLiteral("Cannot load the tree: the row with id 7 and name \"bits\" has an id that "
                              "its BIT column comes as raw bytes, not as a number")
            << 0;
        // Numerically this equals 0, whose written form is "0", so accepting it would give one key
        // two spellings.
        QTest::newRow("a text id of minus zero")
            << "MODIFY id VARCHAR(20) NOT NULL"
            << "('-0', -1, 'minus zero')"
            << QStringLiteral(
                   "Cannot load the tree: the row with id -0 and name \"minus zero\" has an id that "
                   "is not written as a number is (no leading zero, sign or blank)")
            << 0;
        QTest::newRow("a text IdParent with a plus sign")
            << "MODIFY IdParent VARCHAR(20)"
            << "(1, '+5', 'a')" << parentError.arg("1", "\"a\"", "+5") << 0;
        // A primary key column cannot hold NULL, so the key is dropped along with the NOT NULL.
        QTest::newRow("a NULL id")
            << "MODIFY id INT NULL, DROP PRIMARY KEY"
            << "(NULL, -1, 'nobody')"
            << "Cannot load the tree: the row with id NULL and name \"nobody\" has no id" << 0;
        QTest::newRow("a DOUBLE IdParent with a fraction")
            << "MODIFY IdParent DOUBLE"
            << "(1, -1, 'a'), (2, 1.5, 'b')" << parentError.arg("2", "\"b\"", "1.5") << 1;
        QTest::newRow("a text IdParent that is no number")
            << "MODIFY IdParent VARCHAR(20)"
            << "(1, 'root', 'a')" << parentError.arg("1", "\"a\"", "root") << 0;
    }
    void aKeyThatIsNoExactIntegerStopsTheLoad()
    {
        QFETCH(QString, alter);
        QFETCH(QString, values);
        QFETCH(QString, error);
        QFETCH(int, loaded);
        TestDb::exec("ALTER TABLE nodebank.tree " + alter);
        TestDb::exec("INSERT INTO nodebank.tree (id, IdParent, Name) VALUES " + values);
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TDMDB module(nullptr);
        TTreeView view;
        QCOMPARE(errorOf([&] { module.UpdateTree(&module, &view); }), error);
        // Rows before the bad one stay in the tree; the load is not rolled back.
        QCOMPARE(view.Items()->Count(), loaded);
        // The exception must not leave the view in its updating state or the query open, as the
        // same objects may be used for another load.
        QVERIFY(!view.Items()->Updating());
        QVERIFY(!module.qSelect->Active());
    }

    // The fixed seed gives the same table on every run, so a failure can be repeated. Adding or
    // reordering draws changes the whole table.
    void randomTableLoadsAsTheNodeByNodeWalkWould()
    {
        // Parents before and after their children, missing, repeated and self-referring.
        QRandomGenerator random(20261215);
        QList<Row> rows;
        const int n = 1500;
        for (int i = 0; i < n; ++i) {
            // 1500 draws from 1 to 1500 make repeated ids practically certain. The label is the
            // row's position, which tells rows with the same id apart.
            const qint32 id = qint32(random.bounded(n)) + 1;
            const int kind = random.bounded(10);
            // About a tenth get -1, which no row has, and a tenth name themselves, which can still
            // match an earlier row with the same id. The rest draw from 1 to 1550, where anything
            // above 1500 is missing.
            const QVariant parent = kind == 0   ? QVariant(-1)
                                    : kind == 1 ? QVariant(id)
                                                : QVariant(random.bounded(n + 50) + 1);
            rows << Row{id, parent, QString::number(i)};
        }
        insertInArrivalOrder(rows);
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TDMDB module(nullptr);
        TTreeView view;
        module.UpdateTree(&module, &view);
        QCOMPARE(render(view.Items()), referenceLoad(rows));
    }

    // Needs a table seq_1_to_100000 with a column seq, as MariaDB's Sequence engine provides.
    // RAND(seq) is seeded per row, so the parents are repeatable; they run from 0 to 109999, and 0
    // or anything above 100000 matches no row.
    void aHundredThousandRowsLoadEachOnceUnderTheirParent()
    {
        // Parents anywhere in the table: before, after, missing or the row itself.
        TestDb::exec(
            "INSERT INTO nodebank.tree (id, IdParent, Name, `Index`) "
            "SELECT seq, FLOOR(RAND(seq) * 110000), CONCAT('n', seq), 0 FROM nodebank.seq_1_to_100000");
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TDMDB module(nullptr);
        TTreeView view;
        module.UpdateTree(&module, &view);
        QCOMPARE(view.Items()->Count(), 100000);
        QHash<TKey, TKey> parentOf;
        for (const Row &row : TestDb::rows())
            parentOf.insert(row.id, row.idParent.toInt());
        // The node count equals the row count and no key may repeat, so together with the label
        // check every row is shown to be loaded exactly once.
        QSet<TKey> seen;
        for (int i = 0; i < view.Items()->Count(); ++i) {
            const TTreeNode *node = view.Items()->GetNodeFromIndex(i);
            const TKey key = node->Data().value();
            QVERIFY(!seen.contains(key));
            seen.insert(key);
            QCOMPARE(node->Text(), "n" + key.toString());
            // Just nodes with a parent are compared: a top-level node may rightly have a parent
            // key that is missing, its own, or from a later row.
            if (node->Parent())
                QCOMPARE(node->Parent()->Data().value(), parentOf.value(key));
        }
        QCOMPARE(boxes.count(), 0);
    }

    void reloadGivesTheSameTreeAndEveryNodeItsKey()
    {
        TestDb::insertRows({{1, -1, "a"}, {2, 1, "b"}, {3, -1, "c"}, {4, 3, "d"}});
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TDMDB module(nullptr);
        TTreeView view;
        module.UpdateTree(&module, &view);
        const QString first = render(view.Items());
        // Selects a node before the reload, so the later check shows that the selection does not
        // carry over to the new tree.
        view.Items()->GetNodeFromIndex(1)->setSelected(true);
        module.UpdateTree(&module, &view);
        QCOMPARE(render(view.Items()), first);
        QCOMPARE(view.Items()->Count(), 4);
        QList<TKey> keys;
        for (int i = 0; i < view.Items()->Count(); ++i) {
            const TTreeNode *node = view.Items()->GetNodeFromIndex(i);
            keys << node->Data().value();
            QVERIFY(!node->Expanded());
        }
        QCOMPARE(keys, (QList<TKey>{1, 2, 3, 4}));
        QCOMPARE(view.Selected(), nullptr); // the load selects nothing
        // Despite its name, FindParentNode returns the node whose own key is the argument: key 3
        // is "c", third in depth-first order and itself top-level. An unknown key gives nullptr.
        QCOMPARE(module.FindParentNode(3, &view), view.Items()->GetNodeFromIndex(2));
        QCOMPARE(module.FindParentNode(42, &view), nullptr);

        module.ClearTree(&view);
        QCOMPARE(view.Items()->Count(), 0);
    }

    void aFailedLoadLeavesACleanStateForTheNext()
    {
        TestDb::insertRows({{1, -1, "a"}, {2, 1, "b"}});
        // Dropped after the insert, which still needs the column. The query then runs but the
        // field lookup fails, unlike the missing table below, where the server reports the error.
        TestDb::exec("ALTER TABLE nodebank.tree DROP COLUMN Name");
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TDMDB module(nullptr);
        TTreeView view;
        QCOMPARE(errorOf([&] { module.UpdateTree(&module, &view); }), "qSelect: Field 'name' not found");
        QCOMPARE(view.Items()->Count(), 0);
        QVERIFY(!view.Items()->Updating());
        QVERIFY(!module.qSelect->Active());

        // The new column is NULL for existing rows, so the UPDATE gives them labels. The same
        // module and view are reused on purpose: state left by the failed load would break this
        // one.
        TestDb::exec("ALTER TABLE nodebank.tree ADD COLUMN Name VARCHAR(255)");
        TestDb::exec("UPDATE nodebank.tree SET Name = CONCAT('n', id)");
        module.UpdateTree(&module, &view);
        QCOMPARE(render(view.Items()), "0:n1;1:n2");
    }

    void aMissingTableIsReported()
    {
        TestDb::exec("DROP TABLE nodebank.tree");
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TDMDB module(nullptr);
        TTreeView view;
        QCOMPARE(errorOf([&] { module.UpdateTree(&module, &view); }),
                 "[FireDAC][Phys][MySQL] Table 'nodebank.tree' doesn't exist");
    }
};

// The class is declared in a .cpp file, so its moc output has to be included here, after the
// declaration.
QTEST_MAIN(tst_TreeLoad)
#include "tst_treeload.moc"
