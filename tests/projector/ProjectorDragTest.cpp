// The projector pane's side of a drag, driven with the mouse inside a real
// main frame, offscreen, against a real FTP server (pyftpdlib) on loopback:
// where a drag can start, the drop highlight and cursors of a drag from the
// local pane, the opening of a folder the cursor rests on, the scroll at the
// top row, drops from other programs, and items deleted while a drag goes on.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QElapsedTimer>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/AppSettings.h"
#include "components/devicecommand/CommandPeer.h"
#include "frame/MainFrame.h"
#include "local/LocalPcView.h"
#include "projector/KestrelView.h"
#include "tests/projector/MessageBoxRecorder.h"
#include "tests/support/FtpTestServer.h"

namespace fs = std::filesystem;
using kestrel::test::PyFtpServer;
using kestrel::test::WriteFile;

namespace {

// Records the drops that reach the pane instead of running them.
class RecordingProjectorView : public CKestrelView {
public:
    using CKestrelView::CKestrelView;
    // Replaces the real drop with a count and a snapshot of the highlighted item at that moment.
    // Tests read the snapshot to learn which folder was the target, because the pane clears its
    // highlight once the drop is over.
    void DropOnProjector() override {
        ++drops;
        hiliteAtDrop = DropHilite();
    }
    // Stands in for the upload of files dragged in from other programs. It keeps only the last
    // target and path list, so the counter is what shows how many drops got this far.
    void DropLocalPathsOnProjector(QTreeWidgetItem* target,
                                   const std::vector<std::string>& paths) override {
        ++desktopDrops;
        desktopTarget = target;
        desktopPaths = paths;
    }
    // Reads the pane's protected hover timer. An active timer means a folder-open wait is pending.
    // QTimer::remainingTime gives how much of that wait is left, or -1 when the timer is stopped.
    bool HoverTimerActive() const { return m_pHoverTimer->isActive(); }
    int HoverRemainingMs() const { return m_pHoverTimer->remainingTime(); }

