#include "registry/IMEOffEdit.h"

#include <QEvent>
#include <QInputMethodEvent>

CIMEOffEdit::CIMEOffEdit(QWidget* parent) : QLineEdit(parent) {
    setAttribute(Qt::WA_InputMethodEnabled, false);
    setInputMethodHints(Qt::ImhLatinOnly);
    setContextMenuPolicy(Qt::NoContextMenu);
}

bool CIMEOffEdit::event(QEvent* e) {
    // Some platform plugins send composition events even to widgets that
    // switched input methods off; they never reach the text here.
    if (e->type() == QEvent::InputMethod) {
        e->accept();
        return true;
    }
    if (e->type() == QEvent::ContextMenu) {
        e->accept();
        return true;
    }
    return QLineEdit::event(e);
}

void CIMEOffEdit::inputMethodEvent(QInputMethodEvent* e) {
    e->accept();
}

QVariant CIMEOffEdit::inputMethodQuery(Qt::InputMethodQuery query) const {
    if (query == Qt::ImEnabled) return false;
    if (query == Qt::ImHints) return static_cast<int>(Qt::ImhLatinOnly);
    return QLineEdit::inputMethodQuery(query);
}
