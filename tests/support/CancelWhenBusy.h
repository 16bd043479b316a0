#pragma once
// Presses Cancel in the busy window of one particular wait, as soon as that
// window shows. The wait is told by the window's text: an action is often
// several waits in a row (the slot files are read before a folder is
// listed, the login comes before the first listing), and on a slow machine
// any of them may last long enough for its own window to show first. A
// Cancel pressed there would end another wait than the one under test.
//
// The window is found by its Show event, not by looking from time to time:
// a window that shows is never missed, however briefly it stays.
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QTest>
#include <QTimer>
#include <utility>

#include "transfer/BusyWait.h"

namespace kestrel::test {

class CancelWhenBusy : public QObject {
public:
    explicit CancelWhenBusy(QString text) : m_text(std::move(text)) {
        qApp->installEventFilter(this);
    }
    ~CancelWhenBusy() override { qApp->removeEventFilter(this); }
    CancelWhenBusy(const CancelWhenBusy&) = delete;
    CancelWhenBusy& operator=(const CancelWhenBusy&) = delete;

    bool Pressed() const { return m_pressed.isValid(); }
    // Since the press, in ms; -1 before it.
    qint64 SincePress() const { return m_pressed.isValid() ? m_pressed.elapsed() : -1; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show || m_queued || m_pressed.isValid()) return false;
        auto* window = qobject_cast<CBusyDlg*>(watched);
        if (!window || window->m_staticText->text() != m_text) return false;
        // Pressed once the window is up, as a user would, not from inside
        // its show.
        m_queued = true;
        QTimer::singleShot(0, this, [this, shown = QPointer<CBusyDlg>(window)] {
            m_queued = false;
            if (!shown || shown != busywait::CurrentBusyWindow()) return;  // gone already
            QTest::mouseClick(shown->m_pCancelButton, Qt::LeftButton);
            m_pressed.start();
        });
        return false;
    }

private:
    QString m_text;
    bool m_queued = false;
    QElapsedTimer m_pressed;
};

}  // namespace kestrel::test
