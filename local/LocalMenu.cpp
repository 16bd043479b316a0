// CLocalPcView: the context menu (Update).
#include <QContextMenuEvent>
#include <QMenu>

#include "catalog/UiText.h"
#include "frame/MainFrame.h"
#include "local/LocalPcView.h"
#include "projector/KestrelView.h"
#include "transfer/TreeDrag.h"

void CLocalPcView::PrepareContextMenu(QTreeWidgetItem* hit) {
    if (!m_pContextMenu) {
        m_pContextMenu = new QMenu(this);
        m_pContextMenu->setAccessibleName(QStringLiteral("This computer commands"));
        m_pUpdateAction = m_pContextMenu->addAction(QString());
        connect(m_pUpdateAction, &QAction::triggered, this, [this] { RefreshLocalTree(); });
        m_pContextMenu->addSeparator();
        m_pCopyAction = m_pContextMenu->addAction(QString());
        connect(m_pCopyAction, &QAction::triggered, this, [this] {
            if (CKestrelView* pj = m_pFrame ? m_pFrame->GetProjectorView() : nullptr)
                pj->CopyMarkedToSelectedFolder();
        });
    }
    // Read from the catalog each time; English where the catalog lacks it.
    const QString update = CatalogMsg(80);
    m_pUpdateAction->setText(update.isEmpty() ? QStringLiteral("Update") : update);
    const QString copy = CatalogMsg(151);
    m_pCopyAction->setText(copy.isEmpty() ? QStringLiteral("Copy to projector") : copy);
    // The item right-clicked becomes the caret; the marks stay as they are.
    if (hit) {
        setCurrentItem(nullptr, 0, QItemSelectionModel::NoUpdate);
        setCurrentItem(hit, 0, QItemSelectionModel::NoUpdate);
    }
    m_pUpdateAction->setEnabled(hit != nullptr);
    const CKestrelView* pj = m_pFrame ? m_pFrame->GetProjectorView() : nullptr;
    m_pCopyAction->setEnabled(pj && pj->CanCopyToProjector());
}

void CLocalPcView::contextMenuEvent(QContextMenuEvent* event) {
    // The Menu key acts on the caret item, and the menu opens beside it.
    QPoint at;
    QTreeWidgetItem* hit = treedrag::ContextMenuTarget(*this, *event, &at);
    event->accept();
    PrepareContextMenu(hit);
    m_pContextMenu->exec(at);
    if (m_pFrame) m_pFrame->UpdateCommandStates();
}
