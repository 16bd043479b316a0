#pragma once
// Helpers of the slide-show widget tests: acting on a modal window once it
// shows, and finding items by their text.
#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QTimer>
#include <QTreeWidget>
#include <functional>
#include <memory>

// Calls `fn` with the modal window of type T as soon as it is the active
// modal window (looked for every 10 ms). A window that has not shown within
// 10 s is not waited for any longer; one that `fn` left open is rejected
// then, so that a failing test ends instead of hanging in exec().
template <typename T>
std::shared_ptr<bool> WhenShown(std::function<void(T*)> fn) {
    auto called = std::make_shared<bool>(false);
    auto* timer = new QTimer(qApp);
    timer->setObjectName(QStringLiteral("WhenShown"));
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, clock, called, fn] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!*called) {
            if (auto* w = qobject_cast<T*>(modal); w && w->isVisible()) {
                *called = true;
                clock->restart();
                fn(w);
                return;
            }
        }
        if (clock->elapsed() > 10000) {
            timer->stop();
            timer->deleteLater();
            if (auto* w = qobject_cast<T*>(QApplication::activeModalWidget())) w->reject();
        } else if (*called && !qobject_cast<T*>(modal)) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
    return called;
}

// Ends every wait of WhenShown still running, so that none outlives its test
// and acts on the next test's window.
inline void StopWaitingForWindows() {
    for (QTimer* t :
         qApp->findChildren<QTimer*>(QStringLiteral("WhenShown"), Qt::FindDirectChildrenOnly))
        delete t;
}

inline QListWidgetItem* ItemNamed(QListWidget* list, const QString& text) {
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->text() == text) return list->item(i);
    return nullptr;
}

inline QTreeWidgetItem* ChildNamed(QTreeWidgetItem* item, const QString& text) {
    for (int i = 0; i < item->childCount(); ++i)
        if (item->child(i)->text(0) == text) return item->child(i);
    return nullptr;
}

inline QStringList Texts(QListWidget* list) {
    QStringList t;
    for (int i = 0; i < list->count(); ++i) t << list->item(i)->text();
    return t;
}