    // Incremented once per drop that reaches the projector pane.
    int drops = 0;
    // Highlighted item as seen inside DropOnProjector, before the pane clears it.
    QTreeWidgetItem* hiliteAtDrop = nullptr;
    // Counts the drops from other programs, which arrive through DropLocalPathsOnProjector.
    int desktopDrops = 0;
    QTreeWidgetItem* desktopTarget = nullptr;
    std::vector<std::string> desktopPaths;
};

// Counts drops on the local pane, so a drag from the projector can be seen to land there without
// any download running.
class RecordingLocalView : public CLocalPcView {
public:
    using CLocalPcView::CLocalPcView;
    void DropOnLocal() override { ++drops; }
    int drops = 0;
};

// Creates the parent folders first, so one call can place a nested file such as "Many/m100.jpg".
// The content is only a short placeholder.
void Put(const fs::path& path) {
    fs::create_directories(path.parent_path());
    WriteFile(path, "jpeg");
}

// Returns the first child whose column-0 text matches exactly, case included. A null parent or a
// missing name gives nullptr, because the loop condition checks parent first.
QTreeWidgetItem* Child(QTreeWidgetItem* parent, const std::string& label) {
    for (int i = 0; parent && i < parent->childCount(); ++i)
        if (parent->child(i)->text(0).toStdString() == label) return parent->child(i);
    return nullptr;
}

// A mouse move with the left button held, as the frame's drag loop sees it.
void MoveHeld(QWidget* w, QPoint pos) {
    // The held button goes in the buttons mask while button stays NoButton, which is how a move
    // during a press looks. The global position is mapped from the widget so that code working in
    // screen coordinates sees the same point.
    QMouseEvent move(QEvent::MouseMove, pos, w->mapToGlobal(pos), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    // sendEvent delivers the event synchronously, so its effects can be checked on the very next
    // line.
    QApplication::sendEvent(w, &move);
}

void Release(QWidget* w, QPoint pos) {
    QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, pos);
}

// The frame shows drop feedback through the application override cursor. When none is set,
// BlankCursor is returned as the value to compare against.
Qt::CursorShape CursorShape() {
    const QCursor* c = QGuiApplication::overrideCursor();
    return c ? c->shape() : Qt::BlankCursor;
}

class ProjectorDragTest : public ::testing::Test {
protected:
    // Bounds every FTP and command wait at 2000 ms, so a server that cannot be reached fails the
    // test quickly instead of hanging it.
    void SetUp() override {
        settings::kConnectTimeoutMs.Set(2000);
        settings::kReplyTimeoutMs.Set(2000);
        settings::kDataIdleTimeoutMs.Set(2000);
        settings::kCommandTimeoutMs.Set(2000);
        peer = std::make_unique<kestrel::CommandPeer>(kestrel::CommandPeer::Options{});
        // The peer must be running before the view connects, because the view's command port is
        // taken from peer->Port().
        ASSERT_TRUE(peer->Start());
        ASSERT_TRUE(server.ok());
        const fs::path root = server.root();
        // Each root entry serves one test. DCIM holds a file and a subfolder. Never, Other and
        // Listed each hold one file and stay unlisted until a test opens them. top.jpg is a file
        // directly under "/".
        for (const char* f :
             {"DCIM/a.jpg", "Never/n.jpg", "Other/o.jpg", "Listed/l.jpg", "top.jpg"})
            Put(root / f);
        fs::create_directories(root / "DCIM" / "sub");
        fs::create_directories(root / "Empty");
        // Adds 60 files named m100 to m159. Three digits make name order match number order: m119
        // is the child just above m120. The list is also long enough to scroll in a 700-pixel
        // window.
        for (int i = 0; i < 60; ++i) Put(root / "Many" / ("m" + std::to_string(100 + i) + ".jpg"));
        // The one local file that every local drag starts from.
        Put(localDir.path() / "pics" / "p1.jpg");

        const std::string drive = localDir.path().string();
        CMainFrame::PaneFactory panes;
        // The factories let the frame build the recording subclasses. Setting the drive label to
        // the temporary folder makes it the local root's first child.
        panes.local = [drive](CMainFrame* f, QWidget* p) {
            auto* view = new RecordingLocalView(f, p);
            view->SetDriveLabels({drive});
            return view;
        };
        panes.projector = [](CMainFrame* f, QWidget* p) {
            return new RecordingProjectorView(f, p);
        };
        frame = std::make_unique<CMainFrame>(panes);
        // These static_casts hold because the factories above are what created the two panes.
        local = static_cast<RecordingLocalView*>(frame->GetLocalView());
        pj = static_cast<RecordingProjectorView*>(frame->GetProjectorView());
        frame->resize(1000, 700);
        frame->show();
        // Activates the frame and waits until it is active, so checks that depend on focus, such
        // as hasFocus during a drag, are meaningful offscreen.
        QApplication::setActiveWindow(frame.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));

        // The session fields have to be in place before ConnectProjector, which reads them.
        pj->m_strAddress = server.address();
        pj->m_strUserId = server.user();
        pj->m_strFtpPassword = server.password();
        pj->m_nCommandPort = peer->Port();
        pj->ConnectProjector();
        ASSERT_TRUE(pj->m_bConnected);
        // The listing dialog of the connect took the activation for a while.
        QApplication::setActiveWindow(frame.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
        // Opening "/" lists the root. The loop then fails setup early if any entry a test relies
        // on is missing.
        pj->expandItem(pj->m_hSlashItem);
        for (const char* name : {"DCIM", "Empty", "Listed", "Many", "Never", "Other", "top.jpg"})
            ASSERT_NE(Entry(name), nullptr) << name;
    }
    void TearDown() override {
        // Ends a drag left open by a failed assertion. Releasing over the toolbar lies outside
        // both panes, so no drop runs.
        if (frame && frame->m_bDragging) Release(frame->ToolBar(), QPoint(1, 1));
    }

