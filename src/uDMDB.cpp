#include "uDMDB.h"

#include "core/EscapedUtf8.h"
#include "core/Exception.h"
#include "db/SiteConfig.h"
#include "tree/TDeleteOrder.h"
#include "tree/TTreeLoad.h"
#include "ui/InputQuery.h"
#include "ui/TLongWork.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QScopeGuard>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace {

// Removes leading and trailing characters at or below U+0020 (blanks and control characters).
QString Trim(const QString &s)
{
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && s[begin] <= u' ')
        ++begin;
    while (end > begin && s[end - 1] <= u' ')
        --end;
    return QString(s.constData() + begin, end - begin); // never a null string
}

// A typed name as Insert stores it: trimmed, and with U+FFFD for each surrogate without its
// partner; left alone, one from U+DC80..U+DCFF would be written as the raw byte that a name
// read from the table uses it for.
QString StoredName(const QString &name)
{
    return EscapedUtf8::withoutLoneSurrogates(Trim(name));
}

// Why a row's keys cannot be held exactly: the load stops rather than give a node a key that
// would make Edit or Delete reach another row.
Exception unreadableKeyError(const TField &id, const TField &idParent, const TField &name)
{
    const QString range = QStringLiteral("a whole number from %1 to %2")
                              .arg(std::numeric_limits<qint64>::min())
                              .arg(std::numeric_limits<quint64>::max());
    const QString row = QStringLiteral("Cannot load the tree: the row with id %1 and name %2")
                            .arg(id.IsNull() ? QStringLiteral("NULL") : EscapedUtf8::readable(id.AsString()),
                                 name.IsNull() ? QStringLiteral("NULL")
                                               : u'"' + EscapedUtf8::readable(name.AsString()) + u'"');
    if (id.IsNull())
        return Exception(row + QStringLiteral(" has no id"));
    if (const QString problem = id.KeyProblem(); !problem.isEmpty())
        return Exception(row + QStringLiteral(" has an id that ") + problem);
    if (!id.AsKey())
        return Exception(row + QStringLiteral(" has an id that is not ") + range);
    if (const QString problem = idParent.KeyProblem(); !problem.isEmpty())
        return Exception(
            row +
            QStringLiteral(" has an IdParent (%1) that ").arg(EscapedUtf8::readable(idParent.AsString())) +
            problem);
    return Exception(
        row +
        QStringLiteral(" has an IdParent (%1) that is not ").arg(EscapedUtf8::readable(idParent.AsString())) +
        range);
}

// A Delete commits its statements in batches of this many rows or this long, whichever comes
// first: one wait for the disk per batch instead of one per row, and little left to lose when
// the program or the server stops midway.
constexpr size_t deleteBatchRows = 5000;
constexpr qint64 deleteBatchMs = 250;
constexpr size_t readAheadRows = 500;

// Removes nodes whose rows are gone, in one redraw.
void RemoveNodes(TTreeNodes *Items, TTreeNode *const *First, TTreeNode *const *Last)
{
    Items->BeginUpdate();
    const auto endUpdate = qScopeGuard([Items] { Items->EndUpdate(); });
    for (; First != Last; ++First)
        (*First)->Delete();
}

QString Count(qint64 n)
{
    return QLocale().toString(n);
}

} // namespace

