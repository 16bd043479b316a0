#pragma once
// A line edit that keeps the input method closed and shows no context menu.
// The projector tree uses it while a new folder is named in place: projector
// folder names must stay 7-bit, and an input method would compose others.
#include <QLineEdit>

class CIMEOffEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit CIMEOffEdit(QWidget* parent = nullptr);
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

protected:
    bool event(QEvent* e) override;
    void inputMethodEvent(QInputMethodEvent* e) override;
};
