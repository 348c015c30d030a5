#include "ErrorOf.h"
#include "ui/TTreeView.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QHelpEvent>
#include <QTextDocument>
#include <QToolTip>
#include <QSignalSpy>
#include <QTest>

namespace {

// Builds
//   A
//   +- A1
//   |  +- A1a
//   +- A2
//   B
struct Fixture {
    TTreeView view;
    QAbstractItemModelTester tester{view.Items(), QAbstractItemModelTester::FailureReportingMode::QtTest};
    TTreeNodes *items = view.Items();
    TTreeNode *a = items->AddChildObject(nullptr, "A", 1);
    TTreeNode *a1 = items->AddChildObject(a, "A1", 2);
    TTreeNode *a1a = items->AddChildObject(a1, "A1a", 3);
    TTreeNode *a2 = items->AddChildObject(a, "A2", 4);
    TTreeNode *b = items->AddChildObject(nullptr, "B", 5);

    // The rows the view lists, top to bottom.
    QStringList rows()
    {
        QStringList texts;
        for (int row = 0; row < items->rowCount(); ++row)
            texts << items->data(items->index(row, 0)).toString();
        return texts;
    }

    QStringList order()
    {
        QStringList texts;
        for (int i = 0; i < items->Count(); ++i)
            texts << items->GetNodeFromIndex(i)->Text();
        return texts;
    }
};

QString invalidIndexMessage(TTreeNodes *items, int index)
{
    return errorOf([&] { items->GetNodeFromIndex(index); });
}

} // namespace

