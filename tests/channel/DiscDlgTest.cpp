// The discovery dialog offscreen, searching the loopback responder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <cstring>

#include "DiscDlg.h"
#include "LoopbackSearch.h"
#include "PjlinkResponder.h"
#include "app/AppSettings.h"

using namespace kestrel::pjlink;

namespace {

// Room for 256 entries in the dialog's hand-over layout, with 4 address bytes, 65 name bytes and
// 32 extra bytes per entry. Names and extra start as 'X', so a test can tell a written byte from
// an untouched one.
struct Buffers {
    unsigned char addresses[256 * 4];
    char names[256 * 65];
    char extra[256 * 32];
    Buffers() {
        std::memset(addresses, 0, sizeof addresses);
        std::memset(names, 'X', sizeof names);
        std::memset(extra, 'X', sizeof extra);
    }
};

// Finds a dialog button by its accessible name, so the tests depend neither on layout nor on
// visible labels; gives nullptr when no button has that name.
QPushButton* Button(QDialog& dlg, const QString& accessibleName) {
    for (auto* b : dlg.findChildren<QPushButton*>())
        if (b->accessibleName() == accessibleName) return b;
    return nullptr;
}

// The dialog reads the address and the wait from the settings when it is built; the ports do not
// come from these settings and stay at 4352.
TEST(DiscDlg, SearchAddressAndWaitComeFromTheSettings) {
    settings::kDiscoveryAddress.Set(QStringLiteral("127.0.0.1"));
    settings::kDiscoveryWaitMs.Set(1234);
    CDiscDlg dlg(true);
    EXPECT_EQ(dlg.SearchOptions().searchAddress, "127.0.0.1");
    EXPECT_EQ(dlg.SearchOptions().waitMs, 1234);
    EXPECT_EQ(dlg.SearchOptions().searchPort, 4352);
    EXPECT_EQ(dlg.SearchOptions().namePort, 4352);
}

TEST(DiscDlg, ListModeSearchesOnShowAndOkHandsOverTheResult) {
    PjlinkResponder::Options ro;
    ro.name = "Hall-2";
    PjlinkResponder responder(ro);
    ASSERT_TRUE(responder.Start());

    CDiscDlg dlg(true);
    dlg.SetSearchOptions(LoopbackSearch(responder, 400));
    // List mode makes show() start the search by itself.
    dlg.m_bListMode = 1;
    QSignalSpy finished(&dlg, &CDiscDlg::searchFinished);
    // The GUI thread keeps running while the worker searches.
    int ticks = 0;
    // A 20 ms ticker counts event-loop turns. A 400 ms wait leaves room for about 20 ticks, so
    // reaching at least 5 shows that the search did not block the GUI thread.
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);
    dlg.show();
    // show() has started the search before it returns, and the Search button stays disabled until
    // searchFinished.
    EXPECT_TRUE(dlg.IsSearching());
    EXPECT_FALSE(Button(dlg, "Search")->isEnabled());
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_GE(ticks, 5);
    EXPECT_TRUE(Button(dlg, "Search")->isEnabled());

    auto* list = dlg.findChild<QTreeWidget*>();
    ASSERT_EQ(list->topLevelItemCount(), 1);
    EXPECT_EQ(list->topLevelItem(0)->text(0), "127.0.0.1");
    EXPECT_EQ(list->topLevelItem(0)->text(1), "Hall-2");

    Button(dlg, "OK")->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    Buffers b;
    ASSERT_EQ(dlg.GetPjtList(b.addresses, b.names, b.extra), 1);
    EXPECT_EQ(b.addresses[0], 127);
    EXPECT_EQ(b.addresses[3], 1);
    EXPECT_STREQ(b.names, "Hall-2");
    EXPECT_STREQ(b.extra, "00:1B:44:11:3A:B7");
}