TDMDB::TDMDB(QObject *Owner) : TDataModule(Owner)
{
    qSelect = new TFDQuery(QStringLiteral("qSelect"), this);
    qSelect->setSQL(QStringLiteral("SELECT * FROM nodebank.tree;"));
    qInsert = new TFDQuery(QStringLiteral("qInsert"), this);
    // A row under a parent that another client deleted would be an orphan: the insert stores
    // nothing then. The parent's row is checked and held by a shared lock in the insert itself,
    // so that no delete can come in between, whatever the session's isolation level.
    qInsert->setSQL(QStringLiteral("INSERT INTO `nodebank`.`tree` (`IdParent`, `Name`, `Index`) "
                                   "SELECT :idParent, :name, :index FROM DUAL WHERE :idParent = -1 OR EXISTS "
                                   "(SELECT 1 FROM `nodebank`.`tree` WHERE `id` = :idParent LOCK IN SHARE MODE);\n"));
    qEdit = new TFDQuery(QStringLiteral("qEdit"), this);
    // Table names are case sensitive on Linux servers: name the table as the other statements do.
    qEdit->setSQL(QStringLiteral("UPDATE `nodebank`.`tree` SET Name=:Name WHERE id=:id;"));
    qDelete = new TFDQuery(QStringLiteral("qDelete"), this);
    qDelete->setSQL(QStringLiteral("\nDELETE FROM `nodebank`.`tree` WHERE `id`=:id;"));
    // What the server believes the table holds, from its statistics (no scan): the progress of
    // a long load is shown against it.
    qRowEstimate = new TFDQuery(QStringLiteral("qRowEstimate"), this);
    qRowEstimate->setSQL(QStringLiteral("SELECT TABLE_ROWS FROM information_schema.TABLES "
                                        "WHERE TABLE_SCHEMA = 'nodebank' AND TABLE_NAME = 'tree';"));
    qGetKey = new TFDQuery(QStringLiteral("qGetKey"), this);
    // The key this connection's own insert generated: other clients' rows cannot intervene. It
    // is the row's id only when id is the column with AUTO_INCREMENT, asked in the same round trip.
    qGetKey->setSQL(QStringLiteral(
        "SELECT LAST_INSERT_ID() AS newkey, (SELECT COUNT(*) FROM information_schema.COLUMNS "
        "WHERE TABLE_SCHEMA = 'nodebank' AND TABLE_NAME = 'tree' AND COLUMN_NAME = 'id' "
        "AND EXTRA LIKE '%auto_increment%') AS idIsAutoIncrement;"));
    // Undo and Redo. The statements that read rows are made for each use: the keys they name
    // are numbers the table gave, written as numbers.
    qRows = new TFDQuery(QStringLiteral("qRows"), this);
    qRestore = new TFDQuery(QStringLiteral("qRestore"), this);
    qRestore->setSQL(QStringLiteral("INSERT INTO `nodebank`.`tree` (`id`, `IdParent`, `Name`, `Index`) "
                                    "VALUES (:id, :idParent, :name, :index);"));
    // Names are compared as bytes, as this connection reads them: the table's collation would
    // take "a" and "A " for the same, and a column in another character set than the
    // connection's holds other bytes for the same name ("é" is one byte in latin1).
    const QString nameIs = QStringLiteral("CAST(IF(CHARSET(`Name`) = 'binary', `Name`, CONVERT(`Name` USING utf8mb4)) "
                                          "AS BINARY) <=> CAST(:%1 AS BINARY)");
    qDeleteInserted = new TFDQuery(QStringLiteral("qDeleteInserted"), this);
    qDeleteInserted->setSQL(
        QStringLiteral("DELETE FROM `nodebank`.`tree` WHERE `id` = :id AND %1 AND NOT EXISTS "
                       "(SELECT 1 FROM (SELECT 1 FROM `nodebank`.`tree` WHERE `IdParent` = :id LIMIT 1) AS `child`);")
            .arg(nameIs.arg(QLatin1String("name"))));
    qRename = new TFDQuery(QStringLiteral("qRename"), this);
    qRename->setSQL(QStringLiteral("UPDATE `nodebank`.`tree` SET `Name` = :to WHERE `id` = :id AND %1;")
                        .arg(nameIs.arg(QLatin1String("from"))));
    qReinsert = new TFDQuery(QStringLiteral("qReinsert"), this);
    qReinsert->setSQL(QStringLiteral(
        "INSERT INTO `nodebank`.`tree` (`id`, `IdParent`, `Name`, `Index`) "
        "SELECT :id, :idParent, :name, :index FROM DUAL WHERE :idParent = -1 OR EXISTS "
        "(SELECT 1 FROM `nodebank`.`tree` WHERE `id` = :idParent LOCK IN SHARE MODE);"));
    FDConnection = new TFDConnection(this);
    FDPhysMySQLDriverLink = new TFDPhysMySQLDriverLink(this);

    DoCreate([this] { DataModuleCreate(this); });
}

