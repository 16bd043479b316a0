#pragma once
// The one way the program waits for the network from the GUI thread.
//
// RunBusy runs a piece of work on a thread of its own and returns when it
// has ended, so the caller keeps its plain "do this, then that" shape.
// Meanwhile the GUI thread keeps painting and running timers; user input to
// the program's windows is held back (no other command can start), and once
// the wait has lasted the busy delay a small window shows what is going on
// with a Cancel button. Cancel calls the caller's cancel function, which
// must make the work return soon (an FTP session's abort flag does).
#include <QDialog>
#include <QString>
#include <functional>

class QLabel;
class QPushButton;
class QEvent;
class QObject;

// The small window of a wait that takes long: one line of text and Cancel.
class CBusyDlg : public QDialog {
    Q_OBJECT
public:
    CBusyDlg(QWidget* owner, const QString& text);

    QLabel* m_staticText = nullptr;
    QPushButton* m_pCancelButton = nullptr;

    // The user asked to stop (button, Esc or the window's close button).
    bool Cancelled() const { return m_bCancelled; }

signals:
    void CancelRequested();

protected:
    void reject() override;  // Esc and the close button: Cancel

private:
    void RequestCancel();
    bool m_bCancelled = false;
};

namespace busywait {

// Runs `work` off the GUI thread as described above; `text` is the
// operation's text for the busy window (placed over `owner`). True when the
// work ran to its end without a Cancel; false after a Cancel (the work has
// still returned by then), and false without running `work` when another
// wait is already under way (a timer firing during a wait must not start a
// second conversation on the same connection). Called off the GUI thread,
// `work` simply runs there and the result is true.
// `work` must not touch any widget; exceptions it throws reach the caller.
bool RunBusy(QWidget* owner, const QString& text, const std::function<void()>& work,
             const std::function<void()>& cancel);

// A wait is under way on the GUI thread.
bool IsBusy();

// Runs `fn` now when no wait is under way, otherwise as soon as the current
// wait (and the command that started it) has ended. For work that arrives
// from outside a command: a drop from another program, a timer.
void RunWhenIdle(std::function<void()> fn);

// Input the wait lets through nonetheless: a drag under way keeps following
// the mouse. Called for widget events the wait would hold back.
void SetInputPassThrough(std::function<bool(QObject*, QEvent*)> passes);

// The busy window of the wait under way once it shows (tests and
// benchmarks press its Cancel); null otherwise.
CBusyDlg* CurrentBusyWindow();

// How long a wait lasts before its window shows, in ms (a setting).
int BusyDelayMs();

}  // namespace busywait
