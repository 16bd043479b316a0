#pragma once
// The local pane: this computer's drives, folders and transferable files.
// (Skeleton: the local-tree work fills it in.)
#include <QTreeWidget>

class CMainFrame;

class CLocalPcView : public QTreeWidget {
    Q_OBJECT
public:
    explicit CLocalPcView(CMainFrame* frame, QWidget* parent = nullptr);
    ~CLocalPcView() override;

    void OnInitialUpdate();
    void RefreshLocalTree();

    // Drag protocol of the main frame.
    virtual void OnDragMove();
    virtual void OnDragEnd();

protected:
    CMainFrame* m_pFrame;
};
