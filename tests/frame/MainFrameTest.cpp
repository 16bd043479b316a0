// The main frame: menu and toolbar resources, command states, the commands
// that ask the user, the accelerators, the pane layout and the drag loop.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QSplitter>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <memory>
#include <string>
#include <vector>

#include "app/AppSettings.h"
#include "catalog/UiText.h"
#include "core/settings/UserInfoFile.h"
#include "frame/CommandRules.h"
#include "frame/FrameStrings.h"
#include "frame/MainFrame.h"
#include "local/LocalPcView.h"
#include "projector/KestrelView.h"
#include "registry/ConnectDlg2.h"

using namespace frame;

namespace {

// Records every pane call of the drag protocol in one shared log.
std::vector<std::string>* g_dragLog = nullptr;

class RecordingLocalView : public CLocalPcView {
public:
    using CLocalPcView::CLocalPcView;
    void OnDragMove() override { Log("local move"); }
    void OnDragEnd() override { Log("local end"); }

private:
    void Log(const char* what) {
        if (g_dragLog) g_dragLog->push_back(what);
    }
};

class RecordingProjectorView : public CKestrelView {
public:
    using CKestrelView::CKestrelView;
    void OnDragMove() override { Log("projector move"); }
    void OnDragEnd() override {
        // The drop may open a modal dialog: the drag must be over by then.
        Log(m_pFrame->m_bDragging ? "projector end (still dragging)" : "projector end");
    }

private:
    void Log(const char* what) {
        if (g_dragLog) g_dragLog->push_back(what);
    }
};

// A frame whose projector selection and file dialogs the test decides.
class TestFrame : public CMainFrame {
public:
    explicit TestFrame(const PaneFactory& panes = {}) : CMainFrame(panes) {}
    SlotSelection selection;
    QString fileName;  // the "user's" answer to the open/save dialog

protected:
    SlotSelection ProjectorSlotSelection() const override { return selection; }
    QString AskDocumentFileName(bool) override { return fileName; }
};

// Message boxes are answered by the test; every question is recorded.
class BoxAnswers {
public:
    explicit BoxAnswers(QMessageBox::StandardButton answer) : m_answer(answer) {
        SetMessageBoxHook([this](const MessageBoxRequest& r) {
            asked.push_back(r);
            return m_answer;
        });
    }
    ~BoxAnswers() { SetMessageBoxHook({}); }
    std::vector<MessageBoxRequest> asked;

private:
    QMessageBox::StandardButton m_answer;
};

QString ActionLabel(QAction* a) {
    return a->isSeparator() ? QStringLiteral("|") : a->text();
}

QStringList Labels(const QList<QAction*>& actions) {
    QStringList out;
    for (QAction* a : actions) out << ActionLabel(a);
    return out;
}

QMenu* Popup(CMainFrame& f, int index) {
    return f.menuBar()->actions().at(index)->menu();
}

void ShowAndActivate(QWidget& w) {
    w.resize(1000, 700);
    w.show();
    QApplication::setActiveWindow(&w);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
}

}  // namespace

