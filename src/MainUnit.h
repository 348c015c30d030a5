#pragma once

#include "ui/TButton.h"
#include "ui/TForm.h"
#include "ui/TTreeView.h"

class TDMDB;

// The program's only window: the tree on the right, the commands on the left.
class TMainForm : public TForm {
    Q_OBJECT
public:
    explicit TMainForm(QWidget *parent = nullptr);
    ~TMainForm() override;

    TTreeView *TreeView1;
    TButton *bInsert;
    TButton *bDelete;
    TButton *bUpdate;
    TButton *bEdit;
    TButton *bSelected;
    TButton *bClearSelection;

    void FormShow(QObject *Sender);
    void bInsertClick(QObject *Sender);
    void bEditClick(QObject *Sender);
    void bUpdateClick(QObject *Sender);
    void bDeleteClick(QObject *Sender);
    void bSelectedClick(QObject *Sender);
    void FormClose(QObject *Sender, TCloseAction &Action);
    void bClearSelectionClick(QObject *Sender);
    // Ctrl+Z, and Ctrl+Shift+Z or Ctrl+Y.
    void UndoClick(QObject *Sender);
    void RedoClick(QObject *Sender);

protected:
    void resizeEvent(QResizeEvent *event) override;
};

extern TMainForm *MainForm;
extern TDMDB *DMDB;
