/*
 * Drives the Insert, Edit and Delete buttons of the main form against a MySQL server and checks
 * that the tree on screen, the rows in the table and the statements sent agree. init() puts the
 * sample rows back before each case, and the form shows what the table holds when it is built, so
 * a test that wants other rows or column types changes the table before creating TMainForm. A
 * ModalAnswerer has to exist before the click that opens a dialog, because the click returns only
 * when the dialog has closed. The last test works on the data module alone, against a second
 * client.
 */
#include "MainUnit.h"
#include "ModalAnswerer.h"
#include "ScopedConfig.h"
#include "TcpProxy.h"
#include "TestDb.h"
#include "db/SiteConfig.h"
#include "uDMDB.h"

#include <QAccessible>
#include <QLineEdit>
#include <QSqlDatabase>
#include <QTest>
#include <QThread>

#include <atomic>

using TestDb::Row;

namespace {

// Searches all nodes, also those under collapsed parents, and returns the first match or null.
// Callers often use the result unchecked, so the text must be in the table the form was built
// from.
TTreeNode *nodeWithText(TTreeView *view, const QString &text)
{
    for (int i = 0; i < view->Items()->Count(); ++i) {
        if (view->Items()->GetNodeFromIndex(i)->Text() == text)
            return view->Items()->GetNodeFromIndex(i);
    }
    return nullptr;
}

// Every node's (key, text), in depth-first order, and every row's (id, name) by key: the
// tree and the table agree when the sorted lists are equal.
QList<std::pair<TKey, QString>> shown(TTreeView *view)
{
    QList<std::pair<TKey, QString>> out;
    for (int i = 0; i < view->Items()->Count(); ++i) {
        const TTreeNode *node = view->Items()->GetNodeFromIndex(i);
        out.append({node->Data().value(), node->Text()});
    }
    // Sorting by key, then text, makes the comparison with stored() independent of where a node
    // hangs, so parents have to be checked separately.
    std::sort(out.begin(), out.end());
    return out;
}
// Keeps the order in which TestDb::rows() gives the rows, so equality with shown() needs them to
// come by ascending key. A null name turns into empty text here, and the two cannot be told apart.
QList<std::pair<TKey, QString>> stored()
{
    QList<std::pair<TKey, QString>> out;
    for (const Row &row : TestDb::rows())
        out.append({row.id, row.name.toString()});
    return out;
}

// Ids named by the recorded DELETE statements, in the order they ran.
QList<int> deletedIds()
{
    QList<int> ids;
    // The id is what follows the last equals sign: a statement ending in "id=4;" gives 4. Text
    // that is not a number would give 0, so the recorded statement must hold the value itself and
    // not a marker.
    for (const QString &statement : TestDb::recordedStatements("DELETE"))
        ids << statement.section(u'=', -1).remove(u';').trimmed().toInt();
    return ids;
}

// Every row's (id, IdParent, Name) as the server writes them as text, the name in hexadecimal:
// exact whatever the column types.
QList<QStringList> rowsAsText()
{
    QSqlQuery q(TestDb::admin());
    // The sort uses the id column and not its text form, so numeric keys come in numeric order: -4
    // before 1, and 2 before 10.
    q.exec("SELECT CAST(id AS CHAR), CAST(IdParent AS CHAR), HEX(Name) FROM nodebank.tree ORDER BY id");
    QList<QStringList> out;
    while (q.next())
        out.append({q.value(0).toString(), q.value(1).toString(), q.value(2).toString()});
    return out;
}

// Upper case, to match what HEX() returns in rowsAsText().
QString hex(const char *text)
{
    return QString::fromLatin1(QByteArray(text).toHex().toUpper());
}

// The tree used by most cases:
//   1 a
//   +- 2 b
//   |  +- 3 c
//   |     +- 4 d
//   5 e
//   +- 6 f
//   +- 7 g
const QList<Row> sample = {{1, -1, "a"}, {2, 1, "b"}, {3, 2, "c"}, {4, 3, "d"},
                           {5, -1, "e"}, {6, 5, "f"}, {7, 5, "g"}};

} // namespace

