// The projector status view against loopback PJLink peers: what each row
// shows (and tells a screen reader), the problem filter and the sorting, the
// commands of the selected rows, Connect, and cancelling when it hides.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTest>
#include <memory>

#include "app/AppSettings.h"
#include "catalog/UiText.h"
#include "core/catalog/CatalogNumbers.h"
#include "status/StatusModel.h"
#include "status/StatusText.h"
#include "status/StatusView.h"
#include "tests/status/StatusTestSupport.h"
#include "tests/support/PjlinkPeer.h"

using kestrel::test::PjlinkPeer;
using status::StatusTarget;
using status::StatusView;
namespace catalog = kestrel::catalog;

namespace {

// Each given value is set under its PJLink command name in the peer's options, and the password is
// stored as given.
PjlinkPeer::Options With(std::map<std::string, std::string> values, std::string password = {}) {
    PjlinkPeer::Options o;
    for (auto& [k, v] : values) o.values[k] = v;
    o.password = std::move(password);
    return o;
}

// An address where nothing listens: a peer's, after it has gone.
std::string ClosedAddress() {
    // The peer is destroyed when the function returns, so the returned address had a listener
    // moments before but has none now.
    PjlinkPeer gone({});
    return gone.address();
}

// Searches the view's source model rather than the proxy, so a lookup does not depend on the
// current sort or filter; -1 when no row has that name.
int SourceRow(const StatusView& v, const QString& projector) {
    for (int r = 0; r < v.Model()->rowCount(); ++r)
        if (v.Model()->At(r).target.projector == projector) return r;
    return -1;
}

QVariant Cell(const StatusView& v, const QString& projector, int column, int role) {
    const int row = SourceRow(v, projector);
    // An unknown projector yields an empty QVariant, so a wrong name shows up as a mismatch
    // instead of reading an invalid index.
    return row < 0 ? QVariant() : v.Model()->index(row, column).data(role);
}

QString Shown(const StatusView& v, const QString& projector, int column) {
    return Cell(v, projector, column, Qt::DisplayRole).toString();
}

// Names are returned in proxy order, the order shown after sorting and filtering.
QStringList ProxyNames(const StatusView& v) {
    QStringList names;
    for (int r = 0; r < v.Proxy()->rowCount(); ++r)
        names << v.Proxy()->index(r, status::kColProjector).data().toString();
    return names;
}

QString Heading(int column) {
    // Column headings are consecutive catalog numbers, so column n's heading is
    // kStatusColProjector + n.
    return CatalogMsg(catalog::kStatusColProjector + column);
}

class MessageBoxes {
public:
    // While this object lives, every message box the view asks for is recorded and answered with
    // `answer` without being shown; the destructor removes the hook.
    explicit MessageBoxes(QMessageBox::StandardButton answer) {
        SetMessageBoxHook([this, answer](const MessageBoxRequest& r) {
            asked.push_back(r);
            return answer;
        });
    }
    ~MessageBoxes() { SetMessageBoxHook({}); }
    std::vector<MessageBoxRequest> asked;
};

// Five projectors, one of each kind the view must tell apart.
struct Room {
    // on reports lamp "900 1"; standby reports POWR 0 and "12000 0". guarded requires a password
    // that Targets gets wrong, failing reports ERST 021000, and closed has no listener.
    PjlinkPeer on{With({{"LAMP", "900 1"}})};
    PjlinkPeer standby{With({{"POWR", "0"}, {"LAMP", "12000 0"}})};
    PjlinkPeer guarded{With({}, "secret")};
    PjlinkPeer failing{With({{"ERST", "021000"}})};
    std::string closed = ClosedAddress();

    std::vector<StatusTarget> Targets() const {
        // Each target is a name, its place in the registration list (the number ConnectRequested
        // reports), its PJLink address and the password to use.
        return {{"on", 0, on.address(), ""},
                {"standby", 1, standby.address(), ""},
                {"unreachable", 2, closed, ""},
                {"wrong password", 3, guarded.address(), "not the secret"},
                {"failing", 4, failing.address(), ""}};
    }
};

class StatusViewTest : public ::testing::Test {
protected:
    void Show(const std::vector<StatusTarget>& targets) {
        // The target source returns the same list for every round; Show returns only after the
        // first round is in, so the checks read answered rows.
        view.SetTargetSource([targets] { return targets; });
        view.SetOptions(statustest::Options(state));
        view.show();
        ASSERT_TRUE(statustest::WaitIdle(view));
    }
    QTemporaryDir state;
    StatusView view;
};

}  // namespace