TEST(DiscDlg, WithoutListModeNothingIsSearchedUntilAsked) {
    PjlinkResponder responder({});
    ASSERT_TRUE(responder.Start());
    CDiscDlg dlg(true);
    dlg.SetSearchOptions(LoopbackSearch(responder, 200));
    dlg.show();
    // Without list mode, show() leaves the search alone; the click starts exactly one search, as
    // the responder's count shows.
    EXPECT_FALSE(dlg.IsSearching());
    QSignalSpy finished(&dlg, &CDiscDlg::searchFinished);
    Button(dlg, "Search")->click();
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_EQ(responder.Searches(), 1);
    EXPECT_EQ(dlg.Results().size(), 1u);
}

TEST(DiscDlg, CloseHandsOverNothing) {
    CDiscDlg dlg(true);
    FoundProjector p;
    p.address = {192, 168, 1, 5};
    p.name = "Hall-2";
    dlg.SetResults({p});
    dlg.show();
    Button(dlg, "Close")->click();
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    Buffers b;
    // A rejected dialog hands over nothing: the count is 0 and the first name byte keeps its 'X'.
    EXPECT_EQ(dlg.GetPjtList(b.addresses, b.names, b.extra), 0);
    EXPECT_EQ(b.names[0], 'X');
}

TEST(DiscDlg, FilledResultGivesTheBufferLayout) {
    CDiscDlg dlg(true);
    FoundProjector p;
    p.address = {192, 168, 1, 5};
    p.name = "Hall-2";
    FoundProjector unnamed;
    unnamed.address = {10, 0, 0, 7};
    dlg.SetResults({p, unnamed});
    dlg.show();
    Button(dlg, "OK")->click();
    Buffers b;
    ASSERT_EQ(dlg.GetPjtList(b.addresses, b.names, b.extra), 2);
    const unsigned char expected[8] = {192, 168, 1, 5, 10, 0, 0, 7};
    EXPECT_EQ(std::memcmp(b.addresses, expected, 8), 0);
    EXPECT_STREQ(b.names, "Hall-2");
    // The unnamed second entry gets an empty name at offset 65, and the third slot at offset 130
    // is never written.
    EXPECT_STREQ(b.names + 65, "");
    EXPECT_EQ(b.names[130], 'X');
}

TEST(DiscDlg, ClosingDuringASearchCancelsItPromptly) {
    PjlinkResponder responder({});
    ASSERT_TRUE(responder.Start());
    CDiscDlg dlg(true);
    // A 20 s wait keeps the search running, so Close can return within 3 s only by cancelling it.
    dlg.SetSearchOptions(LoopbackSearch(responder, 20000));
    dlg.m_bListMode = 1;
    dlg.show();
    ASSERT_TRUE(dlg.IsSearching());
    QElapsedTimer timer;
    timer.start();
    Button(dlg, "Close")->click();
    EXPECT_LT(timer.elapsed(), 3000);
    EXPECT_FALSE(dlg.IsSearching());
    Buffers b;
    EXPECT_EQ(dlg.GetPjtList(b.addresses, b.names, b.extra), 0);
}

TEST(DiscDlg, DestroyedWhileSearchingJoinsTheWorker) {
    PjlinkResponder responder({});
    ASSERT_TRUE(responder.Start());
    QElapsedTimer timer;
    timer.start();
    {
        CDiscDlg dlg(true);
        dlg.SetSearchOptions(LoopbackSearch(responder, 20000));
        dlg.StartSearch();
    }
    // Leaving the scope destroys the dialog in mid-search. Its destructor must stop and join the
    // worker long before the 20 s wait ends.
    EXPECT_LT(timer.elapsed(), 3000);
    // A queued notification from the gone dialog must not run.
    QCoreApplication::processEvents();
}

}  // namespace

int main(int argc, char** argv) {
    // QSettings must not touch the user's own configuration.
    QTemporaryDir config;
    if (!config.isValid()) return 1;
    // This is set before QApplication exists, so QSettings puts its files in the temporary folder,
    // which is removed when main returns.
    setenv("XDG_CONFIG_HOME", config.path().toLocal8Bit().constData(), 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