TEST(MainFrameResources, MenuHoldsThePlaceholdersAndCommandsOfTheResources) {
    TestFrame f;
    EXPECT_EQ(Labels(f.menuBar()->actions()),
              QStringList({"1;&File", "4;Projector", "9;Tool", "17;&View", "7;&Help"}));
    struct Expected {
        int popup;
        QStringList labels;
        std::vector<int> ids;  // 0 = separator
    };
    const Expected expected[] = {
        {0,
         {"2;Update", "16;Exec Usrcfg", "|", "3;E&xit"},
         {ID_UPDATE_BOTH_LISTS, ID_EXEC_USRCFG, 0, ID_APP_EXIT}},
        {1, {"5;Connect", "6;Disconnect"}, {ID_PJ_CONNECT, ID_PJ_DISCONNECT}},
        {2,
         // The slide-show list command has no number of the main menu's
         // group: its text is read from the catalog's group 10 directly.
         {"10;Create Directory", "11;Delete", "|", "12;img1", "13;img2", "14;img3", "15;img4", "|",
          "msg 151", "msg 152", "|", "msg 149"},
         {ID_CREATE_FOLDER, ID_DELETE, 0, ID_IMAGE1, ID_IMAGE2, ID_IMAGE3, ID_IMAGE4, 0,
          ID_COPY_TO_PROJECTOR, ID_COPY_TO_LOCAL, 0, ID_MAKE_SLIDESHOW_LIST}},
        {3, {"18;&Preview", "19;Projector &Status"}, {ID_VIEW_PREVIEW, ID_VIEW_PROJECTOR_STATUS}},
        {4, {"8;&About Kestrel..."}, {ID_APP_ABOUT}},
    };
    for (const Expected& e : expected) {
        QMenu* menu = Popup(f, e.popup);
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(Labels(menu->actions()), e.labels);
        for (std::size_t i = 0; i < e.ids.size(); ++i) {
            if (e.ids[i] == 0) continue;
            EXPECT_EQ(menu->actions().at(static_cast<int>(i)), f.CommandAction(e.ids[i]))
                << "item " << i << " of popup " << e.popup;
        }
    }

    // Rewritten with group 54 at start-up, every number picks its own text.
    LocalizeMenu(54, f.menuBar());
    EXPECT_EQ(Labels(f.menuBar()->actions()),
              QStringList({"menu 1", "menu 4", "menu 9", "menu 17", "menu 7"}));
    EXPECT_EQ(Labels(Popup(f, 0)->actions()), QStringList({"menu 2", "menu 16", "|", "menu 3"}));
    EXPECT_EQ(Labels(Popup(f, 2)->actions()),
              QStringList({"menu 10", "menu 11", "|", "menu 12", "menu 13", "menu 14", "menu 15",
                           "|", "msg 151", "msg 152", "|", "msg 149"}));
}

TEST(MainFrameResources, ToolbarOrderTooltipsAndPrompts) {
    TestFrame f;
    const int order[] = {
        ID_PJ_CONNECT, ID_PJ_DISCONNECT, 0,        ID_CREATE_FOLDER, ID_DELETE, 0,
        ID_SLOT1,      ID_SLOT2,         ID_SLOT3, ID_SLOT4,         0,         ID_APP_ABOUT};
    const QList<QAction*> actions = f.ToolBar()->actions();
    ASSERT_EQ(actions.size(), 12);
    for (int i = 0; i < 12; ++i) {
        if (order[i] == 0)
            EXPECT_TRUE(actions[i]->isSeparator()) << "position " << i;
        else
            EXPECT_EQ(actions[i], f.CommandAction(order[i])) << "position " << i;
    }

    // Tooltip and status-bar prompt: the catalog text of the string-table number.
    const struct {
        int id;
        const char* text;
    } prompts[] = {
        {ID_PJ_CONNECT, "msg 30"},    {ID_PJ_DISCONNECT, "msg 31"},
        {ID_CREATE_FOLDER, "msg 40"}, {ID_DELETE, "msg 81"},
        {ID_SLOT1, "msg 33"},         {ID_SLOT2, "msg 34"},
        {ID_SLOT3, "msg 35"},         {ID_SLOT4, "msg 36"},
        {ID_APP_ABOUT, "msg 39"},     {ID_UPDATE_BOTH_LISTS, "msg 37"},
        {ID_EXEC_USRCFG, "msg 115"},  {ID_APP_EXIT, "msg 38"},
        {ID_IMAGE1, "msg 33"},        {ID_IMAGE4, "msg 36"},
    };
    for (const auto& p : prompts) {
        QAction* a = f.CommandAction(p.id);
        ASSERT_NE(a, nullptr) << p.id;
        EXPECT_EQ(a->statusTip(), QString::fromUtf8(p.text)) << p.id;
        EXPECT_EQ(a->toolTip(), QString::fromUtf8(p.text)) << p.id;
    }

    // Status bar: idle text from "41;Ready", then CAP, NUM, SCRL.
    QStringList texts;
    for (QLabel* l : f.statusBar()->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
        texts << l->text();
    EXPECT_EQ(texts, QStringList({"msg 41", "CAP", "NUM", "SCRL"}));
}

TEST(MainFrameResources, PromptCoversTheIdleTextWhichComesBackAfterIt) {
    TestFrame f;
    ShowAndActivate(f);
    QLabel* idle =
        f.statusBar()->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly).at(0);
    ASSERT_EQ(idle->text(), "msg 41");
    // What hovering a menu item or toolbar button sends.
    QStatusTipEvent hover(f.CommandAction(ID_PJ_CONNECT)->statusTip());
    QApplication::sendEvent(&f, &hover);
    EXPECT_EQ(f.statusBar()->currentMessage(), "msg 30");
    EXPECT_FALSE(idle->isVisible());
    QStatusTipEvent leave{QString()};
    QApplication::sendEvent(&f, &leave);
    EXPECT_TRUE(idle->isVisible());
}

