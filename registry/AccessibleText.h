#pragma once
// Screen readers announce a button by its accessible name: after the
// catalog has rewritten the captions, each button is named as it reads
// (without the access-key marker).
#include <QAbstractButton>
#include <QWidget>

inline QString ShownText(QString text) {
    // "&&" shows one "&"; a single "&" only marks the access key.
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
    return text;
}

inline void NameButtonsAsShown(QWidget* window) {
    for (QAbstractButton* b : window->findChildren<QAbstractButton*>())
        if (!b->text().isEmpty()) b->setAccessibleName(ShownText(b->text()));
}
