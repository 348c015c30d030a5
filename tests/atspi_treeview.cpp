// A window holding only the tree view, for reading it through AT-SPI the way a screen reader
// does (tests/atspi_tree_test.sh). Runs until it is closed or killed.
//   Fruit
//   +- Apple
//   |  +- Cox
//   +- Pear
//   Nuts
#include "ui/TTreeView.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TTreeView view;
    view.setWindowTitle(QStringLiteral("nodebank tree"));
    TTreeNodes *items = view.Items();
    TTreeNode *fruit = items->AddChildObject(nullptr, QStringLiteral("Fruit"), 1);
    TTreeNode *apple = items->AddChildObject(fruit, QStringLiteral("Apple"), 2);
    items->AddChildObject(apple, QStringLiteral("Cox"), 3);
    items->AddChildObject(fruit, QStringLiteral("Pear"), 4);
    items->AddChildObject(nullptr, QStringLiteral("Nuts"), 5);
    view.resize(300, 300);
    view.show();
    return app.exec();
}