TEST(MainFrameResources, EveryControlHasALabelOrAccessibleName) {
    TestFrame f;
    LocalizeMenu(54, f.menuBar());
    for (QAction* a : f.findChildren<QAction*>()) {
        if (a->isSeparator() || a->menu()) continue;
        EXPECT_FALSE(a->text().isEmpty()) << a->toolTip().toStdString();
    }
    for (QToolButton* b : f.ToolBar()->findChildren<QToolButton*>()) {
        if (!b->isVisibleTo(f.ToolBar()) || !b->defaultAction()) continue;
        EXPECT_FALSE(b->accessibleName().isEmpty() && b->text().isEmpty());
    }
    for (QTreeWidget* tree : f.findChildren<QTreeWidget*>())
        EXPECT_FALSE(tree->accessibleName().isEmpty());
    for (QLabel* l : f.statusBar()->findChildren<QLabel*>())
        EXPECT_FALSE(l->accessibleName().isEmpty()) << l->text().toStdString();
}

TEST(MainFrameLayout, LocalPaneStartsAndStays300PixelsWide) {
    TestFrame f;
    ShowAndActivate(f);
    QSplitter* s = f.Splitter();
    EXPECT_EQ(s->widget(0), f.GetLocalView());
    EXPECT_EQ(s->widget(1), f.GetProjectorView());
    EXPECT_EQ(s->sizes().at(0), 300);
    f.resize(1400, 700);
    QTest::qWait(0);
    QApplication::processEvents();
    EXPECT_EQ(s->sizes().at(0), 300);
    EXPECT_GT(s->sizes().at(1), 800);
}

TEST(MainFrameCommands, ConnectAndDisconnectFollowTheConnectedFlag) {
    TestFrame f;
    CKestrelView* pj = f.GetProjectorView();
    for (bool connected : {false, true, false}) {
        pj->m_bConnected = connected;
        emit Popup(f, 1)->aboutToShow();
        EXPECT_EQ(f.CommandAction(ID_PJ_CONNECT)->isEnabled(), !connected);
        EXPECT_EQ(f.CommandAction(ID_PJ_DISCONNECT)->isEnabled(), connected);
    }
}