TDMDB::~TDMDB()
{
    // Logged out before a private server this window started is stopped.
    FDConnection->setConnected(false);
}

namespace {

// The statements that make the database in a private server: the schema and a few rows to
// look at, as the package ships them.
QByteArray NewDatabaseSql()
{
    QByteArray sql;
    for (const char *name : {":/schema/nodebank.sql", ":/schema/sample.sql"}) {
        QFile file{QString::fromLatin1(name)};
        if (!file.open(QIODevice::ReadOnly))
            throw Exception(QStringLiteral("The program's copy of %1 cannot be read").arg(QLatin1String(name)));
        sql += file.readAll() + '\n';
    }
    return sql;
}

PrivateServer::Waiting WaitingWithin(const TLongWork &Work)
{
    return {[] { TLongWork::PollCurrent(); }, [&Work] { return Work.Cancelled(); }};
}

} // namespace

void TDMDB::TellServerProblem(const QString &Message)
{
    // The window connects twice as it opens: a private server that could not be made or
    // started is not tried twice.
    m_toldServerProblem = true;
    throw Exception(Message);
}

void TDMDB::PrepareServer(SiteConfig &config)
{
    // The window's second login as it opens: what failed at the first is not tried again.
    if (m_toldServerProblem)
        throw EAbort();
    if (config.readFrom.isEmpty()) {
        TLongWork Work(QStringLiteral("Making your private database (first start)"));
        try {
            config = PrivateServer::firstStart(NewDatabaseSql(), WaitingWithin(Work));
        } catch (const PrivateServer::NotInstalled &e) {
            // The window opens unconnected, with the defaults, as without a server.
            TellServerProblem(
                QStringLiteral(
                    "There is no configuration file (%1), and nodebank cannot make a private database of your "
                    "own: the MariaDB server programs are not installed (missing: %2). Install them and start "
                    "nodebank again, or write the connection to your server in %1; see man nodebank.")
                    .arg(SiteConfig::filePath(), e.missing()));
        } catch (const Exception &e) {
            TellServerProblem(e.Message() + u'\n' + SiteConfig::whereToLook(config.readFrom));
        }
    }
    m_privateFolder = config.privateServer;
    m_privateSettingsFrom = config.readFrom;
    if (m_privateFolder.isEmpty())
        m_privateServer.reset();
}

void TDMDB::UsePrivateServer()
{
    if (m_privateFolder.isEmpty())
        return;
    TLongWork Work(QStringLiteral("Starting your private database server"));
    try {
        if (m_privateServer && m_privateServer->folder() == m_privateFolder)
            m_privateServer->ensureRunning(WaitingWithin(Work));
        else
            m_privateServer = std::make_unique<PrivateServer::User>(m_privateFolder, WaitingWithin(Work));
    } catch (const PrivateServer::NotInstalled &e) {
        TellServerProblem(
            QStringLiteral("The private database server cannot start: it is not installed (missing: %1).\n%2")
                .arg(e.missing(), SiteConfig::whereToLook(m_privateSettingsFrom)));
    } catch (const Exception &e) {
        TellServerProblem(e.Message() + u'\n' + SiteConfig::whereToLook(m_privateSettingsFrom));
    }
}

