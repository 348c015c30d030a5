#include "ModalAnswerer.h"
#include "ui/InputQuery.h"

#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QTest>

class tst_InputQuery : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void answers_data()
    {
        QTest::addColumn<QList<ModalAnswerer::Action>>("actions");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("value");

        const auto closeBox = [](QWidget *dialog) { dialog->close(); };
        QTest::newRow("Enter accepts the typed text, replacing the selected value")
            << QList<ModalAnswerer::Action>{ModalAnswerer::type("  new name ")} << true << "  new name ";
        QTest::newRow("the OK button accepts") << QList<ModalAnswerer::Action>{[](QWidget *d) {
            QTest::keyClicks(d->findChild<QLineEdit *>(), "typed");
            ModalAnswerer::click("OK")(d);
        }} << true << "typed";
        QTest::newRow("OK on an emptied box gives the empty text")
            << QList<ModalAnswerer::Action>{ModalAnswerer::type(QString(), Qt::Key_Delete),
                                            ModalAnswerer::pressOk()}
            << true << "";
        QTest::newRow("OK without typing keeps the value")
            << QList<ModalAnswerer::Action>{ModalAnswerer::pressOk()} << true << "old";
        QTest::newRow("Esc cancels") << QList<ModalAnswerer::Action>{ModalAnswerer::type("typed",
                                                                                         Qt::Key_Escape)}
                                     << false << "old";
        QTest::newRow("the Cancel button cancels") << QList<ModalAnswerer::Action>{[](QWidget *d) {
            QTest::keyClicks(d->findChild<QLineEdit *>(), "typed");
            ModalAnswerer::click("Cancel")(d);
        }} << false << "old";
        QTest::newRow("the close box cancels") << QList<ModalAnswerer::Action>{closeBox} << false << "old";
        QTest::newRow("at most 255 characters are typed")
            << QList<ModalAnswerer::Action>{ModalAnswerer::type(QString(300, u'ж'))} << true
            << QString(255, u'ж');
    }
    void answers()
    {
        QFETCH(QList<ModalAnswerer::Action>, actions);
        QFETCH(bool, result);
        QFETCH(QString, value);
        ModalAnswerer answerer(actions);
        QString text = "old";
        QCOMPARE(InputQuery("Caption", "Prompt", text), result);
        QCOMPARE(text, value);
        QCOMPARE(answerer.titles().value(0), "Caption");
        QCOMPARE(answerer.texts().value(0), "Prompt");
    }

    void layoutIsPromptThenEditCentredOnScreen()
    {
        QRect label, edit, frame;
        QString selected;
        bool editHasFocus = false;
        ModalAnswerer answerer([&](QWidget *dialog) {
            label = dialog->findChild<QLabel *>()->geometry();
            auto *line = dialog->findChild<QLineEdit *>();
            edit = line->geometry();
            selected = line->selectedText();
            editHasFocus = line->hasFocus();
            frame = dialog->frameGeometry();
            ModalAnswerer::press(Qt::Key_Escape)(dialog);
        });
        QString text = "value";
        QVERIFY(!InputQuery("c", "p", text));
        QCOMPARE(answerer.count(), 1);
        QVERIFY(label.right() < edit.left());
        QVERIFY(qAbs(label.center().y() - edit.center().y()) < 4);
        QCOMPARE(selected, "value");
        QVERIFY(editHasFocus);
        const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
        QVERIFY2((frame.center() - screenCentre).manhattanLength() < 4,
                 qPrintable(QStringLiteral("%1,%2 %3x%4")
                                .arg(frame.x())
                                .arg(frame.y())
                                .arg(frame.width())
                                .arg(frame.height())));
    }
};

QTEST_MAIN(tst_InputQuery)
#include "tst_inputquery.moc"