TEST(MainFrameCommands, DisconnectAnsweredNoChangesNothingYesEndsTheSession) {
    TestFrame f;
    CKestrelView* pj = f.GetProjectorView();
    pj->m_bConnected = true;
    // No session is open; a command port nobody listens on keeps the
    // session-end report on loopback and short.
    pj->m_strAddress = "127.0.0.1:1";
    pj->m_nCommandPort = 1;
    f.UpdateCommandStates();
    {
        BoxAnswers no(QMessageBox::No);
        f.CommandAction(ID_PJ_DISCONNECT)->trigger();
        ASSERT_EQ(no.asked.size(), 1u);
        EXPECT_EQ(no.asked[0].text, "msg 18");
        EXPECT_EQ(no.asked[0].buttons, QMessageBox::Yes | QMessageBox::No);
        EXPECT_EQ(no.asked[0].icon, QMessageBox::Question);
        EXPECT_TRUE(pj->m_bConnected);
        EXPECT_TRUE(f.CommandAction(ID_PJ_DISCONNECT)->isEnabled());
    }
    {
        BoxAnswers yes(QMessageBox::Yes);
        f.CommandAction(ID_PJ_DISCONNECT)->trigger();
        ASSERT_GE(yes.asked.size(), 1u);
        EXPECT_EQ(yes.asked[0].text, "msg 18");
        EXPECT_FALSE(pj->m_bConnected);
        EXPECT_TRUE(f.CommandAction(ID_PJ_CONNECT)->isEnabled());
        EXPECT_FALSE(f.CommandAction(ID_PJ_DISCONNECT)->isEnabled());
        // The tree is back to its single not-connected item.
        EXPECT_EQ(pj->topLevelItemCount(), 1);
    }
}

TEST(MainFrameCommands, ClosingAsksAndNoKeepsTheWindowOpen) {
    TestFrame f;
    ShowAndActivate(f);
    {
        BoxAnswers no(QMessageBox::No);
        f.CommandAction(ID_APP_EXIT)->trigger();
        EXPECT_FALSE(f.close());
        ASSERT_EQ(no.asked.size(), 2u);
        EXPECT_EQ(no.asked[0].text, "msg 19");
        EXPECT_EQ(no.asked[0].icon, QMessageBox::Question);
        EXPECT_EQ(no.asked[1].text, "msg 19");
        EXPECT_TRUE(f.isVisible());
    }
    BoxAnswers yes(QMessageBox::Yes);
    EXPECT_TRUE(f.close());
    EXPECT_FALSE(f.isVisible());
}

TEST(MainFrameCommands, WindowAndSplitterComeBackAsTheyWereLeft) {
    QList<int> leftWith;
    {
        TestFrame f;
        ShowAndActivate(f);
        f.resize(710, 530);  // within the offscreen screen (800 x 600)
        auto* splitter = f.findChild<QSplitter*>(QStringLiteral("PaneSplitter"));
        ASSERT_NE(splitter, nullptr);
        splitter->setSizes({330, 380});
        leftWith = splitter->sizes();
        BoxAnswers yes(QMessageBox::Yes);
        EXPECT_TRUE(f.close());
    }
    TestFrame again;  // shown as the program shows it, without a size of the test's
    again.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&again));
    EXPECT_EQ(again.size(), QSize(710, 530));
    EXPECT_EQ(again.findChild<QSplitter*>(QStringLiteral("PaneSplitter"))->sizes(), leftWith);
    // Later tests start from the first-run layout.
    settings::kWindowGeometry.Set(QByteArray());
    settings::kSplitterState.Set(QByteArray());
}

// Assistive technology meets the panes as they stand on the screen: this
// computer first, then the projector; Tab goes the same way.
TEST(MainFrameResources, PanesInScreenOrder) {
    TestFrame f;
    ShowAndActivate(f);
    auto* splitter = f.findChild<QSplitter*>(QStringLiteral("PaneSplitter"));
    ASSERT_NE(splitter, nullptr);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(splitter);
    ASSERT_NE(iface, nullptr);
    QStringList names;
    for (int i = 0; i < iface->childCount(); ++i)
        if (QAccessibleInterface* child = iface->child(i))
            if (child->role() == QAccessible::Tree || child->role() == QAccessible::List ||
                child->role() == QAccessible::Table)
                names << child->text(QAccessible::Name);
    EXPECT_EQ(names, QStringList({f.GetLocalView()->accessibleName(),
                                  f.GetProjectorView()->accessibleName()}));
    EXPECT_LT(f.GetLocalView()->mapTo(&f, QPoint()).x(),
              f.GetProjectorView()->mapTo(&f, QPoint()).x());
    // The next widget Tab can reach after the local pane (and what is inside it).
    QWidget* next = f.GetLocalView()->nextInFocusChain();
    while (next && next != f.GetLocalView() &&
           (f.GetLocalView()->isAncestorOf(next) || !(next->focusPolicy() & Qt::TabFocus)))
        next = next->nextInFocusChain();
    EXPECT_EQ(next, f.GetProjectorView());
}