class tst_TreeNodes : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void absoluteIndexIsDepthFirst()
    {
        Fixture f;
        QCOMPARE(f.items->Count(), 5);
        QCOMPARE(f.order(), (QStringList{"A", "A1", "A1a", "A2", "B"}));
        // Appending to an earlier node lands in the middle of the order.
        f.items->AddChildObject(f.a1, "A1b", 6);
        QCOMPARE(f.order(), (QStringList{"A", "A1", "A1a", "A1b", "A2", "B"}));
        QCOMPARE(*f.items->GetNodeFromIndex(3)->Data(), 6);
    }

    void indexOutsideTheRangeIsInvalid_data()
    {
        QTest::addColumn<int>("index");
        QTest::newRow("below zero") << -1;
        QTest::newRow("at the count") << 5;
        QTest::newRow("far beyond") << 1000;
    }
    void indexOutsideTheRangeIsInvalid()
    {
        QFETCH(int, index);
        Fixture f;
        QCOMPARE(invalidIndexMessage(f.items, index), "Invalid index");
    }

    void emptyTreeHasNoValidIndex()
    {
        TTreeView view;
        QCOMPARE(view.Items()->Count(), 0);
        QCOMPARE(invalidIndexMessage(view.Items(), 0), "Invalid index");
    }

    void appendAddsLastChildAndNeitherSelectsNorExpands()
    {
        Fixture f;
        TTreeNode *top = f.items->AddChildObject(nullptr, "C", 7);
        QCOMPARE(top->Parent(), nullptr);
        QCOMPARE(top->Index(), 2);
        TTreeNode *child = f.items->AddChildObject(f.a, "A3", 8);
        QCOMPARE(f.a->GetLastChild(), child);
        QCOMPARE(child->Parent(), f.a);
        QCOMPARE(f.view.Selected(), nullptr);
        QVERIFY(!f.a->Expanded());
        QVERIFY(!f.items->indexOf(child).isValid()); // A is collapsed: its children are not listed
    }

    void deleteRemovesTheSubtree()
    {
        Fixture f;
        f.a1->Delete();
        QCOMPARE(f.order(), (QStringList{"A", "A2", "B"}));
        QCOMPARE(f.a2->Index(), 0);
        f.items->Delete(f.a);
        QCOMPARE(f.order(), QStringList{"B"});
        QCOMPARE(f.b->Index(), 0);
        f.items->Clear();
        QCOMPARE(f.items->Count(), 0);
        QCOMPARE(f.items->rowCount(), 0);
    }

    void nestedBatchResetsTheViewOnceAtTheOuterEnd()
    {
        Fixture f;
        QSignalSpy inserted(f.items, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(f.items, &QAbstractItemModel::rowsRemoved);
        QSignalSpy reset(f.items, &QAbstractItemModel::modelReset);
        f.items->BeginUpdate();
        f.items->BeginUpdate();
        f.items->AddChildObject(f.b, "B1", 9);
        f.a1a->Delete();
        f.items->EndUpdate();
        QCOMPARE(reset.count(), 0);
        f.items->AddChildObject(nullptr, "C", 10);
        f.items->EndUpdate();
        QCOMPARE(reset.count(), 1);
        QCOMPARE(inserted.count(), 0);
        QCOMPARE(removed.count(), 0);
        QCOMPARE(f.order(), (QStringList{"A", "A1", "A2", "B", "B1", "C"}));
        // An unbalanced EndUpdate is harmless.
        f.items->EndUpdate();
        QCOMPARE(reset.count(), 1);
    }

    void theViewListsTheNodesOfExpandedParents()
    {
        Fixture f;
        QCOMPARE(f.rows(), (QStringList{"A", "B"}));
        f.a1a->setExpanded(true); // no children: no effect
        QVERIFY(!f.a1a->Expanded());

        f.a->setExpanded(true);
        QCOMPARE(f.rows(), (QStringList{"A", "A1", "A2", "B"}));

        // In a batch, flags are applied when the batch ends.
        f.items->BeginUpdate();
        for (int i = 0; i < f.items->Count(); ++i)
            f.items->GetNodeFromIndex(i)->setExpanded(true);
        f.items->EndUpdate();
        QCOMPARE(f.rows(), (QStringList{"A", "A1", "A1a", "A2", "B"}));

        // Nodes added and removed outside a batch land in their place among the rows.
        TTreeNode *a1b = f.items->AddChildObject(f.a1, "A1b", 6);
        QCOMPARE(f.rows(), (QStringList{"A", "A1", "A1a", "A1b", "A2", "B"}));
        f.items->AddChildObject(nullptr, "C", 7);
        a1b->Delete();
        f.a2->Delete();
        QCOMPARE(f.rows(), (QStringList{"A", "A1", "A1a", "B", "C"}));

        // A collapsed node remembers what was expanded below it.
        f.items->BeginUpdate();
        f.a->setExpanded(false);
        f.items->AddChildObject(f.b, "B1", 9);
        f.items->EndUpdate();
        QCOMPARE(f.rows(), (QStringList{"A", "B", "C"}));
        QVERIFY(f.a1->Expanded());
        QVERIFY(!f.b->Expanded());
        f.a->setExpanded(true);
        QCOMPARE(f.rows(), (QStringList{"A", "A1", "A1a", "B", "C"}));

        // A node that loses its last child is no longer expanded.
        f.a1a->Delete();
        QVERIFY(!f.a1->Expanded());
    }

    void theUserExpandsAndCollapsesWithKeysAndTheBox()
    {
        Fixture f;
        f.view.resize(300, 300);
        f.a->setSelected(true);
        QTest::keyClick(&f.view, Qt::Key_Right);
        QVERIFY(f.a->Expanded());
        QTest::keyClick(&f.view, Qt::Key_Right); // already expanded: down to the first child
        QCOMPARE(f.view.Selected(), f.a1);
        QTest::keyClick(&f.view, Qt::Key_Right);
        QCOMPARE(f.rows(), (QStringList{"A", "A1", "A1a", "A2", "B"}));
        QTest::keyClick(&f.view, Qt::Key_Left);
        QVERIFY(!f.a1->Expanded());
        QTest::keyClick(&f.view, Qt::Key_Left); // collapsed: up to the parent
        QCOMPARE(f.view.Selected(), f.a);

        // A click on the +/- box toggles without selecting.
        f.b->setSelected(true);
        const QRect row = f.view.visualRect(f.items->indexOf(f.a));
        const QPoint box(row.left() + f.view.indentation() / 2, row.center().y());
        QTest::mouseClick(f.view.viewport(), Qt::LeftButton, {}, box);
        QVERIFY(!f.a->Expanded());
        QCOMPARE(f.view.Selected(), f.b);

        // Collapsing the parent of the selected node moves the selection up to it.
        f.a->setExpanded(true);
        f.a2->setSelected(true);
        f.a->setExpanded(false);
        QCOMPARE(f.view.Selected(), f.a);
    }

    void atMostOneNodeIsSelected()
    {
        Fixture f;
        f.a1->setSelected(true);
        QCOMPARE(f.view.Selected(), f.a1);
        f.b->setSelected(true);
        QCOMPARE(f.view.Selected(), f.b);
        QVERIFY(!f.a1->Selected());
        QCOMPARE(f.view.selectionModel()->selectedIndexes().size(), 1);
        f.b->setSelected(false);
        QCOMPARE(f.view.Selected(), nullptr);
        QVERIFY(f.view.selectionModel()->selectedIndexes().isEmpty());

        // Selecting does not expand.
        f.a1a->setSelected(true);
        QVERIFY(!f.a1->Expanded());
    }

    void selectionSurvivesABatchUnlessItsNodeGoes()
    {
        Fixture f;
        f.a2->setSelected(true);
        f.items->BeginUpdate();
        f.a1->Delete();
        f.items->EndUpdate();
        QCOMPARE(f.view.Selected(), f.a2);
        QCOMPARE(f.view.selectionModel()->selectedIndexes().value(0), f.items->indexOf(f.a2));

        f.a->Delete(); // the selection's ancestor
        QCOMPARE(f.view.Selected(), nullptr);
    }

    void theUserSelectingInTheViewIsSeen()
    {
        Fixture f;
        f.view.selectionModel()->setCurrentIndex(f.items->indexOf(f.b), QItemSelectionModel::ClearAndSelect);
        QCOMPARE(f.view.Selected(), f.b);
    }

    void inPlaceEditChangesOnlyTheText()
    {
        Fixture f;
        f.a->setExpanded(true);
        QVERIFY(f.items->setData(f.items->indexOf(f.a1), "edited"));
        QCOMPARE(f.a1->Text(), "edited");
        QCOMPARE(*f.a1->Data(), 2);
        QVERIFY(f.items->flags(f.items->indexOf(f.a1)) & Qt::ItemIsEditable);
    }

    void toolTipsShowCutOffLabelsAsPlainText_data()
    {
        QTest::addColumn<QString>("name");
        const QString padding(60, u'x');
        QTest::newRow("a heading") << "<h1>big</h1>" + padding;
        QTest::newRow("an image read from a pipe") << "<img src=\"/dev/stdin\">" + padding;
        QTest::newRow("entities and a line break") << "a &amp; b\n<i>" + padding;
    }
    void toolTipsShowCutOffLabelsAsPlainText()
    {
        QFETCH(QString, name);
        TTreeView view;
        view.resize(120, 100);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        TTreeNode *node = view.Items()->AddChildObject(nullptr, name, 1);
        const QPoint at = view.visualRect(view.Items()->indexOf(node)).center();
        QHelpEvent help(QEvent::ToolTip, at, view.viewport()->mapToGlobal(at));
        QApplication::sendEvent(view.viewport(), &help);
        QTRY_VERIFY(QToolTip::isVisible());
        QTextDocument shown;
        shown.setHtml(QToolTip::text());
        QCOMPARE(shown.toPlainText(), name);
        QToolTip::hideText();
    }

    void depthFirstComparison()
    {
        Fixture f;
        const QList<TTreeNode *> order{f.a, f.a1, f.a1a, f.a2, f.b};
        for (int i = 0; i < order.size(); ++i) {
            for (int j = 0; j < order.size(); ++j)
                QCOMPARE(order[i]->IsBefore(order[j]), i < j);
        }
    }
};

QTEST_MAIN(tst_TreeNodes)
#include "tst_treenodes.moc"
