// The local pane's side of a drag, driven with the mouse inside a real main
// frame, offscreen, over real temporary folders: what a drag takes, its
// picture, the drop highlight and cursors of a drag from the projector, the
// scroll at the top row, and items deleted while a drag goes on.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>
#include <QToolBar>
#include <QTreeWidgetItemIterator>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "frame/MainFrame.h"
#include "local/LocalPcView.h"
#include "projector/KestrelView.h"
#include "tests/support/FtpTestServer.h"

namespace fs = std::filesystem;

namespace {

// Counts the drops that reach the pane and the target shown at that moment.
class RecordingLocalView : public CLocalPcView {
public:
    using CLocalPcView::CLocalPcView;
    // Takes a copy of DropHilite at the moment of the drop. After a drop the pane's highlight is
    // found cleared, so only this copy shows which row received it.
    void DropOnLocal() override {
        ++drops;
        hiliteAtDrop = DropHilite();
    }
    // Stays zero in every test where a release must not drop onto this pane.
    int drops = 0;
    // Only compared against items, never dereferenced, so it may point at an item that has since
    // been deleted.
    QTreeWidgetItem* hiliteAtDrop = nullptr;
};

// Creates the parent folders first, so nested paths such as pics/S/deep.txt work. Writes one byte,
// replacing any file already there.
void Touch(const fs::path& root, const std::string& rel) {
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel) << "x";
}

// Linear search of direct children by column-0 text. A null parent or no match gives null, so
// chained lookups such as Child(Child(...)) yield null instead of crashing.
QTreeWidgetItem* Child(QTreeWidgetItem* parent, const std::string& label) {
    for (int i = 0; parent && i < parent->childCount(); ++i)
        if (parent->child(i)->text(0).toStdString() == label) return parent->child(i);
    return nullptr;
}

// Labels of every marked item, in tree order.
std::vector<std::string> MarkedLabels(QTreeWidget* tree) {
    // Only items with the Selected flag pass the iterator's filter.
    std::vector<std::string> out;
    for (QTreeWidgetItemIterator it(tree, QTreeWidgetItemIterator::Selected); *it; ++it)
        out.push_back((*it)->text(0).toStdString());
    return out;
}

// The picture the frame shows beside the cursor, or null.
QPixmap DragPictureShown() {
    // Takes the first visible top-level QLabel holding a pixmap. Any other such label shown at the
    // same time could be returned instead.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* label = qobject_cast<QLabel*>(w);
        if (label && label->isVisible() && !label->pixmap().isNull()) return label->pixmap();
    }
    return QPixmap();
}

// A mouse move with the left button held, as the frame's drag loop sees it.
void MoveHeld(QWidget* w, QPoint pos, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    // The event's button is NoButton while its buttons mask holds LeftButton, which is how a move
    // with the left button down is reported. sendEvent delivers it synchronously, so the drag
    // state can be checked right after the call.
    QMouseEvent move(QEvent::MouseMove, pos, w->mapToGlobal(pos), Qt::NoButton, Qt::LeftButton,
                     mods);
    QApplication::sendEvent(w, &move);
}

void Release(QWidget* w, QPoint pos) {
    QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, pos);
}

// Returns BlankCursor when no override cursor is installed, so an absent override never matches a
// real drag cursor shape.
Qt::CursorShape CursorShape() {
    const QCursor* c = QGuiApplication::overrideCursor();
    return c ? c->shape() : Qt::BlankCursor;
}

