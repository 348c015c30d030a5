/*
 * Builds the main window: a tree on the right, six buttons on the left and undo/redo shortcuts,
 * all wired to handlers in the constructor. The handlers hold little logic of their own; database
 * and tree work is passed to the data module through the global DMDB. That pointer is null until
 * FormShow creates the module, connects it and runs bUpdateClick for the first load, so showing
 * must come before any handler that uses it unchecked. Closing the window clears the tree through
 * the same module, and destruction resets the pointer.
 */
#include "MainUnit.h"

#include "uDMDB.h"
#include "ui/TLongWork.h"

#include <QScopeGuard>

TMainForm *MainForm = nullptr;
// Does not own the module: FormShow sets it, the window deletes the object as its child, and the
// destructor puts it back to null.
TDMDB *DMDB = nullptr;

namespace {

// Shared by the constructor and resizeEvent so both agree: 317 + 310 = 627, the initial client
// width.
constexpr int treeWidth = 310;

// Sized in pixels, not points, so text keeps its proportion to the fixed pixel geometry of the
// controls.
QFont tahoma(int pixelHeight)
{
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(pixelHeight);
    return font;
}

// The form becomes the button's parent and so deletes it; callers keep a plain pointer.
TButton *makeButton(QWidget *form, const QString &caption, QRect geometry)
{
    auto *button = new TButton(caption, form);
    button->setGeometry(geometry);
    return button;
}

} // namespace

TMainForm::TMainForm(QWidget *parent) : TForm(parent)
{
    setObjectName(QStringLiteral("MainForm"));
    setCaption(QStringLiteral("MainForm"));
    setFont(tahoma(11));
    setClientSize(627, 306);
    // Smaller, the tree would cover the buttons: they keep their places whatever the size.
    setMinimumSize(627, 306);

    TreeView1 = new TTreeView(this);
    TreeView1->setObjectName(QStringLiteral("TreeView1"));
    TreeView1->setFont(tahoma(19));
    TreeView1->setGeometry(317, 0, treeWidth, 306);
    bInsert = makeButton(this, QStringLiteral("Insert"), {24, 24, 249, 41});
    bDelete = makeButton(this, QStringLiteral("Delete"), {24, 119, 249, 41});
    bUpdate = makeButton(this, QStringLiteral("Update"), {24, 176, 249, 41});
    bEdit = makeButton(this, QStringLiteral("Edit"), {24, 71, 249, 42});
    bSelected = makeButton(this, QStringLiteral("Selected"), {24, 248, 129, 25});
    bClearSelection = makeButton(this, QStringLiteral("ClearSelection"), {175, 248, 98, 25});

    // Tab order follows the order of creation, not the order on screen.
    QWidget *order[] = {TreeView1, bInsert, bDelete, bUpdate, bEdit, bSelected, bClearSelection};
    // Each call links one pair, so the loop starts at 1: seven widgets give six links, the last
    // from bSelected to bClearSelection.
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);

    bInsert->setObjectName(QStringLiteral("bInsert"));
    bDelete->setObjectName(QStringLiteral("bDelete"));
    bUpdate->setObjectName(QStringLiteral("bUpdate"));
    bEdit->setObjectName(QStringLiteral("bEdit"));
    bSelected->setObjectName(QStringLiteral("bSelected"));
    bClearSelection->setObjectName(QStringLiteral("bClearSelection"));

    OnShow = [this](QObject *Sender) { FormShow(Sender); };
    OnClose = [this](QObject *Sender, TCloseAction &Action) { FormClose(Sender, Action); };
    bInsert->OnClick = [this](QObject *Sender) { bInsertClick(Sender); };
    bEdit->OnClick = [this](QObject *Sender) { bEditClick(Sender); };
    bUpdate->OnClick = [this](QObject *Sender) { bUpdateClick(Sender); };
    bDelete->OnClick = [this](QObject *Sender) { bDeleteClick(Sender); };
    bSelected->OnClick = [this](QObject *Sender) { bSelectedClick(Sender); };
    bClearSelection->OnClick = [this](QObject *Sender) { bClearSelectionClick(Sender); };
    AddShortCut(QStringLiteral("Ctrl+Z"), [this](QObject *Sender) { UndoClick(Sender); });
    AddShortCut(QStringLiteral("Ctrl+Shift+Z"), [this](QObject *Sender) { RedoClick(Sender); });
    AddShortCut(QStringLiteral("Ctrl+Y"), [this](QObject *Sender) { RedoClick(Sender); });
}