TEST_F(StatusViewTest, EachRowTellsItsStateAndErrorsInTextAndToScreenReaders) {
    Room room;
    ASSERT_TRUE(room.on.ok() && room.standby.ok() && room.guarded.ok() && room.failing.ok());
    Show(room.Targets());

    const QString none = CatalogMsg(catalog::kStatusNoErrors);
    // The failing row is expected to read lamp error, then temperature warning, joined by "; ".
    const QString failingErrors =
        CatalogMsg(catalog::kStatusError, {CatalogMsg(catalog::kStatusLamp)}) +
        QStringLiteral("; ") +
        CatalogMsg(catalog::kStatusWarning, {CatalogMsg(catalog::kStatusTemperature)});
    const struct {
        QString projector;
        QString power;
        QString errors;  // empty: the round told none
        bool problem;
    } cases[] = {
        {"on", CatalogMsg(catalog::kStatusOn), none, false},
        {"standby", CatalogMsg(catalog::kStatusStandby), none, false},
        {"unreachable", CatalogMsg(catalog::kStatusUnreachable), "", true},
        {"wrong password", CatalogMsg(catalog::kStatusAuthError), "", true},
        {"failing", CatalogMsg(catalog::kStatusOn), failingErrors, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.projector.toStdString());
        EXPECT_EQ(Shown(view, c.projector, status::kColPower), c.power);
        EXPECT_EQ(Shown(view, c.projector, status::kColErrors), c.errors);
        // Read from column 0 because the problem flag belongs to the row rather than to one cell.
        EXPECT_EQ(Cell(view, c.projector, 0, status::StatusModel::kProblemRole).toBool(),
                  c.problem);
        // Every cell is told with its column, a blank one with why it is blank.
        for (int column = 0; column < status::kColumnCount; ++column) {
            const QString said = Cell(view, c.projector, column, Qt::AccessibleTextRole).toString();
            const QString shown = Shown(view, c.projector, column);
            // The spoken text always starts with the column heading and ": ", and for a cell with
            // text it is exactly the heading, ": " and the shown text.
            EXPECT_TRUE(said.startsWith(Heading(column) + QStringLiteral(": "))) << column;
            if (!shown.isEmpty()) {
                EXPECT_EQ(said, Heading(column) + QStringLiteral(": ") + shown);
            }
        }
    }
    // What an unreachable projector cannot say is not shown as if it said it.
    EXPECT_EQ(Cell(view, "unreachable", status::kColInput, Qt::AccessibleTextRole).toString(),
              Heading(status::kColInput) + QStringLiteral(": ") +
                  CatalogMsg(catalog::kStatusUnreachable));
    // The rest of a projector that answered.
    EXPECT_EQ(Shown(view, "on", status::kColInput), "31");
    // Only the first field of the LAMP reply "900 1" is shown as the lamp value.
    EXPECT_EQ(Shown(view, "on", status::kColLamps), "900");
    EXPECT_EQ(Shown(view, "on", status::kColClass), "1");
    EXPECT_EQ(Shown(view, "on", status::kColIdentity), "Hall A / Lumen / LX-100");
    EXPECT_FALSE(Shown(view, "on", status::kColAnswered).isEmpty());
    // The failing row's errors cell also carries an icon, so its problem is shown by more than the
    // text alone.
    EXPECT_FALSE(Cell(view, "failing", status::kColErrors, Qt::DecorationRole).isNull());
    // The password stayed with the view: the guarded peer was never let in.
    EXPECT_GE(room.guarded.AuthFailures(), 1);
}

