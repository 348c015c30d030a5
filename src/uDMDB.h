#pragma once

#include "db/PrivateServer.h"
#include "db/SiteConfig.h"
#include "db/TFDConnection.h"
#include "db/TFDPhysMySQLDriverLink.h"
#include "db/TFDQuery.h"
#include "UndoHistory.h"
#include "ui/TDataModule.h"
#include "ui/TTreeView.h"

// The tree store: the one connection to the database, its five statements, and the
// operations that keep a tree view and the table `tree` in step. It keeps no reference to
// the tree view between calls; the caller passes it in.
class TDMDB : public TDataModule {
    Q_OBJECT
public:
    explicit TDMDB(QObject *Owner);
    ~TDMDB() override;

    TFDQuery *qSelect;
    TFDQuery *qInsert;
    TFDQuery *qEdit;
    TFDQuery *qDelete;
    TFDQuery *qGetKey;
    TFDQuery *qRowEstimate;
    TFDConnection *FDConnection;
    TFDPhysMySQLDriverLink *FDPhysMySQLDriverLink;

    void Connect(QObject *Sender);
    void DataModuleCreate(QObject *Sender);
    // Returns the key the table gave the new row.
    TKey InsertNodeInDB(TKey idParent, qint32 index, QString name);
    void InsertNodeInTree(QObject *Sender, TTreeView *TreeView);
    void EditNode(QObject *Sender, TTreeView *TreeView);
    TTreeNode *FindParentNode(TKey Key, TTreeView *TreeView);
    void UpdateTree(QObject *Sender, TTreeView *TreeView);
    void ClearTree(TTreeView *TreeView);
    void DeleteRecord(TTreeNode *Node);
    void DeleteNode(QObject *Sender, TTreeView *TreeView);
    // How many rows the server's statistics give the table: cheap, and only roughly right.
    qint64 RowEstimate();

    // Takes back the last change made in this window that is not taken back yet (an Insert, an
    // Edit or a Delete), or makes again the last one taken back. Each refuses, with a message
    // and nothing changed, when another client's work since stands in the way; a refused change
    // leaves the history.
    void Undo(TTreeView *TreeView);
    void Redo(TTreeView *TreeView);
    TUndoHistory History;

private:
    // Deletes the tops' subtrees, each top after its subtree; notes in Change what went.
    void DeleteSubtrees(const std::vector<TTreeNode *> &Tops, TTreeNodes *Items, TDeleteChange &Change);
    // Notes, locked, the rows of the nodes Change noted from first to end, as the table holds them.
    void ReadRows(TDeleteChange &Change, size_t First, size_t End);
    void UndoInsert(const TInsertChange &Change, TTreeView *TreeView);
    void RedoInsert(const TInsertChange &Change, TTreeView *TreeView);
    // Writes To over the row's name when it still holds From.
    void Rename(TKey Key, const std::optional<QString> &From, const std::optional<QString> &To,
                TTreeView *TreeView);
    void UndoDelete(const TDeleteChange &Change, TTreeView *TreeView);
    void RedoDelete(const TDeleteChange &Change, TTreeView *TreeView);
    // The row's name, locked until the transaction ends; nullopt inside when it is NULL, and
    // nullopt outside when there is no such row.
    std::optional<std::optional<QString>> ReadName(TKey Key);
    // Which of the keys rows hold, read with the lock named ("FOR UPDATE"), 1000 keys a statement.
    QSet<TKey> ExistingKeys(const std::vector<TKey> &Keys, const QString &Lock);
    // The nodes holding these keys, found in one pass over the tree.
    QHash<TKey, TTreeNode *> FindNodes(const QSet<TKey> &Keys, TTreeView *TreeView);

    TFDQuery *qRows;
    TFDQuery *qRestore;
    TFDQuery *qDeleteInserted;
    TFDQuery *qRename;
    TFDQuery *qReinsert;

    // Without a configuration file, makes the user's private server and its file first, and
    // reads the settings again; notes the private server they name, for UsePrivateServer.
    void PrepareServer(SiteConfig &config);
    // Throws Message, and keeps the window's second login as it opens from trying again.
    [[noreturn]] void TellServerProblem(const QString &Message);
    // Before each login: starts the private server the settings name when it does not run.
    void UsePrivateServer();

    // The folder of the private server the settings name, empty when they name none, and the
    // file that named it.
    QString m_privateFolder;
    QString m_privateSettingsFrom;
    std::unique_ptr<PrivateServer::User> m_privateServer;
    // The user was told at this start that the private server could not be made or started.
    bool m_toldServerProblem = false;
};
