// Undo and Redo of TDMDB: each change is taken back, or made again, by the keys of its rows, in
// one transaction, and refused with nothing changed when another client's work stands in the way.
#include "uDMDB.h"

#include "core/EscapedUtf8.h"
#include "core/Exception.h"
#include "ui/TLongWork.h"

#include <QLocale>
#include <QScopeGuard>
#include <QSet>

namespace {

// Undo or Redo cannot be done, now or later: the change leaves the history.
class Refused : public Exception {
public:
    using Exception::Exception;
};

template <class... Ts> struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>; // clang 14 deduces no aggregate

QVariant Bytes(TDeletedRows::Value Value)
{
    if (Value.null)
        return {};
    return EscapedUtf8::decode(Value.bytes.data(), Value.bytes.size());
}

QVariant Text(const std::optional<QString> &Text)
{
    return Text ? QVariant(*Text) : QVariant();
}

// Keys in lists of this many for one IN (...).
constexpr size_t keysPerCheck = 1000;

// The keys as a list for IN (...): numbers the table gave, so nothing in them is SQL.
QString KeyList(const std::vector<TKey> &Keys)
{
    QString list;
    for (const TKey &Key : Keys) {
        if (!list.isEmpty())
            list += u',';
        list += Key.toString();
    }
    return list;
}

// Where a deleted node comes back: under a node restored with it (its number in deletion
// order), under the node of a row that stayed (its key), or at the top level (neither). A node
// whose row was gone already when it was deleted does not come back, as nothing of it was
// deleted; its children come back at the top level, where Update shows rows whose parent is
// missing.
struct Place {
    qint32 Restored = -1;
    TNodeData Staying;
    bool Orphan = false; // under a node that does not come back
};

Place PlaceOf(const TDeletedRows &Rows, size_t At)
{
    const TDeletedRows::Node &Node = Rows.NodeAt(At);
    if (Node.Parent < 0)
        return {-1, Node.ParentKey};
    const size_t Parent = size_t(Node.Parent);
    if (Parent >= Rows.Count())
        return {-1, Rows.NodeAt(Parent).Key};
    if (!Rows.HasRow(Parent))
        return {-1, {}, true};
    return {Node.Parent, {}};
}

} // namespace

void TDMDB::ReadRows(TDeleteChange &Change, size_t First, size_t End)
{
    TDeletedRows &Rows = Change.Rows;
    QHash<TKey, size_t> At;
    std::vector<TKey> Keys;
    for (size_t i = First; i < End; ++i) {
        At.insert(Rows.NodeAt(i).Key, i);
        Keys.push_back(Rows.NodeAt(i).Key);
    }
    // A row another client holds is passed over here, and read alone just before its delete,
    // which waits for it there, as the delete itself would.
    const QString Statement = QStringLiteral("SELECT `id`, `IdParent`, `Name`, `Index` FROM `nodebank`.`tree` "
                                             "WHERE `id` IN (%1) FOR UPDATE%2;");
    if (End - First == 1)
        qRows->setSQL(Statement.arg(KeyList(Keys), QString()));
    else if (FDConnection->SkipsLockedRows())
        qRows->setSQL(Statement.arg(KeyList(Keys), QStringLiteral(" SKIP LOCKED")));
    else
        return; // each row is read alone
    qRows->Open();
    const auto close = qScopeGuard([this] { qRows->Close(); });
    const auto value = [](const TField &Field) { return TDeletedRows::Value{Field.AsBytes(), Field.IsNull()}; };
    for (; !qRows->Eof(); qRows->Next()) {
        const std::optional<TKey> Key = qRows->FieldByName(QStringLiteral("id")).AsKey();
        const auto Found = Key ? At.constFind(*Key) : At.cend();
        if (Found == At.cend())
            continue;
        Rows.SetRow(*Found, value(qRows->FieldByName(QStringLiteral("IdParent"))),
                    value(qRows->FieldByName(QStringLiteral("Name"))),
                    value(qRows->FieldByName(QStringLiteral("Index"))));
    }
}

std::optional<std::optional<QString>> TDMDB::ReadName(TKey Key)
{
    qRows->setSQL(
        QStringLiteral("SELECT `Name` FROM `nodebank`.`tree` WHERE `id` = %1 FOR UPDATE;").arg(Key.toString()));
    qRows->Open();
    const auto close = qScopeGuard([this] { qRows->Close(); });
    if (qRows->Eof())
        return std::nullopt;
    const TField Name = qRows->FieldByName(QStringLiteral("Name"));
    return Name.IsNull() ? std::optional<QString>() : std::optional<QString>(Name.AsString());
}