    // Looks only among the direct children of "/".
    QTreeWidgetItem* Entry(const std::string& name) const { return Child(pj->m_hSlashItem, name); }
    // Scrolls first, so the centre point lies on the item inside the viewport. EXPECT is used
    // rather than ASSERT because the function must return a point.
    QPoint Center(QTreeWidget* tree, QTreeWidgetItem* item) const {
        EXPECT_NE(item, nullptr);
        tree->scrollToItem(item);
        return tree->visualItemRect(item).center();
    }
    void MoveOver(QTreeWidgetItem* item) { MoveHeld(pj->viewport(), Center(pj, item)); }
    // Presses, then moves startDragDistance plus 2 pixels sideways, just past Qt's threshold. With
    // the usual distance of 10 that is a 12-pixel move, enough for the frame to start a drag.
    void PressAndPull(QTreeWidget* tree, QTreeWidgetItem* item) {
        ASSERT_NE(item, nullptr);
        const QPoint at = Center(tree, item);
        QTest::mousePress(tree->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        MoveHeld(tree->viewport(), at + QPoint(QApplication::startDragDistance() + 2, 0));
    }
    // A drag of a file of the local pane, as the user starts it.
    void StartLocalDrag() {
        // The local pane fills folders on demand. Each folder is listed before it is expanded so
        // that Child can find "pics" and "p1.jpg".
        QTreeWidgetItem* drive = local->RootItem()->child(0);
        local->ListLocalFolder(drive);
        drive->setExpanded(true);
        QTreeWidgetItem* pics = Child(drive, "pics");
        local->ListLocalFolder(pics);
        pics->setExpanded(true);
        PressAndPull(local, Child(pics, "p1.jpg"));
        ASSERT_TRUE(frame->m_bDragging);
        ASSERT_TRUE(frame->m_bDragFromLocal);
    }
    // Adds up the MLSD and LIST log lines for one path, so a listing is counted whichever command
    // the client chose.
    int Listings(const std::string& path) const {
        return server.Count("CMD MLSD " + path) + server.Count("CMD LIST " + path);
    }

    // Members are destroyed in reverse order. The frame therefore goes before the message box
    // recorder, and boxes raised during its teardown are still answered. The server is destroyed
    // last of all.
    PyFtpServer server;
    kestrel::test::TempDir localDir{"kestrel-drag-local"};
    std::unique_ptr<kestrel::CommandPeer> peer;
    MessageBoxRecorder boxes;
    std::unique_ptr<CMainFrame> frame;
    RecordingLocalView* local = nullptr;
    RecordingProjectorView* pj = nullptr;
};

}  // namespace

TEST_F(ProjectorDragTest, DragStartsFromEntriesOnlyAndMakesTheItemTheCaret) {
    struct Case {
        const char* what;
        QTreeWidgetItem* item;
        bool drags;
    };
    const Case cases[] = {
        {"projector item", pj->m_hProjectorItem, false},
        {"/", pj->m_hSlashItem, false},
        {"folder", Entry("DCIM"), true},
        {"file", Entry("top.jpg"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Resets the caret before every press, so the check that the dragged item became current
        // cannot pass on state left over from the previous case.
        pj->setCurrentItem(pj->m_hProjectorItem);
        PressAndPull(pj, c.item);
        ASSERT_EQ(frame->m_bDragging, c.drags);
        // Rows that cannot be dragged still took a press, which has to be released before the next
        // case starts.
        if (!c.drags) {
            Release(pj->viewport(), Center(pj, c.item));
            continue;
        }
        EXPECT_FALSE(frame->m_bDragFromLocal);
        EXPECT_EQ(pj->currentItem(), c.item);
        EXPECT_EQ(pj->selectedItems(), QList<QTreeWidgetItem*>{c.item});
        // Hovering its own pane shows no target; releasing there drops nothing.
        MoveOver(Entry("Other"));
        EXPECT_EQ(pj->DropHilite(), nullptr);
        EXPECT_EQ(CursorShape(), frame->m_hNoDropCursor.shape());
        // Hovering over its own pane must not start the folder-open wait either.
        EXPECT_FALSE(pj->HoverTimerActive());
        Release(pj->viewport(), Center(pj, Entry("Other")));
        EXPECT_FALSE(frame->m_bDragging);
        EXPECT_EQ(pj->drops, 0);
        EXPECT_EQ(local->drops, 0);
    }
    // The picture shows the dragged row.
    PressAndPull(pj, Entry("top.jpg"));
    // The drag image is found as a visible top-level QLabel that has a pixmap. Its height must
    // equal the dragged row's height.
    QPixmap picture;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* l = qobject_cast<QLabel*>(w); l && l->isVisible() && !l->pixmap().isNull())
            picture = l->pixmap();
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.deviceIndependentSize().toSize().height(),
              pj->visualItemRect(Entry("top.jpg")).height());
    // Released over a local folder, the download is the local pane's.
    QTreeWidgetItem* drive = local->RootItem()->child(0);
    // Releasing over the local drive item hands the drop to the local pane.
    Release(local->viewport(), Center(local, drive));
    EXPECT_EQ(local->drops, 1);
    EXPECT_EQ(pj->drops, 0);
}

TEST_F(ProjectorDragTest, LocalDragHighlightsFoldersAndDropsOnRelease) {
    StartLocalDrag();
    struct Case {
        const char* what;
        QTreeWidgetItem* over;
        bool target;
    };
    // The final "folder again" case checks that the highlight comes back after passing over rows
    // that are not targets.
    const Case cases[] = {
        {"folder", Entry("DCIM"), true},       {"file", Entry("top.jpg"), false},
        {"/", pj->m_hSlashItem, false},        {"projector item", pj->m_hProjectorItem, false},
        {"folder again", Entry("DCIM"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MoveOver(c.over);
        EXPECT_EQ(pj->DropHilite(), c.target ? c.over : nullptr);
        EXPECT_EQ(CursorShape(),
                  c.target ? frame->m_hSavedCursor.shape() : frame->m_hNoDropCursor.shape());
        // Focus stays on the projector pane throughout, even though the drag started in the local
        // pane.
        EXPECT_TRUE(pj->hasFocus());
    }
    // The two cursors must differ, or the cursor check in each case above would prove nothing.
    ASSERT_NE(frame->m_hSavedCursor.shape(), frame->m_hNoDropCursor.shape());
    Release(pj->viewport(), Center(pj, Entry("DCIM")));
    EXPECT_EQ(pj->drops, 1);
    // The snapshot proves DCIM was the target at drop time, and the next line proves the highlight
    // was cleared afterwards.
    EXPECT_EQ(pj->hiliteAtDrop, Entry("DCIM"));
    EXPECT_EQ(pj->DropHilite(), nullptr);
    EXPECT_EQ(local->drops, 0);

    // Released outside both panes: no drop.
    StartLocalDrag();
    MoveOver(Entry("DCIM"));
    Release(frame->ToolBar(), QPoint(1, 1));
    EXPECT_EQ(pj->drops, 1);
    EXPECT_EQ(pj->DropHilite(), nullptr);
}

TEST_F(ProjectorDragTest, RestingOnANeverListedFolderOpensItAfterTheDelay) {
    // "Listed" was read and closed again by the user: it stays closed.
    pj->expandItem(Entry("Listed"));
    pj->collapseItem(Entry("Listed"));
    const int listedListings = Listings("/Listed");
    StartLocalDrag();

    QTreeWidgetItem* never = Entry("Never");
    QElapsedTimer clock;
    clock.start();
    // Right after the move nothing has been listed or opened yet; only the wait has started.
    MoveOver(never);
    EXPECT_EQ(never->childCount(), 0);
    EXPECT_FALSE(never->isExpanded());
    // Small moves on the same folder do not start the wait again.
    const int half = CKestrelView::kHoverOpenMs / 2;
    ASSERT_TRUE(QTest::qWaitFor([&] { return pj->HoverRemainingMs() < half; }, 5000));
    MoveHeld(pj->viewport(), Center(pj, never) + QPoint(2, 1));
    EXPECT_LT(pj->HoverRemainingMs(), half + half / 2);
    EXPECT_FALSE(never->isExpanded());
    ASSERT_TRUE(QTest::qWaitFor([&] { return never->isExpanded(); }, 5000));
    // The folder must not open well before the delay. Ninety percent leaves room for timer slack.
    EXPECT_GE(clock.elapsed(), CKestrelView::kHoverOpenMs * 9 / 10);
    ASSERT_EQ(never->childCount(), 1);
    EXPECT_EQ(never->child(0)->text(0), QStringLiteral("n.jpg"));

    // For an already listed folder the wait still runs, but when it ends it neither opens the
    // folder nor lists it again.
    MoveOver(Entry("Listed"));
    ASSERT_TRUE(pj->HoverTimerActive());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pj->HoverTimerActive(); }, 5000));
    EXPECT_FALSE(Entry("Listed")->isExpanded());
    EXPECT_EQ(Listings("/Listed"), listedListings);