class LocalDragTest : public ::testing::Test {
protected:
    // Four jpgs and a subfolder S go into pics and one file into other. Then a main frame is built
    // whose local pane has the temporary folder as its only drive.
    void SetUp() override {
        for (const char* f : {"f1.jpg", "f2.jpg", "f3.jpg", "f4.jpg"})
            Touch(dir.path(), std::string("pics/") + f);
        Touch(dir.path(), "pics/S/deep.txt");
        Touch(dir.path(), "other/g.jpg");
        const std::string drive = dir.path().string();
        CMainFrame::PaneFactory panes;
        // The frame builds its local pane through this factory, which is what makes the pane under
        // test a RecordingLocalView.
        panes.local = [drive](CMainFrame* f, QWidget* p) {
            auto* local = new RecordingLocalView(f, p);
            local->SetDriveLabels({drive});
            return local;
        };
        frame = std::make_unique<CMainFrame>(panes);
        // The static_cast is valid only because the factory above built this view.
        view = static_cast<RecordingLocalView*>(frame->GetLocalView());
        frame->resize(1000, 700);
        frame->show();
        // Waiting for activation makes clicks and the hasFocus checks behave as in a focused
        // window.
        QApplication::setActiveWindow(frame.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
        // Order matters: pics and other can be found under the drive only after the drive itself
        // has been opened.
        Open(Drive());
        Open(Child(Drive(), "pics"));
        Open(Child(Drive(), "other"));
    }
    void TearDown() override {
        // A test that stops while dragging would leave the frame in a drag. Releasing over the
        // toolbar ends it outside the tree.
        if (frame && frame->m_bDragging) Release(frame->ToolBar(), QPoint(1, 1));
    }

    // The root item is the top node; its first child is the single drive set in SetUp.
    QTreeWidgetItem* Drive() const { return view->RootItem()->child(0); }
    // An empty folder name means a direct child of the drive, otherwise one level under that
    // folder. The result is null if either level is missing.
    QTreeWidgetItem* Item(const std::string& folder, const std::string& name) const {
        return Child(folder.empty() ? Drive() : Child(Drive(), folder), name);
    }
    // Scrolls first so the centre returned lies inside the viewport and a click there hits the
    // row.
    QPoint Center(QTreeWidgetItem* item) const {
        view->scrollToItem(item);
        return view->visualItemRect(item).center();
    }
    // ASSERT_NE only returns from this helper, so the calling test goes on after a missing item.
    void Click(QTreeWidgetItem* item, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        ASSERT_NE(item, nullptr);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, mods, Center(item));
    }
    // The click makes the item current; the explicit expand shows its children so their rows have
    // rects to click.
    void Open(QTreeWidgetItem* item) {
        Click(item);
        item->setExpanded(true);
    }
    // Press on `item`, then move far enough for a drag, `mods` held.
    void PressAndPull(QTreeWidgetItem* item, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        ASSERT_NE(item, nullptr);
        const QPoint at = Center(item);
        QTest::mousePress(view->viewport(), Qt::LeftButton, mods, at);
        // startDragDistance + 2 pixels to the right lies just past the drag threshold.
        MoveHeld(view->viewport(), at + QPoint(QApplication::startDragDistance() + 2, 0), mods);
    }
    void MoveOver(QTreeWidgetItem* item) { MoveHeld(view->viewport(), Center(item)); }
    void ReleaseOver(QTreeWidgetItem* item) { Release(view->viewport(), Center(item)); }

    // Declared before frame, so the frame is destroyed first and the folders it shows outlive it.
    kestrel::test::TempDir dir{"kestrel-drag"};
    std::unique_ptr<CMainFrame> frame;
    RecordingLocalView* view = nullptr;
};

}  // namespace