TEST(MainFrameCommands, UserConfigurationNeedsTheAccountEditorBesideTheProgram) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TestFrame f;
    f.SetProgramDir(dir.path());
    QMenu* file = Popup(f, 0);
    QAction* usrcfg = f.CommandAction(ID_EXEC_USRCFG);

    emit file->aboutToShow();
    EXPECT_FALSE(usrcfg->isEnabled());

    // A folder of that name is not the program.
    ASSERT_TRUE(QDir(dir.path()).mkdir("AcctEdit"));
    emit file->aboutToShow();
    EXPECT_FALSE(usrcfg->isEnabled());
    ASSERT_TRUE(QDir(dir.path()).rmdir("AcctEdit"));

    QFile editor(QDir(dir.path()).filePath("AcctEdit"));
    ASSERT_TRUE(editor.open(QIODevice::WriteOnly));
    editor.close();
    emit file->aboutToShow();
    EXPECT_TRUE(usrcfg->isEnabled());

    // Only beside the program: one in the working directory does not count.
    ASSERT_TRUE(editor.remove());
    QFile inWorkingDir(QStringLiteral("AcctEdit"));
    ASSERT_TRUE(inWorkingDir.open(QIODevice::WriteOnly));
    inWorkingDir.close();
    emit file->aboutToShow();
    EXPECT_FALSE(usrcfg->isEnabled());
    inWorkingDir.remove();
}

TEST(SlotButtonRule, FollowsFocusCandidateAndMask) {
    using A = std::array<bool, 4>;
    const struct {
        bool localFocus, candidate;
        unsigned mask;
        bool enabled;
        A checked;
    } cases[] = {
        {true, true, 0b0101, false, A{true, false, true, false}},  // local pane focused: off
        {true, false, 0b0101, false, A{false, false, false, false}},
        {false, false, 0b0101, false, A{false, false, false, false}},  // no candidate: none
        {false, true, 0b0000, true, A{false, false, false, false}},
        {false, true, 0b0101, true, A{true, false, true, false}},  // slots 1 and 3
        {false, true, 0b1010, true, A{false, true, false, true}},
        {false, true, 0b11111, true, A{true, true, true, true}},  // higher bits ignored
    };
    for (const auto& c : cases) {
        const SlotButtonsState s = SlotButtonRule(c.localFocus, c.candidate, c.mask);
        EXPECT_EQ(s.enabled, c.enabled) << c.mask;
        EXPECT_EQ(s.checked, c.checked) << c.mask;
    }
}