class tst_TreeEdit : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs before each data row as well as each test, so a case may change the rows without
    // affecting the next one.
    void init()
    {
        TestDb::resetTable();
        TestDb::insertRows(sample);
    }
    // A failed check leaves the test function at once, so recording is switched off here and not
    // at the end of the tests that switch it on.
    void cleanup() { TestDb::recordStatements(false); }

    void insert_data()
    {
        QTest::addColumn<QString>("select"); // "" for nothing
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QVariant>("idParent");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("name");

        // -1 is the IdParent of top-level rows, as in the sample.
        QTest::newRow("nothing selected: a top-level row with index 0")
            << ""
            << "top" << QVariant(-1) << 0 << "top";
        // The count covers the whole tree, not the children of the parent: 7 sample nodes plus one
        // gives 8, here and under d.
        QTest::newRow("under a top-level node: index is the node count plus one")
            << "a"
            << "child" << QVariant(1) << 8 << "child";
        QTest::newRow("under the deepest node: the same index") << "d"
                                                                << "deep" << QVariant(4) << 8 << "deep";
        // Insert trims the name, whereas Edit keeps its blanks, as edit_data() expects.
        QTest::newRow("blanks and control characters are trimmed from both ends")
            << "e"
            << " \t spaced out \t" << QVariant(5) << 8 << "spaced out";
        QTest::newRow("a hostile name is stored as typed")
            << ""
            << "x'); DROP TABLE tree; -- \\ % _ 🌳 שלום" << QVariant(-1) << 0
            << "x'); DROP TABLE tree; -- \\ % _ 🌳 שלום";
    }
    void insert()
    {
        QFETCH(QString, select);
        QFETCH(QString, typed);
        QFETCH(QVariant, idParent);
        QFETCH(int, index);
        QFETCH(QString, name);

        ModalAnswerer answers({ModalAnswerer::type(typed)});
        TMainForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        // The starting point for the focus checks at the end: with a parent the focus must move to
        // the tree, without one it must stay on this button.
        form.bInsert->setFocus();
        TTreeNode *parent = select.isEmpty() ? nullptr : nodeWithText(form.TreeView1, select);
        if (parent)
            parent->setSelected(true);
        // Closed beforehand, so that finding the parent expanded afterwards shows that the
        // insertion opened it.
        if (parent)
            parent->setExpanded(false);

        form.bInsert->click();
        QCOMPARE(answers.titles(), QStringList{"Новая запись"});
        QCOMPARE(answers.texts(), QStringList{""});

        // Relies on rows() returning the new row last, which holds while it has the highest key.
        const Row row = TestDb::rows().last();
        QCOMPARE(row.idParent, idParent);
        QCOMPARE(row.index.toInt(), index);
        QCOMPARE(row.name.toString(), name);

        // A new node is the last child of its parent. Without a parent it is the last top-level
        // node and has no children, so it comes last in the depth-first order too.
        TTreeNode *added =
            parent ? parent->GetLastChild()
                   : form.TreeView1->Items()->GetNodeFromIndex(form.TreeView1->Items()->Count() - 1);
        QCOMPARE(added->Text(), name); // the screen shows what was stored
        QCOMPARE(added->Data().value(), row.id);
        // The selection stays on the parent, so another insertion would add a sibling and not a
        // child of the new node.
        QVERIFY(!added->Selected());
        if (parent) {
            QVERIFY(parent->Expanded());
            QCOMPARE(form.TreeView1->Selected(), parent);
            QCOMPARE(form.focusWidget(), form.TreeView1);
        } else {
            QCOMPARE(added->Parent(), nullptr);
            QCOMPARE(form.TreeView1->Selected(), nullptr);
            QCOMPARE(form.focusWidget(), form.bInsert);
        }
    }

    // OK on an empty field counts as an answer, not as cancelling: one row and one node are added.
    void insertAcceptsAnEmptyNameAsEmptyText()
    {
        ModalAnswerer answers({ModalAnswerer::pressOk()});
        TMainForm form;
        form.show();
        form.bInsert->click();
        QCOMPARE(TestDb::rows().last().name, QVariant(QString("")));
        QCOMPARE(form.TreeView1->Items()->Count(), sample.size() + 1);
    }

    void cancellingChangesNothing_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<ModalAnswerer::Action>("cancel");
        QTest::newRow("Insert, Esc") << "Insert" << ModalAnswerer::type("x", Qt::Key_Escape);
        QTest::newRow("Insert, Cancel") << "Insert" << ModalAnswerer::click("Cancel");
        QTest::newRow("Edit, Esc") << "Edit" << ModalAnswerer::type("x", Qt::Key_Escape);
        QTest::newRow("Edit, close box") << "Edit" << ModalAnswerer::Action([](QWidget *d) { d->close(); });
    }
    // Whichever way the dialog is dismissed, no statement may be sent and neither the tree nor the
    // table may change.
    void cancellingChangesNothing()
    {
        QFETCH(QString, button);
        QFETCH(ModalAnswerer::Action, cancel);
        ModalAnswerer answers(cancel);
        TMainForm form;
        form.show();
        // Edit needs a selected node: without one it opens no dialog, and the check for one
        // answered dialog would fail.
        nodeWithText(form.TreeView1, "c")->setSelected(true);
        const auto before = shown(form.TreeView1);
        // Switched on after the form has loaded, so its own reading is not among the statements.
        TestDb::recordStatements(true);
        // The button is found by object name: "b" and "Insert" give bInsert.
        form.findChild<TButton *>("b" + button)->click();
        QCOMPARE(answers.count(), 1);
        QCOMPARE(TestDb::recordedStatements(), QStringList{});
        QCOMPARE(shown(form.TreeView1), before);
        QCOMPARE(stored(), before);
    }

    void edit_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("name");
        QTest::newRow("blanks are kept as typed") << "  spaced  "
                                                  << "  spaced  ";
        // An empty text here stands for pressing OK at once, so the name stays "c", yet one UPDATE
        // is still expected.
        QTest::newRow("OK without a change still writes") << ""
                                                          << "c";
        QTest::newRow("Cyrillic and emoji") << "Редактируем 🌳"
                                            << "Редактируем 🌳";
        QTest::newRow("quotes and a would-be statement") << "x'); DROP TABLE tree; --"
                                                         << "x'); DROP TABLE tree; --";
    }
    void edit()
    {
        QFETCH(QString, typed);
        QFETCH(QString, name);
        ModalAnswerer answers(typed.isEmpty() ? ModalAnswerer::pressOk()
                                              : ModalAnswerer::Action([typed](QWidget *d) {
                                                    // The field opens with the present name, so it is
                                                    // emptied first to leave nothing but the typed text.
                                                    d->findChild<QLineEdit *>()->clear();
                                                    ModalAnswerer::type(typed)(d);
                                                }));
        TMainForm form;
        form.show();
        TTreeNode *node = nodeWithText(form.TreeView1, "c");
        node->setSelected(true);
        TestDb::recordStatements(true);
        form.bEdit->click();
        QCOMPARE(answers.titles(), QStringList{"Редактируем узел"});
        QCOMPARE(answers.texts(), QStringList{"Новое название"});
        QCOMPARE(TestDb::recordedStatements("UPDATE").size(), 1);
        QCOMPARE(node->Text(), name);
        // Index 2 is the row with id 3, the one named "c" in the sample.
        QCOMPARE(TestDb::rows()[2].name.toString(), name);
        QCOMPARE(stored(), shown(form.TreeView1));
    }

    void deleteSubtree_data()
    {
        QTest::addColumn<QString>("select");
        QTest::addColumn<QList<int>>("deleted");
        QTest::newRow("a leaf: one statement") << "g" << QList<int>{7};
        // Children go before their parents, and a later sibling before an earlier one. If the run
        // broke off midway, the rows left over would still have their parents.
        QTest::newRow("a chain of three descendants: four statements, deepest first")
            << "a" << QList<int>{4, 3, 2, 1};
        QTest::newRow("two leaf children: the second child first") << "e" << QList<int>{7, 6, 5};
    }
    void deleteSubtree()
    {
        QFETCH(QString, select);
        QFETCH(QList<int>, deleted);
        ModalAnswerer answers(ModalAnswerer::pressOk());
        TMainForm form;
        form.show();
        nodeWithText(form.TreeView1, select)->setSelected(true);
        // From here on the statements are kept, and deletedIds() reads the order of deletion from
        // them.
        TestDb::recordStatements(true);
        form.bDelete->click();
        QCOMPARE(answers.count(), 0); // no question asked
        QCOMPARE(deletedIds(), deleted);
        QCOMPARE(nodeWithText(form.TreeView1, select), nullptr);
        QCOMPARE(stored(), shown(form.TreeView1));
        // For "a" four of the seven nodes go and three stay.
        QCOMPARE(form.TreeView1->Items()->Count(), sample.size() - deleted.size());
    }

    void withNothingSelectedEditAndDeleteDoNothing()
    {
        // Stands by so that an unexpected dialog would be answered and counted instead of blocking
        // the test.
        ModalAnswerer answers(ModalAnswerer::pressOk());
        TMainForm form;
        form.show();
        TestDb::recordStatements(true);
        form.bEdit->click();
        form.bDelete->click();
        QCOMPARE(answers.count(), 0);
        QCOMPARE(TestDb::recordedStatements(), QStringList{});
        QCOMPARE(form.TreeView1->Items()->Count(), sample.size());
    }

    void rowsShownElsewhereAreNotDeleted()
    {
        // Row 9 belongs under 8 but arrives first, so it shows at the top level.
        TestDb::resetTable();
        // MySQL allows AUTO_INCREMENT only on a key column, so the MODIFY that drops it has to go
        // with dropping the key. Without the key the rows are expected in the order of insertion,
        // 9 before 8.
        TestDb::exec("ALTER TABLE nodebank.tree MODIFY id INT NOT NULL, DROP PRIMARY KEY");
        TestDb::insertRows({{9, 8, "late child"}, {8, -1, "parent"}});
        ModalAnswerer answers(ModalAnswerer::pressOk());
        TMainForm form;
        form.show();
        nodeWithText(form.TreeView1, "parent")->setSelected(true);
        form.bDelete->click();
        // Delete follows the nodes below the selected one on screen, not IdParent in the table.
        // Row 9 therefore stays, although the row its IdParent names is gone.
        QCOMPARE(stored(), (QList<std::pair<TKey, QString>>{{9, "late child"}}));
        QCOMPARE(shown(form.TreeView1), stored());
    }

    void keysOfOtherColumnTypesReachExactlyTheirRows_data()
    {
        QTest::addColumn<QString>("type");   // of id and IdParent
        QTest::addColumn<QString>("parent"); // the keys of two nodes, one under the other
        QTest::addColumn<QString>("child");
        QTest::addColumn<QString>("next"); // the key AUTO_INCREMENT gives next, "" for none
        // The parent key is 2^63, one more than a signed 64-bit integer can hold. The child is
        // 2^64 - 3, so the next key is 2^64 - 2, still within the column's range.
        QTest::newRow("BIGINT UNSIGNED beyond the signed range") << "BIGINT UNSIGNED"
                                                                 << "9223372036854775808"
                                                                 << "18446744073709551613"
                                                                 << "18446744073709551614";
        // From -2^63 to 2^64 - 1: neither a signed nor an unsigned 64-bit integer can hold both
        // keys.
        QTest::newRow("DECIMAL from the signed minimum to the unsigned maximum") << "DECIMAL(20,0)"
                                                                                 << "-9223372036854775808"
                                                                                 << "18446744073709551615"
                                                                                 << "";
        QTest::newRow("DOUBLE holding whole numbers") << "DOUBLE"
                                                      << "-4"
                                                      << "3"
                                                      << "";
    }
    void keysOfOtherColumnTypesReachExactlyTheirRows()
    {
        QFETCH(QString, type);
        QFETCH(QString, parent);
        QFETCH(QString, child);
        QFETCH(QString, next);
        TestDb::resetTable();
        // The type goes to both columns. AUTO_INCREMENT is added only where the data names a next
        // key, and the insertion step below is run only then.
        TestDb::exec(QStringLiteral("ALTER TABLE nodebank.tree MODIFY id %1 NOT NULL %2, MODIFY IdParent %1")
                         .arg(type, next.isEmpty() ? "" : "AUTO_INCREMENT"));
        // Top-level rows use 0 as IdParent here, because an unsigned column cannot hold -1 and no
        // row has the key 0. "one" and "two" are bystanders that must come through all the steps
        // unchanged.
        TestDb::exec(QStringLiteral("INSERT INTO nodebank.tree (id, IdParent, Name) VALUES "
                                    "(1, 0, 'one'), (%1, 1, 'p'), (%2, %1, 'c'), (2, 0, 'two')")
                         .arg(parent, child));
        // One answer for each expected input dialog, in order: the rename, then the insertion.
        ModalAnswerer answers({ModalAnswerer::typeOrPressOk("renamed"), ModalAnswerer::typeOrPressOk("new")});
        TMainForm form;
        form.show();
        TTreeNode *p = nodeWithText(form.TreeView1, "p");
        QCOMPARE(nodeWithText(form.TreeView1, "c")->Parent(), p);

        nodeWithText(form.TreeView1, "c")->setSelected(true);
        form.bEdit->click();
        QCOMPARE(answers.count(), 1); // no error
        // The list covers the whole table, so a key rounded on its way to the server would show
        // up, either as a rename that missed or as a change to another row.
        QList<QStringList> expected = {{"1", "0", hex("one")},
                                       {"2", "0", hex("two")},
                                       {parent, "1", hex("p")},
                                       {child, parent, hex("renamed")}};
        const auto byKey = [](const QStringList &a, const QStringList &b) {
            // Sorts by number, as the server does. Large neighbours such as 2^64 - 3 and 2^64 - 2
            // become the same double, so the text breaks the tie.
            return a[0].toDouble() < b[0].toDouble() || (a[0].toDouble() == b[0].toDouble() && a[0] < b[0]);
        };
        std::sort(expected.begin(), expected.end(), byKey);
        QCOMPARE(rowsAsText(), expected);

        if (!next.isEmpty()) {
            p->setSelected(true);
            form.bInsert->click();
            QCOMPARE(answers.count(), 2);
            QCOMPARE(rowsAsText().last(), (QStringList{next, parent, hex("new")}));
            QCOMPARE(p->GetLastChild()->Text(), "new");
        }

        p->setSelected(true);
        form.bDelete->click();
        // Deleting p takes "c" with it, and "new" where it was inserted, leaving the two
        // bystanders.
        QCOMPARE(rowsAsText(), (QList<QStringList>{{"1", "0", hex("one")}, {"2", "0", hex("two")}}));
        QCOMPARE(form.TreeView1->Items()->Count(), 2);
        // An error box would raise this count, so it also shows that the deletion went through
        // without one.
        QCOMPARE(answers.count(), next.isEmpty() ? 1 : 2);
    }

    void namesThatAreNotUtf8AreWrittenBackAsStored_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("shown");
        // Each byte that cannot be decoded shows as one replacement character, so two bytes give
        // two.
        QTest::newRow("no character at all") << QByteArray("\xff\xfe") << QStringLiteral("\uFFFD\uFFFD");
        // The literal is split because "b" would otherwise be read as another hexadecimal digit of
        // the escape.
        QTest::newRow("a stray byte inside") << QByteArray("a\x80"
                                                           "b")
                                             << QStringLiteral("a\uFFFD"
                                                               "b");
        // Looks the same on screen as the row above although the bytes differ, so the bytes to
        // write back cannot be worked out from the label alone.
        QTest::newRow("a replacement character that is stored as such") << QByteArray("a\xef\xbf\xbd"
                                                                                      "b")
                                                                        << QStringLiteral("a\uFFFD"
                                                                                          "b");
        QTest::newRow("Cyrillic and an emoji") << QByteArray("Ёлка 🌳") << QStringLiteral("Ёлка 🌳");
    }
    void namesThatAreNotUtf8AreWrittenBackAsStored()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, shown);
        // A binary column takes the bytes as they are, with no character set to reject or convert
        // them.
        TestDb::exec("ALTER TABLE nodebank.tree MODIFY Name VARBINARY(255)");
        TestDb::exec(QStringLiteral("UPDATE nodebank.tree SET Name = X'%1' WHERE id = 3")
                         .arg(QString::fromLatin1(bytes.toHex())));
        const auto before = rowsAsText();
        ModalAnswerer answers({ModalAnswerer::pressOk(), [](QWidget *dialog) {
                                   // Puts the cursor behind the last character, so that the "!" is
                                   // added to the name and does not replace it.
                                   QTest::keyClick(dialog->findChild<QLineEdit *>(), Qt::Key_End);
                                   ModalAnswerer::type("!")(dialog);
                               }});
        TMainForm form;
        form.show();
        // Index 2 is the node of row 3 in depth-first order. It is found by position because its
        // text is no longer "c".
        TTreeNode *node = form.TreeView1->Items()->GetNodeFromIndex(2);
        QCOMPARE(node->Parent()->Text(), "b");
        QAccessibleInterface *view = QAccessible::queryAccessibleInterface(form.TreeView1);
        // Reads the name as a screen reader gets it, looking up the row anew on each call.
        const auto label = [&] {
            return view->child(form.TreeView1->Items()->RowOf(node))->text(QAccessible::Name);
        };
        QCOMPARE(label(), shown);

        node->setSelected(true);
        TestDb::recordStatements(true);
        form.bEdit->click(); // OK on the name as it came
        // The UPDATE must really run: the equal rows below then show that the bytes survived being
        // written, not that the write was skipped.
        QCOMPARE(TestDb::recordedStatements("UPDATE").size(), 1);
        QCOMPARE(rowsAsText(), before);
        QCOMPARE(label(), shown);

        form.bEdit->click(); // an addition keeps the bytes before it
        QCOMPARE(answers.count(), 2);
        // Row index 2, column 2 is the name of id 3. For the stray byte, 61 80 62 becomes
        // 61806221.
        QCOMPARE(rowsAsText()[2][2], QString::fromLatin1((bytes + "!").toHex().toUpper()));
        QCOMPARE(label(), shown + "!");
    }

    void serverGoneDuringAnEditLeavesTreeAndTableAgreeing_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("Insert") << "Insert";
        QTest::newRow("Edit") << "Edit";
        QTest::newRow("Delete") << "Delete";
    }
    void serverGoneDuringAnEditLeavesTreeAndTableAgreeing()
    {
        QFETCH(QString, button);
        const SiteConfig site = SiteConfig::load();
        TcpProxy proxy(site.host, quint16(site.port));
        // The form connects through the proxy and loses the server when it stops. stored() has to
        // work even then, so it depends on TestDb having a connection of its own.
        ScopedConfig config(ScopedConfig::forServer("127.0.0.1", proxy.port()));
        // Serves both kinds of dialog: one with a text field gets a name, any other is taken for a
        // message box and gets OK.
        ModalAnswerer answers([](QWidget *dialog) {
            if (dialog->findChild<QLineEdit *>())
                ModalAnswerer::type("renamed")(dialog);
            else
                ModalAnswerer::pressOk()(dialog);
        });
        TMainForm form;
        form.show();
        TButton *command = form.findChild<TButton *>("b" + button);
        nodeWithText(form.TreeView1, "e")->setSelected(true);

        proxy.stop();
        command->click();
        // Insert and Edit ask for the name before the error appears, so the error is looked for in
        // the last box.
        QVERIFY2(answers.texts().last().startsWith("[FireDAC][Phys][MySQL] "),
                 qPrintable(answers.texts().last()));
        QCOMPARE(shown(form.TreeView1), stored());

        proxy.start(); // the server is back: the same command now works
        // Selected again, because the failed command may have changed the selection or the nodes,
        // and an old pointer might no longer be valid.
        nodeWithText(form.TreeView1, "e")->setSelected(true);
        // Counted from here, so the boxes of the failed attempt do not matter. Delete must then
        // add none, and Insert and Edit one each.
        const int boxes = answers.count();
        command->click();
        QCOMPARE(answers.count(), boxes + (button == "Delete" ? 0 : 1)); // only the input dialog
        QCOMPARE(shown(form.TreeView1), stored());
    }

    void concurrentInsertsKeepEveryKeyItsOwn()
    {
        // Another client inserts as fast as it can while this one inserts and reads keys back.
        std::atomic<bool> stop{false};
        const SiteConfig site = SiteConfig::load();
        QThread *other = QThread::create([&] {
            {
                // A Qt SQL connection may be used only in the thread that opened it, so this one
                // is made here under its own name. The inner block destroys the connection object
                // and the query first, since removeDatabase() expects none in use.
                QSqlDatabase db = QSqlDatabase::addDatabase("QMYSQL", "other-client");
                db.setHostName(site.host);
                db.setPort(site.port);
                db.setUserName(site.user);
                db.setPassword(site.password);
                QVERIFY(db.open());
                QSqlQuery q(db);
                while (!stop)
                    q.exec("INSERT INTO nodebank.tree (IdParent, Name, `Index`) VALUES (-1, 'other', 0)");
            }
            QSqlDatabase::removeDatabase("other-client");
        });
        other->start();
        ModalAnswerer answers(ModalAnswerer::pressOk());
        TDMDB module(nullptr);
        QList<std::pair<TKey, QString>> mine;
        for (int i = 0; i < 150; ++i) {
            const QString name = QStringLiteral("mine %1").arg(i);
            // Each name occurs once, so a key that belongs to another row, such as one of the
            // other client's, makes a pair that is not in the table.
            mine.append({module.InsertNodeInDB(-1, 0, name), name});
        }
        stop = true;
        // The thread uses stop and site by reference, so it has to end before they go out of
        // scope. Waiting also settles the table before it is read.
        other->wait();
        delete other;
        const auto rows = stored();
        for (const auto &entry : std::as_const(mine))
            QVERIFY2(rows.contains(entry), qPrintable(QStringLiteral("key %1 is not the row \"%2\"")
                                                          .arg(entry.first.toString(), entry.second)));
        QVERIFY(rows.size() > mine.size());
    }
};

QTEST_MAIN(tst_TreeEdit)
#include "tst_treeedit.moc"