TEST_F(StatusViewTest, ProblemFilterKeepsOnlyProjectorsWithAProblemAndColumnsSortByValue) {
    Room room;
    Show(room.Targets());
    ASSERT_EQ(view.Proxy()->rowCount(), 5);

    // With the filter on, only rows with the problem flag set remain: unreachable, wrong password
    // and failing. Sorting the names makes the check independent of row order.
    view.OnlyProblems()->setChecked(true);
    QStringList problems = ProxyNames(view);
    problems.sort();
    EXPECT_EQ(problems, QStringList({"failing", "unreachable", "wrong password"}));
    view.OnlyProblems()->setChecked(false);
    EXPECT_EQ(view.Proxy()->rowCount(), 5);

    // Lamp hours sort as numbers (900 before 12000), not as text.
    view.Table()->sortByColumn(status::kColLamps, Qt::DescendingOrder);
    const QStringList byLamps = ProxyNames(view);
    // Descending puts standby (12000) ahead of on (900); as text, "900" would sort above "12000"
    // because '9' is greater than '1'.
    EXPECT_LT(byLamps.indexOf("standby"), byLamps.indexOf("on")) << byLamps.join(",").toStdString();
    // Errors: the worst first when descending.
    view.Table()->sortByColumn(status::kColErrors, Qt::DescendingOrder);
    EXPECT_EQ(ProxyNames(view).first(), "failing");
}

// Both peers start in standby; b is given the password it requires, so both can be powered on.
TEST_F(StatusViewTest, PowerOnReachesTheProjectorsAndPowerOffAsksFirst) {
    PjlinkPeer a(With({{"POWR", "0"}})), b(With({{"POWR", "0"}}, "secret"));
    ASSERT_TRUE(a.ok() && b.ok());
    Show({{"a", 0, a.address(), ""}, {"b", 1, b.address(), "secret"}});
    EXPECT_FALSE(view.PowerOnButton()->isEnabled());  // nothing selected yet
    view.Table()->selectAll();
    ASSERT_TRUE(view.PowerOnButton()->isEnabled());

    QTest::mouseClick(view.PowerOnButton(), Qt::LeftButton);
    // The command reaches both selected projectors, including the one that requires a password.
    EXPECT_TRUE(a.WaitForCommand("%1POWR 1", 10000));
    EXPECT_TRUE(b.WaitForCommand("%1POWR 1", 10000));
    ASSERT_TRUE(statustest::WaitIdle(view));
    // Asked again after the command: the rows show what the projectors now say.
    EXPECT_EQ(Shown(view, "a", status::kColPower), CatalogMsg(catalog::kStatusOn));
    EXPECT_EQ(Shown(view, "b", status::kColPower), CatalogMsg(catalog::kStatusOn));
    EXPECT_TRUE(view.Message()->text().isEmpty());

    {
        MessageBoxes no(QMessageBox::No);
        QTest::mouseClick(view.PowerOffButton(), Qt::LeftButton);
        ASSERT_EQ(no.asked.size(), 1u);
        // The question names the number of selected rows, 2 here, and offers only Yes and No.
        EXPECT_EQ(no.asked[0].text, CatalogMsg(catalog::kStatusPowerOffQuestion, {"2"}));
        EXPECT_EQ(no.asked[0].buttons, QMessageBox::Yes | QMessageBox::No);
        // Nothing was sent or is on its way.
        EXPECT_EQ(view.Outstanding(), 0);
    }
    // No POWR 0 reached either peer while the answer was No.
    for (const PjlinkPeer* p : {&a, &b})
        for (const std::string& c : p->Commands()) EXPECT_NE(c, "%1POWR 0");
    {
        MessageBoxes yes(QMessageBox::Yes);
        QTest::mouseClick(view.PowerOffButton(), Qt::LeftButton);
        EXPECT_EQ(yes.asked.size(), 1u);
    }
    // Answering Yes sends power off to every selected projector.
    EXPECT_TRUE(a.WaitForCommand("%1POWR 0", 10000));
    EXPECT_TRUE(b.WaitForCommand("%1POWR 0", 10000));
    ASSERT_TRUE(statustest::WaitIdle(view));

    // Mute of the selected rows, video and audio at once.
    QTest::mouseClick(view.MuteOnButton(), Qt::LeftButton);
    EXPECT_TRUE(a.WaitForCommand("%1AVMT 31", 10000));
    ASSERT_TRUE(statustest::WaitIdle(view));
}