void TDMDB::Connect(QObject *)
{
    SiteConfig config = SiteConfig::load();
    // Without its server the connection still gets its settings: a later command then says
    // which server it cannot reach.
    std::exception_ptr serverProblem;
    try {
        PrepareServer(config);
    } catch (...) {
        serverProblem = std::current_exception();
    }
    ConnectionParams oParams;
    oParams.DataBase = QStringLiteral("nodebank");
    oParams.Password = config.password;
    oParams.User_Name = config.user;
    oParams.Port = uint(config.port);
    oParams.Server = config.servers;
    // utf8mb4 rather than 3-byte utf8, so that names may hold any Unicode character.
    oParams.CharacterSet = QStringLiteral("utf8mb4");
    // Settings a site needs only sometimes.
    oParams.Socket = config.socket;
    oParams.SocketOwner = config.socketOwner;
    oParams.Ssl = config.ssl == QLatin1String("verify_identity") ? ConnectionParams::Tls::VerifyIdentity
                  : config.ssl == QLatin1String("required")      ? ConnectionParams::Tls::Required
                                                                 : ConnectionParams::Tls::Off;
    oParams.SslCa = config.sslCa;
    oParams.SslCert = config.sslCert;
    oParams.SslKey = config.sslKey;
    oParams.ServerPublicKey = config.serverPublicKey;
    oParams.WhereToLook = SiteConfig::whereToLook(config.readFrom);
    FDConnection->setParams(oParams);
    FDConnection->setDriverName(QStringLiteral("MySQL"));
    if (serverProblem)
        std::rethrow_exception(serverProblem);
    FDConnection->setConnected(true);
}

void TDMDB::DataModuleCreate(QObject *Sender)
{
    // Bound before connecting, so that a server that comes up later is usable without a restart.
    for (TFDQuery *query : findChildren<TFDQuery *>(QString(), Qt::FindDirectChildrenOnly))
        query->setConnection(FDConnection);
    // The private server the settings name is started before every login: as the window
    // opens, and when it stopped under the window (it crashed, or was killed) or could not start
    // as it opened.
    FDConnection->setBeforeLogin([this] { UsePrivateServer(); });
    Connect(Sender);
}

TKey TDMDB::InsertNodeInDB(TKey idParent, qint32 index, QString name)
{
    qInsert->setParamValue(QStringLiteral("idParent"), idParent.toVariant());
    qInsert->setParamValue(QStringLiteral("Index"), index);
    qInsert->setParamValue(QStringLiteral("Name"), StoredName(name));
    // A row another client holds locked keeps the insert waiting: the window answers meanwhile.
    TLongWork Work(QStringLiteral("Storing the new node"));
    qInsert->ExecSQL();
    if (qInsert->RowsAffected() == 0)
        throw Exception(QStringLiteral("The row of this node no longer exists; Update shows the table as it is"));
    // The insert's own reply says whether the table gave the row a key. LAST_INSERT_ID() cannot:
    // without AUTO_INCREMENT it still holds the key of this session's previous insert. The reply
    // carries the number of whichever column has AUTO_INCREMENT, so that column must be id.
    const Exception noKey(QStringLiteral("The new row was stored, but the table gives new rows no key "
                                         "(its id has no AUTO_INCREMENT); Update shows it"));
    if (qInsert->InsertId() == TKey())
        throw noKey;

    const QString lost = QStringLiteral("The new row was stored, but its key could not be read back "
                                        "because the connection to the server was lost; Update shows it");
    const TFDConnection::LossMeans stored(*FDConnection, lost);
    qGetKey->Open();
    const auto close = qScopeGuard([this] { qGetKey->Close(); });
    if (qGetKey->FieldByName(QStringLiteral("idIsAutoIncrement")).AsLargeInt() == 0)
        throw noKey;
    const TKey key = qGetKey->FieldByName(QStringLiteral("NewKey")).AsKey().value_or(TKey());
    // 0 means the session that ran the insert is gone: its key cannot be known here.
    if (key == TKey())
        throw Exception(lost);
    return key;
}

void TDMDB::InsertNodeInTree(QObject *, TTreeView *TreeView)
{
    QString name;
    if (!InputQuery(QStringLiteral("Новая запись"), QString(), name))
        return;
    TTreeNode *Selected = TreeView->Selected();
    TKey idParent = -1;
    qint32 ItemIndex = 0;
    if (Selected) {
        idParent = Selected->Data().value();
        ItemIndex = TreeView->Items()->Count() + 1;
    }
    const TNodeData Obj = InsertNodeInDB(idParent, ItemIndex, name);
    History.Record(TInsertChange{Obj.value(), idParent, Selected ? Selected->Data() : TNodeData(),
                                 StoredName(name), ItemIndex});
    // The node shows the name as stored, so the screen never disagrees with the table.
    TreeView->Items()->AddChildObject(Selected, StoredName(name), Obj);
    if (Selected) {
        Selected->setExpanded(true);
        TreeView->SetFocus();
        Selected->setSelected(true);
    }
}

