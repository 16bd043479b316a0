#pragma once
// Status and error lines inside the account dialogs. A fixed accessible name
// would hide what the line says from a screen reader, so the line's
// accessible name and description are the text shown, changed with it.
#include <QLabel>

inline void SetStatusText(QLabel* label, const QString& text) {
    label->setText(text);
    label->setAccessibleName(text);
    label->setAccessibleDescription(text);
}