TMainForm::~TMainForm()
{
    // The data module is a child of this window and goes with it.
    DMDB = nullptr;
}

void TMainForm::resizeEvent(QResizeEvent *event)
{
    TForm::resizeEvent(event);
    // Keeps the tree against the right edge at full height. At width 627 it starts at 627 - 310 =
    // 317; at 800 it starts at 490.
    TreeView1->setGeometry(width() - treeWidth, 0, treeWidth, height());
}

void TMainForm::FormShow(QObject *Sender)
{
    // The window appears once the tree is loaded; until then the progress dialog answers.
    TLongWork Work(QStringLiteral("Opening the tree"), 0, TLongWork::Clock::SinceProgramStart);
    DMDB = new TDMDB(this);
    // Closed (or cancelled) while a step's error box was up: the steps after it are not begun.
    Work.AbortIfCancelled();
    DMDB->Connect(Sender);
    // Must follow Connect, whose outcome it reads; on success the title becomes "MainForm
    // Connected to DB".
    if (DMDB->FDConnection->Connected())
        setCaption(Caption() + QStringLiteral(" Connected to DB"));
    Work.AbortIfCancelled();
    bUpdateClick(Sender);
}

void TMainForm::bInsertClick(QObject *)
{
    DMDB->InsertNodeInTree(this, TreeView1);
}

void TMainForm::bEditClick(QObject *)
{
    DMDB->EditNode(this, TreeView1);
}

void TMainForm::bUpdateClick(QObject *)
{
    // One piece of work from the first row to the expanded tree: the window answers throughout.
    TLongWork Work(QStringLiteral("Updating the tree"));
    DMDB->UpdateTree(this, TreeView1);
    TTreeNodes *Items = TreeView1->Items();
    // Counted after UpdateTree, so it covers the reloaded nodes; an empty tree gives 0 and the
    // loop is skipped.
    const int N = Items->Count();
    TLongWork Expanding(QStringLiteral("Expanding the nodes"), N);
    Items->BeginUpdate();
    // Pairs with BeginUpdate even if the loop is left by an exception. Declared after Expanding,
    // it runs before that object is destroyed.
    const auto endUpdate = qScopeGuard([Items] { Items->EndUpdate(); });
    for (int i = 0; i < N; ++i) {
        Items->GetNodeFromIndex(i)->setExpanded(true);
        Expanding.Step(i + 1);
    }
}

void TMainForm::bDeleteClick(QObject *)
{
    DMDB->DeleteNode(this, TreeView1);
}

void TMainForm::bSelectedClick(QObject *)
{
    TreeView1->SetFocus();
    // Indexes start at 0, as in the loop of bUpdateClick, so this is the second node.
    TreeView1->Items()->GetNodeFromIndex(1)->setSelected(true);
}

void TMainForm::FormClose(QObject *, TCloseAction &)
{
    if (DMDB)
        DMDB->ClearTree(TreeView1);
}

void TMainForm::UndoClick(QObject *)
{
    // The shortcuts are registered in the constructor, before the module exists; until then the
    // key does nothing.
    if (DMDB)
        DMDB->Undo(TreeView1);
}

void TMainForm::RedoClick(QObject *)
{
    if (DMDB)
        DMDB->Redo(TreeView1);
}

void TMainForm::bClearSelectionClick(QObject *)
{
    // With nothing selected the pointer is null and the click has no effect.
    if (TTreeNode *Node = TreeView1->Selected())
        Node->setSelected(false);
}
