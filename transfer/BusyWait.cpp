/*
 * Runs a caller's work on a worker thread while the GUI thread spins a local event loop, so the
 * caller waits but the windows keep painting. RunBusy refuses to nest, raises a global depth,
 * installs an application-wide InputHold filter, and arms a single-shot timer that, if the work is
 * still running after the busy delay, creates a CBusyDlg and publishes it in g_window. The worker
 * posts a queued quit to the loop when it ends; RunBusy then joins it, tears the window down and
 * rethrows any exception it caught. RunWhenIdle queues functions in g_pending while the depth is
 * above zero; when the depth falls back to zero, each is posted to run later.
 */
#include "transfer/BusyWait.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include "app/AppSettings.h"
#include "catalog/UiText.h"
#include "core/catalog/CatalogNumbers.h"

namespace cat = kestrel::catalog;

// ------------------------------------------------------------------ window

CBusyDlg::CBusyDlg(QWidget* owner, const QString& text)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint) {
    setWindowTitle(CatalogMsg(cat::kAppTitle));
    setAccessibleName(windowTitle());
    m_staticText = new QLabel(text, this);
    m_staticText->setAccessibleName(text);
    m_staticText->setWordWrap(true);
    m_staticText->setMinimumWidth(280);
    m_pCancelButton = new QPushButton(CatalogMsg(cat::kProgressCancel), this);
    m_pCancelButton->setAccessibleName(m_pCancelButton->text());
    m_pCancelButton->setDefault(true);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(m_pCancelButton, QDialogButtonBox::RejectRole);
    connect(m_pCancelButton, &QPushButton::clicked, this, &CBusyDlg::RequestCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_staticText);
    layout->addWidget(buttons);
    setWindowModality(Qt::ApplicationModal);
}

// Escape and the title-bar close would otherwise close the dialog at once; here they only request
// the cancel, and RunBusy removes the window after the work has returned.
void CBusyDlg::reject() {
    // The window stays until the work has returned; it only asks.
    RequestCancel();
}

// m_bCancelled makes repeated requests no-ops, so CancelRequested is emitted at most once per
// window and the caller's cancel runs once.
void CBusyDlg::RequestCancel() {
    if (m_bCancelled) return;
    m_bCancelled = true;
    m_pCancelButton->setEnabled(false);
    emit CancelRequested();
}

// -------------------------------------------------------------------- wait

namespace busywait {
namespace {

// Number of waits under way on the GUI thread; RunBusy refuses to start while it is above zero, so
// it is only 0 or 1.
int g_depth = 0;
// Set only once the delayed window has been shown; InputHold lets that window's events through.
CBusyDlg* g_window = nullptr;
// Functions from RunWhenIdle that arrived during a wait; FlushPending empties it when the depth
// returns to zero.
std::vector<std::function<void()>> g_pending;
std::function<bool(QObject*, QEvent*)> g_passThrough;

// False before a QApplication exists as well, so RunBusy then simply runs the work inline.
bool OnGuiThread() {
    return qApp && QThread::currentThread() == qApp->thread();
}

bool IsUserInput(QEvent::Type type) {
    switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::ContextMenu:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::TabletMove:
        case QEvent::InputMethod:
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::NonClientAreaMouseButtonDblClick:
            return true;
        default:
            return false;
    }
}

// Holds user input back from every window but the busy window while a wait
// runs. Only widget-level events are held: the window-level copy of each
// event goes on, so Qt's own bookkeeping of buttons and focus stays right.
class InputHold : public QObject {
public:
    InputHold() { qApp->installEventFilter(this); }
    ~InputHold() override { qApp->removeEventFilter(this); }
    InputHold(const InputHold&) = delete;
    InputHold& operator=(const InputHold&) = delete;

protected:
    // Non-widget targets (the window-level copies of events) always pass. A Close on a top-level
    // window is ignored and swallowed, while a Close on a child widget passes.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!watched->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(watched);
        if (g_window && widget->window() == g_window) return false;
        if (event->type() == QEvent::Close) {
            // Closing the program waits for the operation (or its Cancel).
            if (!widget->isWindow()) return false;
            event->ignore();
            return true;
        }
        if (!IsUserInput(event->type())) return false;
        if (g_passThrough && g_passThrough(watched, event)) return false;
        // An accepted override keeps the key from triggering a shortcut; the
        // key press that follows is held back like any other.
        if (event->type() == QEvent::ShortcutOverride) event->accept();
        return true;
    }
};