void TDMDB::EditNode(QObject *, TTreeView *TreeView)
{
    TTreeNode *Node = TreeView->Selected();
    if (!Node)
        return;
    QString s = Node->Text();
    if (!InputQuery(QStringLiteral("Редактируем узел"), QStringLiteral("Новое название"), s))
        return;
    const TKey Key = Node->Data().value();
    qEdit->setParamValue(QStringLiteral("name"), s);
    qEdit->setParamValue(QStringLiteral("id"), Key.toVariant());
    TLongWork Work(QStringLiteral("Storing the new name"));
    // The name it replaces is read in the same transaction, locked, so that Undo writes back
    // exactly what was there.
    std::optional<std::optional<QString>> OldName;
    FDConnection->RunInTransaction([&] {
        OldName = ReadName(Key);
        if (OldName)
            qEdit->ExecSQL();
    });
    // The connection counts rows found, so 0 means the row is gone, not that the name was the same.
    if (!OldName || qEdit->RowsAffected() == 0)
        throw Exception(
            QStringLiteral("The row of this node no longer exists; Update shows the table as it is"));
    Node->setText(s);
    History.Record(TEditChange{Key, *OldName, s});
}

TTreeNode *TDMDB::FindParentNode(TKey Key, TTreeView *TreeView)
{
    TTreeNodes *Items = TreeView->Items();
    const int N = Items->Count();
    for (int i = 0; i < N; ++i) {
        TTreeNode *Node = Items->GetNodeFromIndex(i);
        if (Node->Data() == Key)
            return Node;
    }
    return nullptr;
}

void TDMDB::UpdateTree(QObject *, TTreeView *TreeView)
{
    TTreeNodes *Items = TreeView->Items();
    Items->BeginUpdate();
    // A load that fails midway still leaves batch mode and closes the result, so the next
    // Update starts clean.
    const auto endUpdate = qScopeGuard([Items] { Items->EndUpdate(); });
    ClearTree(TreeView);
    TLongWork Work(QStringLiteral("Loading the tree"), RowEstimate());
    qSelect->Open();
    const auto close = qScopeGuard([this] { qSelect->Close(); });
    qint64 Loaded = 0;
    TTreeLoad Load(Items);
    // The columns are looked up on the first row; an empty result never needs them.
    std::optional<TField> id, idParent, name;
    try {
        while (!qSelect->Eof()) {
            if (!id) {
                id = qSelect->FieldByName(QStringLiteral("id"));
                idParent = qSelect->FieldByName(QStringLiteral("idParent"));
                name = qSelect->FieldByName(QStringLiteral("name"));
            }
            // A NULL IdParent is key 0; a NULL id is no key at all.
            const std::optional<TKey> Key = id->IsNull() ? std::nullopt : id->AsKey();
            const std::optional<TKey> ParentKey = idParent->AsKey();
            if (!Key || !ParentKey)
                throw unreadableKeyError(*id, *idParent, *name);
            Load.Add(*Key, *ParentKey, name->AsBytes());
            Work.Step(++Loaded);
            if (Work.Cancelled()) {
                if (Work.Closing())
                    throw EAbort();
                throw Exception(QStringLiteral("Update was stopped: the tree shows only the first %1 rows of "
                                               "the table; Update loads them all")
                                    .arg(Count(Loaded)));
            }
            qSelect->Next();
        }
    } catch (...) {
        Load.Finish(); // a load that fails midway keeps every row read before the failure
        throw;
    }
    Load.Finish();
}

void TDMDB::ClearTree(TTreeView *TreeView)
{
    // Each payload belongs to its node, so removing the nodes frees them all, with the node
    // pool, in one go: no walk over a million nodes to free them one by one.
    TreeView->Items()->Clear();
}