// The peer lacks AVMT, so a mute command fails; the message is the kStatusCommandFailed text with
// the projector's name, and only the part before the reason (formatted here with an empty reason)
// is compared.
TEST_F(StatusViewTest, ACommandAProjectorCannotCarryOutIsTold) {
    PjlinkPeer::Options refusing;
    refusing.lacking = {"AVMT"};
    PjlinkPeer peer(refusing);
    ASSERT_TRUE(peer.ok());
    Show({{"hall", 0, peer.address(), ""}});
    view.Table()->selectAll();
    QTest::mouseClick(view.MuteOnButton(), Qt::LeftButton);
    ASSERT_TRUE(statustest::WaitIdle(view));
    EXPECT_TRUE(
        view.Message()->text().startsWith(CatalogMsg(catalog::kStatusCommandFailed, {"hall", ""})))
        << view.Message()->text().toStdString();
}

TEST_F(StatusViewTest, ConnectNamesTheRegisteredProjectorOfTheRowNotItsPlaceOnScreen) {
    PjlinkPeer peer({});
    ASSERT_TRUE(peer.ok());
    // Registered as "zeta" first, "alpha" second; shown sorted by name.
    Show({{"zeta", 0, peer.address(), ""}, {"alpha", 1, peer.address(), ""}});
    ASSERT_EQ(ProxyNames(view), QStringList({"alpha", "zeta"}));
    QSignalSpy asked(&view, &StatusView::ConnectRequested);
    // Proxy row 0 is "alpha", which is registered second with index 1.
    const QModelIndex first = view.Proxy()->index(0, status::kColPower);
    const QRect r = view.Table()->visualRect(first);
    QTest::mouseClick(view.Table()->viewport(), Qt::LeftButton, {}, r.center());
    // The first click selects the row, and the double-click raises ConnectRequested once, carrying
    // the registered index 1 rather than the on-screen row 0.
    QTest::mouseDClick(view.Table()->viewport(), Qt::LeftButton, {}, r.center());
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0][0].toInt(), 1);

    // Proxy row 1 is "zeta", registered first, so the Connect button reports index 0.
    view.Table()->setCurrentIndex(view.Proxy()->index(1, 0));
    QTest::mouseClick(view.ConnectButton(), Qt::LeftButton);
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked[1][0].toInt(), 0);
}

TEST_F(StatusViewTest, HidingCancelsARoundThatWouldWaitMinutes) {
    PjlinkPeer::Options silent;
    // A peer with kNoGreeting never sends its greeting, and the ten-minute timeouts rule out a
    // timeout during the test, so only hiding the view can end the round.
    silent.flow = PjlinkPeer::Flow::kNoGreeting;
    PjlinkPeer peer(silent);
    ASSERT_TRUE(peer.ok());
    view.SetTargetSource([&] {
        return std::vector<StatusTarget>{{"quiet", 0, peer.address(), ""}};
    });
    view.SetOptions(statustest::Options(state, 10 * 60 * 1000));
    view.show();
    // Waiting for the connection ensures the round is outstanding before the view is hidden.
    ASSERT_TRUE(peer.WaitForConnections(1, 10000));
    EXPECT_EQ(view.Outstanding(), 1);
    QSignalSpy idle(&view, &StatusView::Idle);
    // Hiding cancels at once: Idle has already been emitted once, and nothing is outstanding, by
    // the time hide() returns.
    view.hide();
    EXPECT_EQ(idle.size(), 1);
    EXPECT_EQ(view.Outstanding(), 0);
    // Nothing of the cancelled round comes back: the row was never answered.
    EXPECT_EQ(Shown(view, "quiet", status::kColPower), CatalogMsg(catalog::kStatusNotAsked));
}

TEST_F(StatusViewTest, WhileShownItAsksAgainByItself) {
    PjlinkPeer peer({});
    ASSERT_TRUE(peer.ok());
    kestrel::pjlink::PjlinkOptions options = statustest::Options(state);
    // Zero minimum gap between rounds, so the 1-second refresh below is the only pacing between
    // them.
    options.minGapMs = 0;
    // The refresh interval is an application setting shared beyond this view; it is set back to 60
    // at the end so later tests keep the usual interval.
    settings::kStatusRefreshSeconds.Set(1);
    view.SetTargetSource([&] {
        return std::vector<StatusTarget>{{"hall", 0, peer.address(), ""}};
    });
    view.SetOptions(options);
    view.show();
    // The event loop runs meanwhile: the view's timer is on this thread.
    EXPECT_TRUE(QTest::qWaitFor([&] { return peer.Connections() >= 2; }, 20000));
    settings::kStatusRefreshSeconds.Set(60);
}