QSet<TKey> TDMDB::ExistingKeys(const std::vector<TKey> &Keys, const QString &Lock)
{
    QSet<TKey> Found;
    for (size_t From = 0; From < Keys.size(); From += keysPerCheck) {
        const auto Begin = Keys.begin() + qsizetype(From);
        const std::vector<TKey> Chunk(Begin, Begin + qsizetype(std::min(keysPerCheck, Keys.size() - From)));
        qRows->setSQL(QStringLiteral("SELECT `id` FROM `nodebank`.`tree` WHERE `id` IN (%1) %2;")
                          .arg(KeyList(Chunk), Lock));
        qRows->Open();
        const auto close = qScopeGuard([this] { qRows->Close(); });
        for (; !qRows->Eof(); qRows->Next())
            if (const std::optional<TKey> Key = qRows->FieldByName(QStringLiteral("id")).AsKey())
                Found.insert(*Key);
        TLongWork::PollCurrent();
    }
    return Found;
}

QHash<TKey, TTreeNode *> TDMDB::FindNodes(const QSet<TKey> &Keys, TTreeView *TreeView)
{
    QHash<TKey, TTreeNode *> Found;
    if (Keys.isEmpty())
        return Found;
    TTreeNodes *Items = TreeView->Items();
    const int N = Items->Count();
    for (int i = 0; i < N && Found.size() < Keys.size(); ++i) {
        TTreeNode *Node = Items->GetNodeFromIndex(i);
        if (Node->Data() && Keys.contains(*Node->Data()))
            Found.insert(*Node->Data(), Node);
        if ((i & 4095) == 0)
            TLongWork::PollCurrent();
    }
    return Found;
}

void TDMDB::Undo(TTreeView *TreeView)
{
    TChange *Change = History.NextUndo();
    if (!Change)
        return;
    try {
        std::visit(Overloaded{
                       [&](const TInsertChange &C) { UndoInsert(C, TreeView); },
                       [&](const TEditChange &C) { Rename(C.Key, C.NewName, C.OldName, TreeView); },
                       [&](const TDeleteChange &C) { UndoDelete(C, TreeView); },
                   },
                   *Change);
    } catch (const Refused &) {
        History.DropNextUndo();
        throw;
    }
    History.Undone();
}

void TDMDB::Redo(TTreeView *TreeView)
{
    TChange *Change = History.NextRedo();
    if (!Change)
        return;
    if (auto *Delete = std::get_if<TDeleteChange>(Change)) {
        RedoDelete(*Delete, TreeView);
        return;
    }
    try {
        std::visit(Overloaded{
                       [&](const TInsertChange &C) { RedoInsert(C, TreeView); },
                       [&](const TEditChange &C) { Rename(C.Key, C.OldName, C.NewName, TreeView); },
                       [](const TDeleteChange &) {},
                   },
                   *Change);
    } catch (const Refused &) {
        History.DropNextRedo();
        throw;
    }
    History.Redone();
}

void TDMDB::UndoInsert(const TInsertChange &Change, TTreeView *TreeView)
{
    TLongWork Work(QStringLiteral("Undoing the insert"));
    qDeleteInserted->setParamValue(QStringLiteral("id"), Change.Key.toVariant());
    qDeleteInserted->setParamValue(QStringLiteral("name"), Change.Name);
    qDeleteInserted->ExecSQL();
    if (qDeleteInserted->RowsAffected() == 0) {
        // Why not, for the message: the row, its name and its children as they are now.
        qRows->setSQL(QStringLiteral("SELECT `Name`, EXISTS (SELECT 1 FROM `nodebank`.`tree` WHERE `IdParent` = %1) "
                                     "AS `HasChildren` FROM `nodebank`.`tree` WHERE `id` = %1;")
                          .arg(Change.Key.toString()));
        qRows->Open();
        const auto close = qScopeGuard([this] { qRows->Close(); });
        const QString Name = u'"' + EscapedUtf8::readable(Change.Name) + u'"';
        if (qRows->Eof())
            throw Refused(QStringLiteral("The insert of %1 cannot be undone: its row is gone already; nothing was changed")
                              .arg(Name));
        if (qRows->FieldByName(QStringLiteral("HasChildren")).AsLargeInt() != 0)
            throw Refused(QStringLiteral("The insert of %1 cannot be undone: the row has children now; "
                                         "nothing was changed")
                              .arg(Name));
        throw Refused(QStringLiteral("The insert of %1 cannot be undone: the row holds another name now (\"%2\"); "
                                     "nothing was changed")
                          .arg(Name, EscapedUtf8::readable(qRows->FieldByName(QStringLiteral("Name")).AsString())));
    }
    if (TTreeNode *Node = FindParentNode(Change.Key, TreeView))
        Node->Delete();
}