TEST(MainFrameCommands, SlotButtonsFollowFocusAndTheProjectorSelection) {
    TestFrame f;
    ShowAndActivate(f);
    f.selection = {true, 0b0101};
    const int slotIds[4] = {ID_SLOT1, ID_SLOT2, ID_SLOT3, ID_SLOT4};
    const int imageIds[4] = {ID_IMAGE1, ID_IMAGE2, ID_IMAGE3, ID_IMAGE4};

    // Focus moves are one of the refresh points: no explicit update here.
    f.GetProjectorView()->setFocus();
    QApplication::processEvents();
    for (int i = 0; i < 4; ++i) {
        QAction* b = f.CommandAction(slotIds[i]);
        EXPECT_TRUE(b->isEnabled()) << i;
        EXPECT_EQ(b->isChecked(), i == 0 || i == 2) << i;
    }

    f.GetLocalView()->setFocus();
    QApplication::processEvents();
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(f.CommandAction(slotIds[i])->isEnabled()) << i;
    // The Tool menu's image items act on the projector pane as well: not
    // while the local pane is the active one; they still show the slots.
    emit Popup(f, 2)->aboutToShow();
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(f.CommandAction(imageIds[i])->isEnabled()) << i;
        EXPECT_EQ(f.CommandAction(imageIds[i])->isChecked(), i == 0 || i == 2) << i;
    }

    // F6 brings the focus back to the projector pane.
    QTest::keyClick(&f, Qt::Key_F6);
    EXPECT_TRUE(f.GetProjectorView()->hasFocus());
    EXPECT_TRUE(f.CommandAction(ID_SLOT1)->isEnabled());
    QTest::keyClick(&f, Qt::Key_F6, Qt::ShiftModifier);
    EXPECT_TRUE(f.GetLocalView()->hasFocus());

    // F10 opens the first menu, from where every menu command is reachable.
    QTest::keyClick(&f, Qt::Key_F10);
    EXPECT_EQ(f.menuBar()->activeAction(), f.menuBar()->actions().first());
    Popup(f, 0)->close();

    f.GetProjectorView()->setFocus();
    f.selection = {false, 0};
    emit Popup(f, 2)->aboutToShow();
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(f.CommandAction(slotIds[i])->isEnabled()) << i;
        EXPECT_FALSE(f.CommandAction(imageIds[i])->isEnabled()) << i;
        // Nothing selected that can be in a slot: no button looks pressed.
        EXPECT_FALSE(f.CommandAction(slotIds[i])->isChecked()) << i;
    }
}

TEST(MainFrameCommands, SaveWritesAnEmptyFileAndCancelWritesNone) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TestFrame f;
    ShowAndActivate(f);
    const QString path = QDir(dir.path()).filePath("doc.kes");
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old contents");
    }
    f.fileName = path;
    QTest::keyClick(&f, Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_EQ(QFileInfo(path).size(), 0);

    f.fileName.clear();
    const QString other = QDir(dir.path()).filePath("other.kes");
    QTest::keyClick(&f, Qt::Key_S, Qt::ControlModifier);
    EXPECT_FALSE(QFile::exists(other));

    // A folder that does not exist: the error is shown, nothing else happens.
    BoxAnswers ok(QMessageBox::Ok);
    f.fileName = QDir(dir.path()).filePath("missing/doc.kes");
    QTest::keyClick(&f, Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(ok.asked.size(), 1u);
    EXPECT_EQ(ok.asked[0].icon, QMessageBox::Critical);
    EXPECT_FALSE(ok.asked[0].text.isEmpty());
}

TEST(MainFrameDrag, MovesAndReleaseReachLocalPaneFirstThenProjector) {
    std::vector<std::string> log;
    g_dragLog = &log;
    CMainFrame::PaneFactory panes;
    panes.local = [](CMainFrame* fr, QWidget* p) { return new RecordingLocalView(fr, p); };
    panes.projector = [](CMainFrame* fr, QWidget* p) { return new RecordingProjectorView(fr, p); };
    TestFrame f(panes);
    ShowAndActivate(f);
    QWidget* source = f.GetLocalView()->viewport();

    QPixmap picture(40, 16);
    picture.fill(Qt::red);
    EXPECT_EQ(f.BeginDrag(picture, true), 0);
    EXPECT_TRUE(f.m_bDragging);
    EXPECT_TRUE(f.m_bDragFromLocal);
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), f.m_hSavedCursor.shape());

    // A pane shows the no-drop cursor over a place that cannot take the drop.
    QGuiApplication::changeOverrideCursor(f.m_hNoDropCursor);

    const QPoint local(20, 20);
    const QPoint global = source->mapToGlobal(local);
    QMouseEvent move(QEvent::MouseMove, local, global, Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(source, &move);
    EXPECT_EQ(f.DragCursorPos(), global);
    // The drag picture follows the mouse, a little right of and above it.
    QLabel* pictureWindow = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* l = qobject_cast<QLabel*>(w);
        if (l && l->isVisible() && !l->pixmap().isNull()) pictureWindow = l;
    }
    ASSERT_NE(pictureWindow, nullptr);
    EXPECT_EQ(pictureWindow->pos(), global + QPoint(10, -5));

    // Moves over the other pane are taken by the frame too.
    QWidget* target = f.GetProjectorView()->viewport();
    QMouseEvent move2(QEvent::MouseMove, QPointF(5, 5), target->mapToGlobal(QPoint(5, 5)),
                      Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move2);

    // Another button's release does not end the drag.
    QMouseEvent right(QEvent::MouseButtonRelease, QPointF(5, 5), target->mapToGlobal(QPoint(5, 5)),
                      Qt::RightButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &right);
    EXPECT_TRUE(f.m_bDragging);

    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(6, 6),
                        target->mapToGlobal(QPoint(6, 6)), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(target, &release);

    EXPECT_EQ(log, (std::vector<std::string>{"local move", "projector move", "local move",
                                             "projector move", "local end", "projector end"}));
    EXPECT_FALSE(f.m_bDragging);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(pictureWindow && QApplication::topLevelWidgets().contains(pictureWindow) &&
                 pictureWindow->isVisible());

    // After the drag, mouse events go where they belong again.
    log.clear();
    QMouseEvent after(QEvent::MouseMove, local, global, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(source, &after);
    EXPECT_TRUE(log.empty());
    g_dragLog = nullptr;
}

