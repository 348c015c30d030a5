/*
 * Checks how SqlParams::parse turns SQL with :name markers into positional SQL plus a list of
 * names. Each data row pairs one input with both expected results, and one parse must give the two
 * together. Many of the rows hold colons that must be left alone, since taking one for a marker
 * would put an extra question mark into the statement.
 */
#include "db/SqlParams.h"

#include <QTest>

class tst_SqlParams : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void markers_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("positional");
        QTest::addColumn<QStringList>("names");

        QTest::newRow("named markers become question marks, in order")
            << "INSERT INTO `nodebank`.`tree` (`IdParent`, `Name`, `Index`) VALUES (:idParent, :name, "
               ":index);\n"
            << "INSERT INTO `nodebank`.`tree` (`IdParent`, `Name`, `Index`) VALUES (?, ?, ?);\n"
            << QStringList{"idParent", "name", "index"};
        QTest::newRow("a colon inside back quotes is part of the identifier")
            << "SELECT `a:b` FROM t WHERE id=:id"
            << "SELECT `a:b` FROM t WHERE id=?" << QStringList{"id"};
        // Three traps before the real marker: a plain :x, a single quote that must not open a
        // literal inside double quotes, and a doubled '' that must not end one.
        QTest::newRow("a colon inside a string literal is text")
            << "SELECT ':x', \"it's :y\", 'a''b:z' WHERE id=:id"
            << "SELECT ':x', \"it's :y\", 'a''b:z' WHERE id=?" << QStringList{"id"};
        // The SQL holds one backslash before the quote. Ending the literal there would expose :x.
        QTest::newRow("an escaped quote does not end the literal")
            << "SELECT 'a\\':x' WHERE id=:id"
            << "SELECT 'a\\':x' WHERE id=?" << QStringList{"id"};
        QTest::newRow("comments are skipped")
            << "SELECT 1 -- :a\n# :b\n/* :c */ WHERE id=:id"
            << "SELECT 1 -- :a\n# :b\n/* :c */ WHERE id=?" << QStringList{"id"};
        // Two question marks need two entries, and case is kept.
        QTest::newRow("a repeated name is two markers") << "SELECT :a, :A"
                                                        << "SELECT ?, ?" << QStringList{"a", "A"};
        QTest::newRow("a lone colon or a double colon is no marker") << "SELECT a : b, x::y"
                                                                     << "SELECT a : b, x::y" << QStringList{};
        QTest::newRow("no markers") << "SELECT * FROM nodebank.tree;"
                                    << "SELECT * FROM nodebank.tree;" << QStringList{};
    }
    void markers()
    {
        QFETCH(QString, sql);
        QFETCH(QString, positional);
        QFETCH(QStringList, names);
        const SqlParams parsed = SqlParams::parse(sql);
        QCOMPARE(parsed.positionalSql, positional);
        QCOMPARE(parsed.names, names);
    }
};

QTEST_GUILESS_MAIN(tst_SqlParams)
#include "tst_sqlparams.moc"