void TDMDB::RedoInsert(const TInsertChange &Change, TTreeView *TreeView)
{
    TLongWork Work(QStringLiteral("Storing the node again"));
    const QString Name = u'"' + EscapedUtf8::readable(Change.Name) + u'"';
    FDConnection->RunInTransaction([&] {
        if (ReadName(Change.Key))
            throw Refused(QStringLiteral("The insert of %1 cannot be made again: its key %2 is taken by another row "
                                         "now; nothing was changed")
                              .arg(Name, Change.Key.toString()));
        qReinsert->setParamValue(QStringLiteral("id"), Change.Key.toVariant());
        qReinsert->setParamValue(QStringLiteral("idParent"), Change.IdParent.toVariant());
        qReinsert->setParamValue(QStringLiteral("name"), Change.Name);
        qReinsert->setParamValue(QStringLiteral("index"), Change.Index);
        qReinsert->ExecSQL();
        if (qReinsert->RowsAffected() == 0)
            throw Refused(QStringLiteral("The insert of %1 cannot be made again: the row of its parent is gone; "
                                         "nothing was changed")
                              .arg(Name));
    });
    TTreeNode *Parent = nullptr;
    if (Change.ParentKey) {
        Parent = FindParentNode(*Change.ParentKey, TreeView);
        if (!Parent)
            return; // not in the tree on screen; Update shows it
    }
    TreeView->Items()->AddChildObject(Parent, Change.Name, Change.Key);
    if (Parent) {
        Parent->setExpanded(true);
        TreeView->SetFocus();
        Parent->setSelected(true);
    }
}

void TDMDB::Rename(TKey Key, const std::optional<QString> &From, const std::optional<QString> &To,
                   TTreeView *TreeView)
{
    TLongWork Work(QStringLiteral("Storing the name"));
    qRename->setParamValue(QStringLiteral("id"), Key.toVariant());
    qRename->setParamValue(QStringLiteral("from"), Text(From));
    qRename->setParamValue(QStringLiteral("to"), Text(To));
    qRename->ExecSQL();
    if (qRename->RowsAffected() == 0) {
        const auto quoted = [](const std::optional<QString> &Name) {
            return Name ? u'"' + EscapedUtf8::readable(*Name) + u'"' : QStringLiteral("NULL");
        };
        const QString Rename = QStringLiteral("The name %1 cannot be put back over %2").arg(quoted(To), quoted(From));
        const std::optional<std::optional<QString>> Now = ReadName(Key);
        if (!Now)
            throw Refused(Rename + QStringLiteral(": the row is gone; nothing was changed"));
        throw Refused(Rename + QStringLiteral(": the row holds another name now (%1); nothing was changed")
                                   .arg(quoted(*Now)));
    }
    if (TTreeNode *Node = FindParentNode(Key, TreeView))
        Node->setText(To.value_or(QString()));
}