TEST(MainFrameSettings, ReadsTheRegisteredProjectorsAtConstruction) {
    {
        QFile file(QStringLiteral("QORINUSRINF"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("Hall\n127.0.0.1\nlumenbase\nsecret\n23\n1\npw\n");
    }
    TestFrame f;
    ASSERT_EQ(f.m_arrUserInfo.size(), 1u);
    EXPECT_EQ(f.m_arrUserInfo[0].m_strProjectorName, "Hall");
    EXPECT_EQ(f.m_arrUserInfo[0].m_nCommandPort, 23);
    QFile::remove(QStringLiteral("QORINUSRINF"));
}

namespace {
// Runs Projector > Connect; `answer` plays the user in the connect dialog.
void RunConnect(CMainFrame& f, const std::function<void(CConnectDlg2&)>& answer) {
    bool answered = false;
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<CConnectDlg2*>(QApplication::activeModalWidget());
        if (!dlg) return;
        answered = true;
        answer(*dlg);
    });
    f.CommandAction(ID_PJ_CONNECT)->trigger();
    EXPECT_TRUE(answered);
}

kestrel::CUserInfo Projector(const std::string& name, const std::string& address) {
    kestrel::CUserInfo u;
    u.m_strProjectorName = name;
    u.m_strAddress = address;
    u.m_strUserId = "user-" + name;
    u.m_strFtpPassword = "ftp-" + name;
    u.m_nCommandPort = 9715;
    u.m_bAuthentication = true;
    u.m_strAuthPassword = "auth-" + name;
    return u;
}
}  // namespace

TEST(MainFrameConnect, ListEditedInTheDialogIsKeptAndSavedEvenWhenCancelled) {
    QFile::remove(QStringLiteral("QORINUSRINF"));
    TestFrame f;
    ShowAndActivate(f);
    BoxAnswers ok(QMessageBox::Ok);
    RunConnect(f, [](CConnectDlg2& dlg) {
        dlg.m_arrUserInfo.push_back(Projector("A", "127.0.0.1:1"));
        dlg.m_arrUserInfo.push_back(Projector("B", "127.0.0.1:2"));
        dlg.m_nSelected = 0;
        dlg.reject();
    });
    ASSERT_EQ(f.m_arrUserInfo.size(), 2u);
    kestrel::UserInfoList onDisk;
    kestrel::LoadUserInfoFile("QORINUSRINF", onDisk);
    EXPECT_EQ(onDisk, f.m_arrUserInfo);
    // Cancelled: no connection attempted, nothing handed to the pane.
    EXPECT_FALSE(f.GetProjectorView()->m_bConnected);
    EXPECT_EQ(f.GetProjectorView()->m_strAddress, "");

    // A selection outside the list ends the command quietly.
    RunConnect(f, [](CConnectDlg2& dlg) {
        dlg.m_nSelected = 2;
        dlg.accept();
    });
    EXPECT_EQ(f.GetProjectorView()->m_strAddress, "");
    EXPECT_TRUE(ok.asked.empty());
    QFile::remove(QStringLiteral("QORINUSRINF"));
}

