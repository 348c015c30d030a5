/*
 * Exercises the modal prompt InputQuery by acting on its dialog as a user would. Each test builds
 * a ModalAnswerer with its actions before making the call, since the calling code cannot continue
 * until the dialog has been closed. The string passed in is both the starting value and the
 * result, so tests compare it afterwards: accepting stores the edited text, cancelling must leave
 * it alone. In the table-driven tests, a slot ending in _data fills the rows and Qt Test runs the
 * slot of the same name once for each.
 */
#include "ModalAnswerer.h"
#include "ui/InputQuery.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QTest>

namespace {

// Types text one character (code point) per key press, as a keyboard or an input method
// delivers it; QTest::keyClicks would send the halves of a surrogate pair apart.
void typeCharacters(QWidget *widget, const QString &text)
{
    for (qsizetype i = 0; i < text.size();) {
        // A tree emoji is two UTF-16 units, so n is 2 and both halves travel in one event: 130
        // emoji are 260 units but 130 key presses.
        const qsizetype n = text[i].isHighSurrogate() ? 2 : 1;
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, text.mid(i, n));
        // sendEvent delivers before it returns and does not take ownership, so the event can live
        // on the stack.
        QApplication::sendEvent(widget, &press);
        i += n;
    }
}

} // namespace

class tst_InputQuery : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void answers_data()
    {
        QTest::addColumn<QList<ModalAnswerer::Action>>("actions");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("value");

        const auto closeBox = [](QWidget *dialog) { dialog->close(); };
        // The blanks around the name must come back too: the expected value is not trimmed.
        QTest::newRow("Enter accepts the typed text, replacing the selected value")
            << QList<ModalAnswerer::Action>{ModalAnswerer::type("  new name ")} << true << "  new name ";
        QTest::newRow("the OK button accepts") << QList<ModalAnswerer::Action>{[](QWidget *d) {
            QTest::keyClicks(d->findChild<QLineEdit *>(), "typed");
            ModalAnswerer::click("OK")(d);
        }} << true << "typed";
        // Delete removes the preselected "old" but leaves the dialog open, so a second action has
        // to press OK. The true result tells an empty answer from a cancelled one.
        QTest::newRow("OK on an emptied box gives the empty text")
            << QList<ModalAnswerer::Action>{ModalAnswerer::type(QString(), Qt::Key_Delete),
                                            ModalAnswerer::pressOk()}
            << true << "";
        QTest::newRow("OK without typing keeps the value")
            << QList<ModalAnswerer::Action>{ModalAnswerer::pressOk()} << true << "old";
        QTest::newRow("Esc cancels") << QList<ModalAnswerer::Action>{ModalAnswerer::type("typed",
                                                                                         Qt::Key_Escape)}
                                     << false << "old";
        // Text is typed first to show that cancelling discards it and "old" survives.
        QTest::newRow("the Cancel button cancels") << QList<ModalAnswerer::Action>{[](QWidget *d) {
            QTest::keyClicks(d->findChild<QLineEdit *>(), "typed");
            ModalAnswerer::click("Cancel")(d);
        }} << false << "old";
        QTest::newRow("the close box cancels") << QList<ModalAnswerer::Action>{closeBox} << false << "old";
        // This letter is a single UTF-16 unit, so the row checks the limit itself but not whether
        // units or characters are counted.
        QTest::newRow("at most 255 characters are typed")
            << QList<ModalAnswerer::Action>{ModalAnswerer::type(QString(300, u'ж'))} << true
            << QString(255, u'ж');
    }

    // Characters are code points, as the column counts them; an emoji is two UTF-16 units.
    void namesAreCountedInCharactersNeverCutInsideOne_data()
    {
        const QString emoji = QStringLiteral("🌳");
        const auto repeat = [](const QString &s, int n) { return s.repeated(n); };
        const auto paste = [](const QString &text) {
            // The text is captured by copy because the action runs later, when the argument given
            // to paste is gone.
            return [text](QWidget *d) {
                auto *edit = d->findChild<QLineEdit *>();
                edit->selectAll();
                edit->insert(text); // what a paste does
                QTest::keyClick(edit, Qt::Key_Return);
            };
        };
        // The dialog opens with its value selected. Moving to the end drops the selection, so
        // typing appends; with toEnd false the first character replaces the whole value.
        const auto typeAtEnd = [](const QString &text, bool toEnd = true) {
            return [text, toEnd](QWidget *d) {
                auto *edit = d->findChild<QLineEdit *>();
                if (toEnd)
                    edit->end(false);
                typeCharacters(edit, text);
                QTest::keyClick(edit, Qt::Key_Return);
            };
        };
        QTest::addColumn<QString>("start");
        QTest::addColumn<ModalAnswerer::Action>("action");
        QTest::addColumn<QString>("value");
        // These are 260 units, so a limit of 255 units would cut them short.
        QTest::newRow("130 typed emoji are all kept")
            << "" << ModalAnswerer::Action(typeAtEnd(repeat(emoji, 130))) << repeat(emoji, 130);
        QTest::newRow("300 typed emoji stop at 255")
            << "" << ModalAnswerer::Action(typeAtEnd(repeat(emoji, 300))) << repeat(emoji, 255);
        QTest::newRow("typing replaces the selected value")
            << repeat(emoji, 255) << ModalAnswerer::Action(typeAtEnd("new", false)) << "new";
        QTest::newRow("300 pasted emoji are cut to 255 whole ones")
            << "" << ModalAnswerer::Action(paste(repeat(emoji, 300))) << repeat(emoji, 255);
        QTest::newRow("a paste with line breaks is kept as it is")
            << "" << ModalAnswerer::Action(paste("one\ntwo")) << "one\ntwo";
        QTest::newRow("OK on 255 stored emoji keeps them") << repeat(emoji, 255) << ModalAnswerer::pressOk()
                                                           << repeat(emoji, 255);
        // The limit applies to what is added; a starting value already beyond it must not be
        // truncated.
        QTest::newRow("OK on a 300-character value keeps it whole")
            << QString(300, u'x') << ModalAnswerer::pressOk() << QString(300, u'x');
        QTest::newRow("nothing can be added to an over-long value")
            << QString(300, u'x') << ModalAnswerer::Action(typeAtEnd("yz")) << QString(300, u'x');
        // The first emoji is character 255 and is kept, although it brings the text to 256 units;
        // the second would be character 256 and is refused.
        QTest::newRow("an emoji does not fit in the last unit")
            << QString(254, u'x') << ModalAnswerer::Action(typeAtEnd(emoji + emoji)) << QString(254, u'x') + emoji;
    }
    void namesAreCountedInCharactersNeverCutInsideOne()
    {
        QFETCH(QString, start);
        QFETCH(ModalAnswerer::Action, action);
        QFETCH(QString, value);
        ModalAnswerer answerer(action);
        QString text = start;
        QVERIFY(InputQuery("Caption", "Prompt", text));
        // Comparing sizes first makes a wrong length fail with two numbers instead of two very
        // long strings.
        QCOMPARE(text.size(), value.size());
        QCOMPARE(text, value);
    }

    void thePromptIsPlainText()
    {
        QString shown;
        ModalAnswerer answerer([&](QWidget *dialog) {
            auto *label = dialog->findChild<QLabel *>();
            // Any other text format yields an empty string, so the comparison below fails even if
            // the label's text matches.
            shown = label->textFormat() == Qt::PlainText ? label->text() : QString();
            ModalAnswerer::press(Qt::Key_Escape)(dialog);
        });
        QString text;
        InputQuery("c", "<b>bold</b>", text);
        QCOMPARE(shown, "<b>bold</b>");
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
        // value(0) gives an empty string when nothing was recorded, so a missing dialog fails the
        // comparison rather than indexing out of range.
        QCOMPARE(answerer.titles().value(0), "Caption");
        QCOMPARE(answerer.texts().value(0), "Prompt");
    }

    void layoutIsPromptThenEditCentredOnScreen()
    {
        QRect label, edit, frame;
        QString selected;
        bool editHasFocus = false;
        // Geometry, selection and focus are copied out while the dialog is open, then Esc closes
        // it so that InputQuery can return.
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
        // The horizontal and vertical offsets are added: 2 and 1 pass, 2 and 2 fail. This leaves
        // room for rounding of the centres.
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