    // Moving on to another folder starts the wait afresh, for that folder;
    // an empty folder loses its indicator.
    MoveOver(Entry("Other"));
    // Moving from Other to Empty moves the wait to Empty. Other is never listed, and Empty, once
    // listed and found empty, loses its expand indicator.
    MoveOver(Entry("Empty"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pj->HoverTimerActive(); }, 5000));
    EXPECT_EQ(Entry("Other")->childCount(), 0);
    EXPECT_EQ(Listings("/Other"), 0);
    EXPECT_EQ(Entry("Empty")->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicator);
    // An empty folder raises no message box.
    EXPECT_TRUE(boxes.seen.empty());
}

TEST_F(ProjectorDragTest, RestingOnTheTopRowScrollsUp) {
    QTreeWidgetItem* many = Entry("Many");
    pj->expandItem(many);
    ASSERT_EQ(many->childCount(), 60);
    // Places child 20 on the top row, so each rest on that row should scroll up by one row.
    pj->scrollToItem(many->child(20), QAbstractItemView::PositionAtTop);
    ASSERT_EQ(pj->itemAt(QPoint(0, 0)), many->child(20));
    const QPoint top = pj->visualItemRect(many->child(20)).center();
    StartLocalDrag();
    // Each held move over the top row scrolls one row: child 19 is at the top after the first
    // move, child 18 after the second.
    MoveHeld(pj->viewport(), top);
    EXPECT_EQ(pj->itemAt(QPoint(0, 0)), many->child(19));
    MoveHeld(pj->viewport(), top);
    EXPECT_EQ(pj->itemAt(QPoint(0, 0)), many->child(18));
    // With child 0 at the top, one more scroll brings the "Many" folder itself to the top row.
    pj->scrollToItem(many->child(0), QAbstractItemView::PositionAtTop);
    MoveHeld(pj->viewport(), pj->visualItemRect(many->child(0)).center());
    EXPECT_EQ(pj->itemAt(QPoint(0, 0)), many);
}