TEST(MainFrameConnect, ChosenProjectorsFieldsGoToTheProjectorPane) {
    QFile::remove(QStringLiteral("QORINUSRINF"));
    TestFrame f;
    ShowAndActivate(f);
    // Nothing listens on these loopback ports: the connection attempt fails
    // at once and its message is answered here.
    f.m_arrUserInfo = {Projector("A", "127.0.0.1:1"), Projector("B", "127.0.0.1:2")};
    BoxAnswers ok(QMessageBox::Ok);
    RunConnect(f, [](CConnectDlg2& dlg) {
        dlg.m_nSelected = 1;
        dlg.accept();
    });
    const CKestrelView* pj = f.GetProjectorView();
    EXPECT_EQ(pj->m_strProjectorName, "B");
    EXPECT_EQ(pj->m_strAddress, "127.0.0.1:2");
    EXPECT_EQ(pj->m_strUserId, "user-B");
    EXPECT_EQ(pj->m_strFtpPassword, "ftp-B");
    EXPECT_EQ(pj->m_nCommandPort, 9715);
    EXPECT_TRUE(pj->m_bAuthentication);
    EXPECT_EQ(pj->m_strAuthPassword, "auth-B");
    QFile::remove(QStringLiteral("QORINUSRINF"));
}

TEST(MainFrameConnect, SettingsFileThatCannotBeWrittenIsReportedAndTheListKept) {
    // A folder in the file's place cannot be replaced by a file.
    ASSERT_TRUE(QDir().mkdir(QStringLiteral("QORINUSRINF")));
    TestFrame f;
    ShowAndActivate(f);
    BoxAnswers ok(QMessageBox::Ok);
    RunConnect(f, [](CConnectDlg2& dlg) {
        dlg.m_arrUserInfo.push_back(Projector("A", "127.0.0.1:1"));
        dlg.reject();
    });
    EXPECT_EQ(f.m_arrUserInfo.size(), 1u);
    ASSERT_EQ(ok.asked.size(), 1u);
    EXPECT_EQ(ok.asked[0].icon, QMessageBox::Critical);
    EXPECT_FALSE(ok.asked[0].text.isEmpty());
    EXPECT_TRUE(QDir().rmdir(QStringLiteral("QORINUSRINF")));
}

TEST(MainFrameDrag, AModalWindowDuringADragEndsItWithoutADrop) {
    std::vector<std::string> log;
    g_dragLog = &log;
    CMainFrame::PaneFactory panes;
    panes.local = [](CMainFrame* fr, QWidget* p) { return new RecordingLocalView(fr, p); };
    panes.projector = [](CMainFrame* fr, QWidget* p) { return new RecordingProjectorView(fr, p); };
    TestFrame f(panes);
    ShowAndActivate(f);
    QPixmap picture(40, 16);
    picture.fill(Qt::red);
    f.BeginDrag(picture, true);
    ASSERT_TRUE(f.m_bDragging);
    // A box comes up (as when a folder under the cursor cannot be listed): it
    // gets the mouse, and the release that follows drops nothing.
    QDialog box(&f);
    box.setModal(true);
    bool grabbedWhileShown = true;
    QTimer::singleShot(0, &box, [&] {
        grabbedWhileShown = QWidget::mouseGrabber() == &f;
        box.accept();
    });
    box.exec();
    EXPECT_FALSE(grabbedWhileShown);
    EXPECT_FALSE(f.m_bDragging);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    QWidget* target = f.GetProjectorView()->viewport();
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(6, 6),
                        target->mapToGlobal(QPoint(6, 6)), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(target, &release);
    EXPECT_TRUE(std::find(log.begin(), log.end(), "projector end") == log.end());
    g_dragLog = nullptr;
}