TEST_F(LocalDragTest, DragTakesTheMarkedFilesOfTheFolderOrTheItemAlone) {
    struct Case {
        const char* what;
        std::vector<std::string> marked;  // Ctrl-clicked in "pics" first
        std::string folder, dragged;
        Qt::KeyboardModifiers mods;
        std::vector<std::string> taken;  // marked once the drag is under way
    };
    // Ctrl adds an unmarked file of pics to the marks. A folder, or a file of another folder, goes
    // alone whatever the marks or Ctrl.
    const Case cases[] = {
        {"a marked file takes all marked",
         {"f1.jpg", "f2.jpg", "f3.jpg"},
         "pics",
         "f2.jpg",
         Qt::NoModifier,
         {"f1.jpg", "f2.jpg", "f3.jpg"}},
        {"an unmarked file goes alone",
         {"f1.jpg", "f3.jpg"},
         "pics",
         "f2.jpg",
         Qt::NoModifier,
         {"f2.jpg"}},
        {"Ctrl adds an unmarked file",
         {"f1.jpg", "f3.jpg"},
         "pics",
         "f2.jpg",
         Qt::ControlModifier,
         {"f1.jpg", "f2.jpg", "f3.jpg"}},
        {"a folder goes alone", {"f1.jpg", "f2.jpg"}, "pics", "S", Qt::NoModifier, {"S"}},
        {"a folder goes alone with Ctrl",
         {"f1.jpg", "f2.jpg"},
         "pics",
         "S",
         Qt::ControlModifier,
         {"S"}},
        {"a file of another folder goes alone",
         {"f1.jpg", "f2.jpg"},
         "other",
         "g.jpg",
         Qt::NoModifier,
         {"g.jpg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A plain click on pics resets the marks left by the previous case before the Ctrl-clicks
        // rebuild them.
        Click(Item("", "pics"));
        for (const std::string& m : c.marked) Click(Item("pics", m), Qt::ControlModifier);
        ASSERT_EQ(MarkedLabels(view), c.marked);
        QTreeWidgetItem* dragged = Item(c.folder, c.dragged);
        PressAndPull(dragged, c.mods);

        // Once the drag is under way, the pressed item is current and the marks equal what is
        // taken.
        ASSERT_TRUE(frame->m_bDragging);
        EXPECT_TRUE(frame->m_bDragFromLocal);
        EXPECT_EQ(view->currentItem(), dragged);
        EXPECT_EQ(MarkedLabels(view), c.taken);
        // The picture stacks the rows taken, half transparent.
        const QPixmap picture = DragPictureShown();
        ASSERT_FALSE(picture.isNull());
        // The expected height is the sum of the taken rows' heights. For example, three 20-pixel
        // rows give 60. deviceIndependentSize removes the device pixel ratio from the comparison.
        int rowsHeight = 0;
        for (const std::string& name : c.taken)
            rowsHeight += view->visualItemRect(Item(c.folder, name)).height();
        EXPECT_EQ(picture.deviceIndependentSize().toSize().height(), rowsHeight);
        const QImage image = picture.toImage();
        // Counts pixels whose alpha lies strictly between 0 and 255. A fully opaque or fully clear
        // picture fails the half-the-area bound.
        int translucent = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const int alpha = image.pixelColor(x, y).alpha();
                translucent += alpha > 0 && alpha < 255;
            }
        EXPECT_GT(translucent, image.width() * image.height() / 2);

        // Released over this pane: nothing is dropped back onto it.
        ReleaseOver(Item("pics", "S"));
        EXPECT_FALSE(frame->m_bDragging);
        EXPECT_EQ(view->drops, 0);
        EXPECT_EQ(MarkedLabels(view), c.taken);
    }
}

TEST_F(LocalDragTest, NoDragFromThisComputerADriveOrEmptySpace) {
    // Neither the root nor the drive starts a drag. Each press is released before the next so the
    // mouse starts clean.
    for (QTreeWidgetItem* item : {view->RootItem(), Drive()}) {
        PressAndPull(item);
        EXPECT_FALSE(frame->m_bDragging) << item->text(0).toStdString();
        Release(view->viewport(), Center(item));
    }
    // Assumes the point 5 pixels above the viewport's bottom lies below every row; the assertion
    // checks that before pressing there.
    const QPoint below(20, view->viewport()->height() - 5);
    ASSERT_EQ(view->itemAt(below), nullptr);
    QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier, below);
    // Moving up 30 pixels may cross rows, but a press on empty space must still start nothing.
    MoveHeld(view->viewport(), below - QPoint(0, 30));
    EXPECT_FALSE(frame->m_bDragging);
    Release(view->viewport(), below - QPoint(0, 30));
}