TEST_F(ProjectorDragTest, DropsFromOtherProgramsTakeLocalFilesOntoFolders) {
    // The folder URL ends in a slash, but the expected path has none, so the slash is dropped on
    // the way to the upload.
    const QList<QUrl> files = {QUrl::fromLocalFile("/tmp/a.jpg"),
                               QUrl::fromLocalFile("/tmp/b dir/")};
    const std::vector<std::string> paths = {"/tmp/a.jpg", "/tmp/b dir"};
    struct Case {
        const char* what;
        QList<QUrl> urls;
        QTreeWidgetItem* over;
        Qt::DropActions actions;
        bool accepted;
    };
    // A drop is accepted only when every URL is a local file, the target is a folder and copying
    // is offered. Each case below breaks exactly one of these rules.
    const Qt::DropActions copyOrMove = Qt::CopyAction | Qt::MoveAction;
    const Case cases[] = {
        {"web address", {QUrl("http://127.0.0.1/x.jpg")}, Entry("DCIM"), copyOrMove, false},
        {"file and web address",
         {files[0], QUrl("http://127.0.0.1/x.jpg")},
         Entry("DCIM"),
         copyOrMove,
         false},
        {"no URLs", {}, Entry("DCIM"), copyOrMove, false},
        {"onto a file", files, Entry("top.jpg"), copyOrMove, false},
        {"onto /", files, pj->m_hSlashItem, copyOrMove, false},
        {"onto the projector item", files, pj->m_hProjectorItem, copyOrMove, false},
        {"move only", files, Entry("DCIM"), Qt::MoveAction, false},
        {"files onto a folder", files, Entry("DCIM"), copyOrMove, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QMimeData mime;
        // Text is always set, so the "no URLs" case carries text alone and must still be refused.
        if (!c.urls.isEmpty()) mime.setUrls(c.urls);
        mime.setText(QStringLiteral("some text"));
        const QPoint at = Center(pj, c.over);
        // Enter and then move, in the order the drag system delivers them. The move's acceptance
        // and the highlight are checked together.
        QDragEnterEvent enter(at, c.actions, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(pj->viewport(), &enter);
        QDragMoveEvent move(at, c.actions, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(pj->viewport(), &move);
        EXPECT_EQ(move.isAccepted(), c.accepted);
        EXPECT_EQ(pj->DropHilite(), c.accepted ? c.over : nullptr);
        QDropEvent drop(at, c.actions, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(pj->viewport(), &drop);
        EXPECT_EQ(drop.isAccepted(), c.accepted);
        if (c.accepted) {
            // An accepted drop is always answered as a copy, even though a move was also offered.
            EXPECT_EQ(drop.dropAction(), Qt::CopyAction);
        }
        // The highlight is gone after every drop, whether it was accepted or not.
        EXPECT_EQ(pj->DropHilite(), nullptr);
    }
    // The upload runs once the other program has its answer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pj->desktopDrops > 0; }, 2000));
    // Only the single accepted case got this far, and it recorded its folder and paths.
    EXPECT_EQ(pj->desktopDrops, 1);
    EXPECT_EQ(pj->desktopTarget, Entry("DCIM"));
    EXPECT_EQ(pj->desktopPaths, paths);

    // Not connected: nothing is taken.
    pj->CloseFtpSession();
    pj->ShowDisconnected();
    pj->m_bConnected = false;
    QMimeData mime;
    mime.setUrls(files);
    const QPoint at = Center(pj, pj->m_hProjectorItem);
    QDragEnterEvent enter(at, copyOrMove, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(pj->viewport(), &enter);
    // A disconnected pane refuses the drag already at enter.
    EXPECT_FALSE(enter.isAccepted());
}

TEST_F(ProjectorDragTest, ItemsDeletedDuringADragAreForgotten) {
    StartLocalDrag();
    // Both the highlight and the hover wait now point at the DCIM item.
    MoveOver(Entry("DCIM"));
    ASSERT_EQ(pj->DropHilite(), Entry("DCIM"));
    ASSERT_TRUE(pj->HoverTimerActive());
    pj->setCurrentItem(pj->m_hSlashItem);
    pj->UpdateTree();  // "/" read again: every entry is a new item
    // Rebuilding "/" deleted the highlighted item. The pane has to drop its pointer to it and stop
    // the wait, or both would refer to a deleted row.
    EXPECT_EQ(pj->DropHilite(), nullptr);
    EXPECT_FALSE(pj->HoverTimerActive());

    MoveOver(Entry("Never"));
    ASSERT_EQ(pj->DropHilite(), Entry("Never"));
    // A disconnect removes every entry, so both pieces of drag state must be cleared again.
    pj->CloseFtpSession();
    pj->ShowDisconnected();
    pj->m_bConnected = false;
    EXPECT_EQ(pj->DropHilite(), nullptr);
    EXPECT_FALSE(pj->HoverTimerActive());
    // The only row left is the projector item, which is never a target. The release ends the drag
    // with no drop.
    MoveHeld(pj->viewport(), Center(pj, pj->m_hProjectorItem));
    EXPECT_EQ(pj->DropHilite(), nullptr);
    Release(pj->viewport(), Center(pj, pj->m_hProjectorItem));
}