// adjustSize comes first so that rect() reflects the contents. With no owner, or an owner that is
// hidden, the dialog keeps its default position. Example: a window centred at (500,400) and a
// 200×100 dialog (rect centre (99,49)) give (401,351), moved down by 50+16 to (401,417).
void PlaceOver(QWidget* dlg, QWidget* owner) {
    QWidget* top = owner ? owner->window() : nullptr;
    dlg->adjustSize();
    if (!top || !top->isVisible()) return;
    const QRect area = top->geometry();
    // Below the middle, so that a "please wait" line shown in the middle of
    // the window stays readable.
    QPoint at = area.center() - dlg->rect().center();
    at.ry() += dlg->height() / 2 + 16;
    dlg->move(at);
}

// The swap leaves g_pending empty for functions queued while these run. Each function is posted
// through a zero timer, so it runs after the current command has unwound, and it goes back through
// RunWhenIdle, so it is queued again if a new wait has started by then.
void FlushPending() {
    std::vector<std::function<void()>> pending;
    pending.swap(g_pending);
    for (auto& fn : pending)
        QTimer::singleShot(0, qApp, [fn = std::move(fn)]() mutable { RunWhenIdle(std::move(fn)); });
}

}  // namespace

// A negative setting is clamped to 0, so the window shows at the first turn of the event loop.
int BusyDelayMs() {
    return std::max(0, settings::kBusyDelayMs.Get());
}

bool IsBusy() {
    return g_depth > 0;
}

CBusyDlg* CurrentBusyWindow() {
    return g_window;
}

void SetInputPassThrough(std::function<bool(QObject*, QEvent*)> passes) {
    g_passThrough = std::move(passes);
}

void RunWhenIdle(std::function<void()> fn) {
    if (!fn) return;
    if (IsBusy())
        g_pending.push_back(std::move(fn));
    else
        fn();
}

bool RunBusy(QWidget* owner, const QString& text, const std::function<void()>& work,
             const std::function<void()>& cancel) {
    // Off the GUI thread there is no event loop to keep alive: the work runs in place and cannot
    // be cancelled.
    if (!OnGuiThread()) {
        work();
        return true;
    }
    if (g_depth > 0) return false;

    // The destructor runs on every exit, including a rethrown exception, and is destroyed last
    // among the locals, so pending functions are flushed after the input hold is removed.
    struct Depth {
        Depth() { ++g_depth; }
        ~Depth() {
            if (--g_depth == 0) FlushPending();
        }
    } depth;
    InputHold hold;
    QEventLoop loop;
    bool cancelled = false;
    std::unique_ptr<CBusyDlg> window;

    QTimer delay;
    delay.setSingleShot(true);
    // The lambda captures locals by reference; the timer lives on this stack and is stopped before
    // RunBusy returns, so it can only fire while the loop runs.
    QObject::connect(&delay, &QTimer::timeout, [&] {
        window = std::make_unique<CBusyDlg>(owner ? owner->window() : nullptr, text);
        // Runs on the GUI thread: it marks the result as cancelled and calls `cancel`, and the
        // work is still awaited.
        QObject::connect(window.get(), &CBusyDlg::CancelRequested, [&] {
            cancelled = true;
            if (cancel) cancel();
        });
        PlaceOver(window.get(), owner);
        g_window = window.get();
        window->show();
    });
    delay.start(BusyDelayMs());

    std::exception_ptr error;
    // Exceptions are carried back to the GUI thread in `error`. The quit is queued, so even if the
    // work ends before loop.exec() starts, the event waits in the queue and ends the loop once it
    // runs.
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    // The loop has quit only after the worker posted its quit, so this join does not block for
    // long.
    worker.join();
    delay.stop();
    // g_window is cleared before the window is destroyed, so no caller can see a dangling pointer.
    g_window = nullptr;
    if (window) window->hide();
    window.reset();
    if (error) std::rethrow_exception(error);
    return !cancelled;
}

}  // namespace busywait