// A press on a marked file waits for the release to act as a click; the
// click must still come out as before, with a frame or without one.
TEST_F(LocalDragTest, PressOnAMarkedFileWithoutDragStillClicks) {
    // With three files marked, a plain click on a marked one must leave only it marked, as an
    // ordinary click does.
    for (const char* f : {"f1.jpg", "f2.jpg", "f3.jpg"})
        Click(Item("pics", f), Qt::ControlModifier);
    Click(Item("pics", "f2.jpg"));
    EXPECT_EQ(MarkedLabels(view), std::vector<std::string>{"f2.jpg"});
    Click(Item("pics", "f3.jpg"), Qt::ControlModifier);
    Click(Item("pics", "f3.jpg"), Qt::ControlModifier);  // toggled off again
    EXPECT_EQ(MarkedLabels(view), std::vector<std::string>{"f2.jpg"});

    // Without a frame nothing is dragged; the release is the click.
    RecordingLocalView alone(nullptr);
    alone.SetDriveLabels({dir.path().string()});
    alone.OnInitialUpdate();
    alone.resize(300, 500);
    alone.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&alone));
    QTreeWidgetItem* drive = alone.RootItem()->child(0);
    alone.ListLocalFolder(drive);
    drive->setExpanded(true);
    QTreeWidgetItem* pics = Child(drive, "pics");
    alone.ListLocalFolder(pics);
    pics->setExpanded(true);
    for (const char* f : {"f1.jpg", "f2.jpg"}) {
        alone.scrollToItem(Child(pics, f));
        QTest::mouseClick(alone.viewport(), Qt::LeftButton, Qt::ControlModifier,
                          alone.visualItemRect(Child(pics, f)).center());
    }
    ASSERT_EQ(MarkedLabels(&alone), (std::vector<std::string>{"f1.jpg", "f2.jpg"}));
    const QPoint at = alone.visualItemRect(Child(pics, "f1.jpg")).center();
    // Pressing on marked f1 and pulling 40 pixels starts no drag without a frame; the release then
    // acts as the deferred click, leaving only f1 marked.
    QTest::mousePress(alone.viewport(), Qt::LeftButton, Qt::NoModifier, at);
    MoveHeld(alone.viewport(), at + QPoint(40, 0));
    Release(alone.viewport(), at + QPoint(40, 0));
    EXPECT_EQ(MarkedLabels(&alone), std::vector<std::string>{"f1.jpg"});
}

