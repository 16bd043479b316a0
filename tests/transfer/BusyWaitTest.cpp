// The way the program waits for the network from the GUI thread: the work
// runs elsewhere, the window keeps running, input is held back, the busy
// window shows after its delay and its Cancel reaches the work.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/AppSettings.h"
#include "catalog/UiText.h"
#include "transfer/BusyWait.h"

namespace {

// Work that blocks until released (from the GUI thread) or asked to stop;
// never longer than 10 s, so a broken wait cannot hang the test run.
class Gate {
public:
    void Wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait_for(lock, std::chrono::seconds(10), [this] { return m_open; });
    }
    void Open() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
};

// Runs `step` every 10 ms on the GUI thread while it is alive.
class Ticker {
public:
    explicit Ticker(std::function<void()> step) {
        QObject::connect(&m_timer, &QTimer::timeout, std::move(step));
        m_timer.start(10);
    }

private:
    QTimer m_timer;
};

class BusyWaitTest : public ::testing::Test {
protected:
    void SetUp() override { settings::kBusyDelayMs.Set(200); }
    void TearDown() override { settings::kBusyDelayMs.Set(500); }
};

TEST_F(BusyWaitTest, TheBusyWindowShowsOnlyWhenTheWaitLastsTheDelay) {
    QMainWindow owner;
    owner.show();
    bool seen = false;
    {
        Ticker watch([&] { seen = seen || busywait::CurrentBusyWindow(); });
        EXPECT_TRUE(busywait::RunBusy(&owner, QStringLiteral("Quick"), [] {}, {}));
    }
    EXPECT_FALSE(seen);

    Gate gate;
    QElapsedTimer clock;
    qint64 shownAt = -1;
    CBusyDlg* shown = nullptr;
    Ticker watch([&] {
        CBusyDlg* w = busywait::CurrentBusyWindow();
        if (!w || shown) return;
        shown = w;
        shownAt = clock.elapsed();
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ(w->windowModality(), Qt::ApplicationModal);
        EXPECT_EQ(w->m_staticText->text(), QStringLiteral("Reading the folder /DCIM..."));
        // Readable by a screen reader, and every control named as it reads.
        EXPECT_EQ(w->m_staticText->accessibleName(), w->m_staticText->text());
        EXPECT_EQ(w->m_pCancelButton->text(), CatalogMsg(125));
        EXPECT_EQ(w->m_pCancelButton->accessibleName(), w->m_pCancelButton->text());
        EXPECT_TRUE(w->m_pCancelButton->isEnabled());
        gate.Open();
    });
    clock.start();
    EXPECT_TRUE(busywait::RunBusy(&owner, QStringLiteral("Reading the folder /DCIM..."),
                                  [&] { gate.Wait(); }, {}));
    ASSERT_NE(shown, nullptr);
    // Coarse timers may fire a little early; never at once.
    EXPECT_GE(shownAt, 180);
    EXPECT_EQ(busywait::CurrentBusyWindow(), nullptr);
    EXPECT_FALSE(busywait::IsBusy());
}

TEST_F(BusyWaitTest, InputIsHeldBackWhileTimersAndPaintingGoOn) {
    QMainWindow window;
    auto* central = new QWidget(&window);
    auto* layout = new QVBoxLayout(central);
    auto* button = new QPushButton(QStringLiteral("Go"), central);
    auto* edit = new QLineEdit(central);
    layout->addWidget(button);
    layout->addWidget(edit);
    window.setCentralWidget(central);
    auto* action = new QAction(QStringLiteral("Shortcut"), &window);
    action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_K));
    window.addAction(action);
    int clicks = 0, triggered = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    QObject::connect(action, &QAction::triggered, [&] { ++triggered; });
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    edit->setFocus();

    Gate gate;
    int ticks = 0;
    Ticker tick([&] { ++ticks; });
    // Everything a user could do while the work runs, before the busy
    // window shows and after.
    const auto tryEverything = [&] {
        QTest::mouseClick(button, Qt::LeftButton);
        QTest::keyClicks(edit, QStringLiteral("abc"));
        QTest::keyClick(edit, Qt::Key_K, Qt::ControlModifier);
        window.close();
    };
    QTimer::singleShot(50, tryEverything);
    QTimer::singleShot(400, [&] {
        EXPECT_NE(busywait::CurrentBusyWindow(), nullptr);
        tryEverything();
        gate.Open();
    });
    EXPECT_TRUE(busywait::RunBusy(&window, QStringLiteral("Busy"), [&] { gate.Wait(); }, {}));
    EXPECT_GE(ticks, 20);  // the GUI thread ran all along
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(edit->text(), QString());
    EXPECT_EQ(triggered, 0);
    EXPECT_TRUE(window.isVisible());

    // Afterwards the same input goes through again.
    QTest::mouseClick(button, Qt::LeftButton);
    QTest::keyClicks(edit, QStringLiteral("abc"));
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(edit->text(), QStringLiteral("abc"));
}