qint64 TDMDB::RowEstimate()
{
    qRowEstimate->Open();
    const auto close = qScopeGuard([this] { qRowEstimate->Close(); });
    if (qRowEstimate->Eof())
        return 0; // the table is not visible to this user; the load reports that
    const std::optional<TKey> Rows = qRowEstimate->FieldByName(QStringLiteral("TABLE_ROWS")).AsKey();
    return Rows && !Rows->isUnsigned() ? Rows->toSigned() : 0;
}

void TDMDB::DeleteRecord(TTreeNode *Node)
{
    // The payload goes with the node, once the delete is committed.
    qDelete->setParamValue(QStringLiteral("id"), Node->Data().value().toVariant());
    qDelete->ExecSQL();
}

void TDMDB::DeleteNode(QObject *, TTreeView *TreeView)
{
    TTreeNode *Selected = TreeView->Selected();
    if (!Selected)
        return;
    TDeleteChange Change;
    // What went can be undone, however the work ended.
    const auto record = qScopeGuard([this, &Change] {
        if (Change.Rows.Count() > 0)
            History.Record(std::move(Change));
    });
    DeleteSubtrees({Selected}, TreeView->Items(), Change);
}

void TDMDB::DeleteSubtrees(const std::vector<TTreeNode *> &Tops, TTreeNodes *Items, TDeleteChange &Change)
{
    TLongWork Work(QStringLiteral("Deleting the node and everything below it"));
    std::vector<TTreeNode *> Order;
    for (TTreeNode *Top : Tops) {
        const std::vector<TTreeNode *> Subtree = DeleteOrder(Top, [&Work] { Work.Poll(); });
        Order.insert(Order.end(), Subtree.begin(), Subtree.end());
    }
    Change.Rows = TDeletedRows(Order);
    Work.setTotal(qint64(Order.size()));
    // Rows before Done are deleted and committed and their nodes gone; a node leaves the tree
    // only once the delete of its row is committed.
    size_t Done = 0;
    while (Done < Order.size() && !Work.Cancelled()) {
        FDConnection->StartTransaction();
        size_t Sent = Done;
        QElapsedTimer Batch;
        Batch.start();
        try {
            // Each row is read, locked, before it goes, so that Undo can store it again exactly:
            // a few hundred ahead in one statement, so that the batch's time limit wastes few.
            const size_t End = std::min(Order.size(), Done + deleteBatchRows);
            size_t Read = Sent;
            while (Sent < End && !Batch.hasExpired(deleteBatchMs) && !Work.Cancelled()) {
                if (Sent == Read) {
                    Read = std::min(End, Sent + readAheadRows);
                    ReadRows(Change, Sent, Read);
                }
                if (!Change.Rows.HasRow(Sent))
                    ReadRows(Change, Sent, Sent + 1);
                DeleteRecord(Order[Sent]);
                Work.Step(qint64(++Sent));
            }
            FDConnection->Commit();
        } catch (const Exception &e) {
            // A statement failed. When the server kept the transaction, the deletes before it
            // are committed and their nodes go; the failing node and those after it stay. A
            // transaction the server undid (a deadlock) or a lost session stored nothing of
            // this batch: its nodes stay, as their rows do.
            if (FDConnection->TransactionKept()) {
                FDConnection->Commit();
                RemoveNodes(Items, Order.data() + Done, Order.data() + Sent);
                Change.Rows.SetDeleted(Sent);
            } else if (Sent > Done && FDConnection->Connected()) {
                throw Exception(e.Message() + QStringLiteral(". The server undid the %1 deletes before it that were "
                                                             "not committed yet; their nodes stay")
                                                  .arg(Count(qint64(Sent - Done))));
            }
            throw;
        } catch (...) {
            if (FDConnection->InTransaction())
                FDConnection->Rollback();
            throw;
        }
        RemoveNodes(Items, Order.data() + Done, Order.data() + Sent);
        Change.Rows.SetDeleted(Sent);
        Done = Sent;
    }
    if (Done < Order.size())
        throw EAbort(); // stopped by the user: what is left is in the table and in the tree
}