TEST_F(LocalDragTest, ProjectorDragHighlightsDrivesAndFoldersAndDropsHere) {
    QTreeWidgetItem* folder = Item("pics", "S");
    QTreeWidgetItem* file = Item("pics", "f1.jpg");
    // Snapshot of the folder row before any highlight, compared once the highlight is drawn.
    const QRect folderRow = view->visualItemRect(folder);
    const QImage plainRow = view->viewport()->grab(folderRow).toImage();
    // Starts a frame drag with an empty picture that does not come from this pane.
    frame->BeginDrag(QPixmap(), false);
    // The two shapes must differ, or the cursor checks below could not tell a target from a
    // non-target.
    ASSERT_NE(frame->m_hSavedCursor.shape(), frame->m_hNoDropCursor.shape());

    struct Case {
        QTreeWidgetItem* over;
        bool target;
    };
    // Drives and folders are targets; files and the root are not. The folder comes back last to
    // show the highlight returns after being left.
    const Case cases[] = {
        {folder, true}, {file, false}, {Drive(), true}, {view->RootItem(), false}, {folder, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.over->text(0).toStdString());
        MoveOver(c.over);
        EXPECT_EQ(view->DropHilite(), c.target ? c.over : nullptr);
        EXPECT_EQ(CursorShape(),
                  c.target ? frame->m_hSavedCursor.shape() : frame->m_hNoDropCursor.shape());
        EXPECT_TRUE(view->hasFocus());
    }
    // The highlight is drawn.
    EXPECT_NE(view->viewport()->grab(folderRow).toImage(), plainRow);

    // Outside the pane: no target here, no drop on release.
    MoveHeld(frame->GetProjectorView()->viewport(), QPoint(10, 10));
    EXPECT_EQ(view->DropHilite(), nullptr);
    Release(frame->GetProjectorView()->viewport(), QPoint(10, 10));
    EXPECT_EQ(view->drops, 0);

    // A second drag is needed because the release above ended the first.
    frame->BeginDrag(QPixmap(), false);
    MoveOver(folder);
    ReleaseOver(folder);
    EXPECT_EQ(view->drops, 1);
    EXPECT_EQ(view->hiliteAtDrop, folder);
    // After the drop, both the highlight and the override cursor are gone.
    EXPECT_EQ(view->DropHilite(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(LocalDragTest, DragFromThisPaneShowsNoTargetHere) {
    PressAndPull(Item("pics", "f1.jpg"));
    ASSERT_TRUE(frame->m_bDragging);
    // A folder, the drive and a file all show no target while the drag comes from this pane.
    for (QTreeWidgetItem* over : {Item("pics", "S"), Drive(), Item("pics", "f2.jpg")}) {
        MoveOver(over);
        EXPECT_EQ(view->DropHilite(), nullptr);
        EXPECT_EQ(CursorShape(), frame->m_hNoDropCursor.shape());
    }
    ReleaseOver(Drive());
    EXPECT_EQ(view->drops, 0);
}

TEST_F(LocalDragTest, RestingOnTheTopRowScrollsUpRowByRow) {
    // Names m100 to m179 have equal width, so their name order is numeric order. Eighty rows are
    // far more than the viewport shows.
    for (int i = 0; i < 80; ++i) Touch(dir.path(), "many/m" + std::to_string(100 + i) + ".jpg");
    // The drive is made current without touching the marks, then refreshed, so the new folder many
    // is read in.
    view->setCurrentItem(Drive(), 0, QItemSelectionModel::NoUpdate);
    view->RefreshLocalTree();
    Open(Item("", "many"));
    QTreeWidgetItem* many = Item("", "many");
    ASSERT_EQ(many->childCount(), 80);
    // Puts child 40 in the top row, which the following assertion confirms.
    view->scrollToItem(many->child(40), QAbstractItemView::PositionAtTop);
    ASSERT_EQ(view->itemAt(QPoint(0, 0)), many->child(40));
    const QPoint top = view->visualItemRect(many->child(40)).center();

    frame->BeginDrag(QPixmap(), false);
    // Each held move onto the top row scrolls by exactly one row: 40 to 39, then 39 to 38.
    MoveHeld(view->viewport(), top);
    EXPECT_EQ(view->itemAt(QPoint(0, 0)), many->child(39));
    MoveHeld(view->viewport(), top);
    EXPECT_EQ(view->itemAt(QPoint(0, 0)), many->child(38));
    // A row lower down does not scroll.
    MoveHeld(view->viewport(), top + QPoint(0, 3 * view->visualItemRect(many->child(0)).height()));
    EXPECT_EQ(view->itemAt(QPoint(0, 0)), many->child(38));

    // The first child brings its folder into view.
    view->scrollToItem(many->child(0), QAbstractItemView::PositionAtTop);
    // With child 0 on top, one step up shows the folder row itself, the row just above its first
    // child.
    MoveHeld(view->viewport(), view->visualItemRect(many->child(0)).center());
    EXPECT_EQ(view->itemAt(QPoint(0, 0)), many);
}

TEST_F(LocalDragTest, ItemsDeletedDuringADragAreForgotten) {
    QTreeWidgetItem* pics = Item("", "pics");
    frame->BeginDrag(QPixmap(), false);
    MoveOver(Item("pics", "S"));
    ASSERT_NE(view->DropHilite(), nullptr);
    // Refreshing pics replaces its children, so the highlighted S no longer exists. The highlight
    // is expected to be cleared, not left pointing at it.
    view->setCurrentItem(pics, 0, QItemSelectionModel::NoUpdate);
    view->RefreshLocalTree();  // "pics" is read again: "S" is a new item
    EXPECT_EQ(view->DropHilite(), nullptr);
    MoveOver(Drive());
    ASSERT_EQ(view->DropHilite(), Drive());
    // Rebuilding the drive tree replaces the drive item too, which clears a highlight resting on
    // it.
    view->BuildDriveTree();
    EXPECT_EQ(view->DropHilite(), nullptr);
    Release(frame->ToolBar(), QPoint(1, 1));

    // The pressed file goes with a re-read before the mouse moves: no drag.
    Open(Drive());
    Open(Item("", "pics"));
    const QPoint at = Center(Item("pics", "f1.jpg"));
    // f1 is pressed, then removed by a refresh of pics before any move. The move must not start a
    // drag from the removed item.
    QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    view->setCurrentItem(Item("", "pics"), 0, QItemSelectionModel::NoUpdate);
    view->RefreshLocalTree();
    MoveHeld(view->viewport(), at + QPoint(40, 0));
    EXPECT_FALSE(frame->m_bDragging);
    Release(view->viewport(), at + QPoint(40, 0));
}