TEST_F(BusyWaitTest, CancelReachesTheWorkAndIsReported) {
    // Each way of asking: the button, Esc, and the window's close button.
    const std::vector<std::function<void(CBusyDlg*)>> ways = {
        [](CBusyDlg* w) { QTest::mouseClick(w->m_pCancelButton, Qt::LeftButton); },
        [](CBusyDlg* w) { QTest::keyClick(w, Qt::Key_Escape); },
        [](CBusyDlg* w) { w->close(); },
    };
    QMainWindow owner;
    owner.show();
    for (std::size_t i = 0; i < ways.size(); ++i) {
        SCOPED_TRACE(i);
        std::atomic<bool> stop{false};
        int cancels = 0;
        bool pressed = false;
        bool stillShownAfterPress = false;
        Ticker watch([&] {
            CBusyDlg* w = busywait::CurrentBusyWindow();
            if (!w) return;
            if (pressed) {
                stillShownAfterPress = true;
                return;
            }
            pressed = true;
            ways[i](w);
            EXPECT_TRUE(w->Cancelled());
            EXPECT_FALSE(w->m_pCancelButton->isEnabled());
        });
        bool workEnded = false;
        const bool done = busywait::RunBusy(
            &owner, QStringLiteral("Busy"),
            [&] {
                // The work notices the stop a little later, as an FTP
                // operation does.
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (!stop && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                workEnded = true;
            },
            [&] {
                ++cancels;
                stop = true;
            });
        EXPECT_FALSE(done);
        EXPECT_TRUE(workEnded);  // the wait ends only when the work has
        EXPECT_EQ(cancels, 1);
        EXPECT_TRUE(pressed);
        EXPECT_TRUE(stillShownAfterPress);
        EXPECT_EQ(busywait::CurrentBusyWindow(), nullptr);
    }
}

TEST_F(BusyWaitTest, ASecondWaitIsRefusedAndIdleWorkRunsAfterTheCommand) {
    QMainWindow owner;
    int nestedRan = 0, idleRan = 0;
    bool nestedResult = true;
    bool idleRanDuringWait = false;
    QTimer::singleShot(20, [&] {
        nestedResult =
            busywait::RunBusy(&owner, QStringLiteral("Nested"), [&] { ++nestedRan; }, {});
        busywait::RunWhenIdle([&] { ++idleRan; });
        idleRanDuringWait = idleRan > 0;
    });
    Gate gate;
    QTimer::singleShot(100, [&] { gate.Open(); });
    EXPECT_TRUE(busywait::RunBusy(&owner, QStringLiteral("Outer"), [&] { gate.Wait(); }, {}));
    EXPECT_FALSE(nestedResult);
    EXPECT_EQ(nestedRan, 0);
    EXPECT_FALSE(idleRanDuringWait);
    // Not inside the command that waited either: once it returns to the loop.
    EXPECT_EQ(idleRan, 0);
    QTRY_COMPARE_WITH_TIMEOUT(idleRan, 1, 2000);
    // With no wait under way it runs at once.
    busywait::RunWhenIdle([&] { ++idleRan; });
    EXPECT_EQ(idleRan, 2);
}

TEST_F(BusyWaitTest, AnExceptionOfTheWorkReachesTheCaller) {
    QMainWindow owner;
    EXPECT_THROW(busywait::RunBusy(&owner, QStringLiteral("Busy"),
                                   [] { throw std::runtime_error("lost"); }, {}),
                 std::runtime_error);
    EXPECT_FALSE(busywait::IsBusy());
    int ran = 0;
    EXPECT_TRUE(busywait::RunBusy(&owner, QStringLiteral("Busy"), [&] { ++ran; }, {}));
    EXPECT_EQ(ran, 1);
}

TEST_F(BusyWaitTest, OffTheGuiThreadTheWorkSimplyRuns) {
    bool ran = false, result = false;
    std::thread other([&] {
        result = busywait::RunBusy(nullptr, QStringLiteral("Busy"), [&] { ran = true; }, {});
    });
    other.join();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(result);
    EXPECT_FALSE(busywait::IsBusy());
}

}  // namespace