void TDMDB::UndoDelete(const TDeleteChange &Change, TTreeView *TreeView)
{
    const TDeletedRows &Rows = Change.Rows;
    const size_t N = Rows.Count();
    // The keys of the nodes the deleted ones stood under that stayed (none for top-level nodes).
    QSet<TKey> Parents;
    std::vector<TKey> Keys;
    for (size_t i = 0; i < N; ++i) {
        if (!Rows.HasRow(i))
            continue;
        if (const TNodeData Parent = PlaceOf(Rows, i).Staying)
            Parents.insert(*Parent);
        Keys.push_back(Rows.NodeAt(i).Key);
    }

    TLongWork Work(QStringLiteral("Undoing the delete"), qint64(N));
    FDConnection->RunInTransaction([&] {
        // The rows the subtree stood under must still be there, and stay while the rows go back.
        const std::vector<TKey> ParentKeys(Parents.cbegin(), Parents.cend());
        const QSet<TKey> Standing = ExistingKeys(ParentKeys, QStringLiteral("LOCK IN SHARE MODE"));
        for (const TKey &Key : ParentKeys)
            if (!Standing.contains(Key))
                throw Refused(QStringLiteral("The delete cannot be undone: the row %1, which the deleted nodes "
                                             "stood under, is gone; nothing was restored")
                                  .arg(Key.toString()));
        // No other row may hold a key of ours; the lock keeps the keys free until the commit.
        const QSet<TKey> Taken = ExistingKeys(Keys, QStringLiteral("FOR UPDATE"));
        for (const TKey &Key : Keys)
            if (Taken.contains(Key))
                throw Refused(QStringLiteral("The delete cannot be undone: the key %1 of a deleted row is taken by "
                                             "another row now; nothing was restored")
                                  .arg(Key.toString()));
        // Each parent before its children: the reverse of the order they went in.
        for (size_t i = N; i-- > 0;) {
            if (Rows.HasRow(i)) {
                qRestore->setParamValue(QStringLiteral("id"), Rows.NodeAt(i).Key.toVariant());
                qRestore->setParamValue(QStringLiteral("idParent"), Bytes(Rows.IdParent(i)));
                qRestore->setParamValue(QStringLiteral("name"), Bytes(Rows.Name(i)));
                qRestore->setParamValue(QStringLiteral("index"), Bytes(Rows.Index(i)));
                qRestore->ExecSQL();
            }
            Work.Step(qint64(N - i));
            if (Work.Cancelled()) {
                // Nothing is stored: the transaction is rolled back.
                if (Work.Closing())
                    throw EAbort();
                throw Exception(QStringLiteral("Undo was stopped: nothing was restored; Ctrl+Z tries again"));
            }
        }
    });

    // The nodes go back where they stood, with their names as the rows hold them.
    const QHash<TKey, TTreeNode *> Staying = FindNodes(Parents, TreeView);
    TTreeNodes *Items = TreeView->Items();
    std::vector<TTreeNode *> Restored(N);
    // The node last put back under each node that stayed (nullptr: the top level), and its
    // place. The next one there usually goes right after it, at the end: it is appended, not
    // placed by a walk over every sibling before it.
    QHash<TTreeNode *, std::pair<TTreeNode *, qint32>> LastPut;
    TTreeNode *First = nullptr;
    {
        Items->BeginUpdate();
        const auto endUpdate = qScopeGuard([Items] { Items->EndUpdate(); });
        for (size_t i = N; i-- > 0;) {
            if (!Rows.HasRow(i))
                continue;
            const TDeletedRows::Node &Node = Rows.NodeAt(i);
            const TNodeName Name{Rows.Name(i).bytes};
            const Place Where = PlaceOf(Rows, i);
            if (Where.Restored >= 0) {
                TTreeNode *Parent = Restored[size_t(Where.Restored)];
                if (!Parent)
                    continue; // its parent could not be shown
                // Under a parent that came back without children, its siblings come back before
                // it, in their order: it goes last.
                Restored[i] = Items->AddChildObject(Parent, Name, Node.Key);
            } else {
                TTreeNode *Parent = nullptr;
                if (Where.Staying) {
                    Parent = Staying.value(*Where.Staying);
                    if (!Parent)
                        continue; // not in the tree on screen; Update shows it
                }
                auto &[Last, LastPosition] = LastPut[Parent];
                if (Where.Orphan || (Last && Node.Position == LastPosition + 1 && !Last->GetNextSibling()))
                    Restored[i] = Items->AddChildObject(Parent, Name, Node.Key);
                else
                    Restored[i] = Items->InsertChildObject(Parent, Node.Position, Name, Node.Key);
                Last = Restored[i];
                LastPosition = Node.Position;
            }
            if (!First)
                First = Restored[i];
            Work.Poll();
        }
        for (size_t i = 0; i < N; ++i)
            if (Restored[i] && Rows.NodeAt(i).Expanded)
                Restored[i]->setExpanded(true);
    }
    if (First) {
        TreeView->SetFocus();
        First->setSelected(true);
    }
}

void TDMDB::RedoDelete(const TDeleteChange &Change, TTreeView *TreeView)
{
    // The tops of the subtrees that went, found again by their keys.
    const TDeletedRows &Rows = Change.Rows;
    const size_t N = Rows.Count();
    std::vector<TKey> TopKeys;
    for (size_t i = 0; i < N; ++i) {
        if (Rows.HasRow(i) && PlaceOf(Rows, i).Restored < 0)
            TopKeys.push_back(Rows.NodeAt(i).Key);
    }
    const QHash<TKey, TTreeNode *> Found = FindNodes(QSet<TKey>(TopKeys.cbegin(), TopKeys.cend()), TreeView);
    std::vector<TTreeNode *> Tops;
    for (const TKey &Key : TopKeys) {
        TTreeNode *Top = Found.value(Key);
        if (!Top) {
            History.DropNextRedo();
            throw Exception(QStringLiteral("The delete cannot be made again: the node with key %1 is not in the "
                                           "tree now; nothing was changed")
                                .arg(Key.toString()));
        }
        Tops.push_back(Top);
    }
    // Another client may have moved one of them under another since: each row goes once, with
    // the subtree it stands in now.
    const QSet<const TTreeNode *> TopSet(Tops.cbegin(), Tops.cend());
    std::erase_if(Tops, [&TopSet](const TTreeNode *Top) {
        for (const TTreeNode *Above = Top->Parent(); Above; Above = Above->Parent())
            if (TopSet.contains(Above))
                return true;
        return false;
    });
    if (Tops.empty()) {
        // Every row was gone already when it was deleted: nothing to delete again.
        History.Redone();
        return;
    }
    TDeleteChange Again;
    // What went this time is what the next Undo brings back, however the work ended.
    const auto made = qScopeGuard([&] {
        if (Again.Rows.Count() > 0) {
            History.ReplaceNextRedo(std::move(Again));
            History.Redone();
        }
    });
    DeleteSubtrees(Tops, TreeView->Items(), Again);
}
