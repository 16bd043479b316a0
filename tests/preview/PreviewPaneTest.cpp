// The preview pane in the window without a projector: View > Preview and
// what is kept of it, the active tree's selection, and what the pane makes
// of the items of both trees.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLocale>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <functional>

#include "app/AppSettings.h"
#include "catalog/UiText.h"
#include "core/catalog/CatalogNumbers.h"
#include "frame/FrameStrings.h"
#include "frame/MainFrame.h"
#include "local/LocalPcView.h"
#include "preview/PreviewPane.h"
#include "preview/SlotStrip.h"
#include "projector/KestrelView.h"
#include "res/Pictures.h"
#include "tests/preview/ImageBytes.h"
#include "tests/support/FtpTestServer.h"

namespace cat = kestrel::catalog;
using preview::PreviewItem;
using preview::PreviewPane;
using State = preview::PreviewPane::State;

namespace {

// Polls `done` every 10 ms while QTest::qWait runs the event loop, for `ms` at most (10 s by
// default), then returns `done()` checked once more, so a condition that became true during the
// last wait still counts.
bool Settles(const std::function<bool()>& done, int ms = 10000) {
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < ms) QTest::qWait(10);
    return done();
}

// The focus checks later in the tests (hasFocus, the F6 key) need a shown, active window; a fatal
// ASSERT here returns only from this helper, not from the calling test.
void ShowAndActivate(QWidget& w) {
    w.resize(1000, 700);
    w.show();
    QApplication::setActiveWindow(&w);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
}

// Scrolling first puts the item inside the viewport, so the click at the centre of its visual rect
// lands on it and selects it as a user's click would, moving the focus to this tree too.
void Click(QTreeWidget& tree, QTreeWidgetItem* item) {
    ASSERT_NE(item, nullptr);
    tree.scrollToItem(item);
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, tree.visualItemRect(item).center());
}

// Searches only the direct children, by the text of column 0; a null parent or no match gives
// nullptr, which Click then stops on with its ASSERT.
QTreeWidgetItem* ChildNamed(QTreeWidgetItem* parent, const char* name) {
    for (int i = 0; parent && i < parent->childCount(); ++i)
        if (parent->child(i)->text(0) == QLatin1String(name)) return parent->child(i);
    return nullptr;
}

}  // namespace

TEST(PreviewView, ViewPreviewTogglesAndTheChoiceAndHeightAreKept) {
    // The stored choice and height are set first, so the first frame opens with the pane shown and
    // 220 pixels high.
    settings::kPreviewShown.Set(true);
    settings::kPreviewHeight.Set(220);
    int leftWith = 0;
    {
        CMainFrame f;
        ShowAndActivate(f);
        QAction* toggle = f.CommandAction(frame::ID_VIEW_PREVIEW);
        ASSERT_NE(toggle, nullptr);
        EXPECT_TRUE(toggle->isCheckable());
        EXPECT_TRUE(toggle->isChecked());
        ASSERT_TRUE(f.Preview()->isVisible());
        // The pane sits under both trees.
        EXPECT_EQ(f.PreviewSplitter()->orientation(), Qt::Vertical);
        EXPECT_EQ(f.PreviewSplitter()->widget(0), f.Splitter());
        EXPECT_EQ(f.PreviewSplitter()->widget(1), f.Preview());
        EXPECT_EQ(f.PreviewSplitter()->sizes().value(1), 220);
        // Keeps the splitter's total extent while moving the divider; `leftWith` is read back
        // because the splitter may not apply exactly 170, and the read-back value is what the next
        // frame must restore.
        const int total = f.PreviewSplitter()->sizes().value(0) + 220;
        f.PreviewSplitter()->setSizes({total - 170, 170});
        leftWith = f.PreviewSplitter()->sizes().value(1);
        // The pane is hidden before this frame is destroyed, so the second frame must open with it
        // hidden and still restore the height from before.
        toggle->trigger();
        EXPECT_FALSE(toggle->isChecked());
        EXPECT_FALSE(f.Preview()->isVisible());
    }
    {
        CMainFrame again;
        ShowAndActivate(again);
        QAction* toggle = again.CommandAction(frame::ID_VIEW_PREVIEW);
        EXPECT_FALSE(toggle->isChecked());
        EXPECT_FALSE(again.Preview()->isVisible());
        toggle->trigger();
        EXPECT_TRUE(toggle->isChecked());
        EXPECT_TRUE(again.Preview()->isVisible());
        EXPECT_EQ(again.PreviewSplitter()->sizes().value(1), leftWith);
    }
    EXPECT_TRUE(settings::kPreviewShown.Get());
    // Puts the height back to 220 so other tests start from known settings.
    settings::kPreviewHeight.Set(220);
}

// The tree that last had the focus is the one shown; the other keeps its
// selection meanwhile.
TEST(PreviewView, ThePaneFollowsTheTreeThatLastHadTheFocus) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(preview_test::Quadrants(120, 90).save(dir.filePath("a.png"), "PNG"));
    CMainFrame f;
    ShowAndActivate(f);
    CLocalPcView& local = *f.GetLocalView();
    CKestrelView& pj = *f.GetProjectorView();
    PreviewPane& pane = *f.Preview();
    // The temporary directory becomes the only drive, which is why it is child(0) of the root.
    local.SetDriveLabels({dir.path().toStdString()});
    local.OnInitialUpdate();
    QTreeWidgetItem* drive = local.RootItem()->child(0);
    Click(local, drive);
    Click(local, ChildNamed(drive, "a.png"));
    // The pane fills in asynchronously, so its state is waited for rather than read at once.
    ASSERT_TRUE(Settles([&] { return pane.CurrentState() == State::Image; }));
    EXPECT_EQ(pane.ShownPixelSize(), QSize(120, 90));

    // The projector pane (not connected: its one item shows nothing).
    Click(pj, pj.topLevelItem(0));
    // Confirms the click moved the focus, since the focus is what the pane follows.
    ASSERT_TRUE(pj.hasFocus());
    ASSERT_TRUE(Settles([&] { return pane.CurrentState() == State::Empty; }));
    EXPECT_EQ(pane.accessibleName(), CatalogMsg(cat::kPreviewTitle));
    EXPECT_EQ(pane.ShownItem().side, PreviewItem::Side::None);

    // Back with the keyboard (F6): the local selection shows again.
    QTest::keyClick(&pj, Qt::Key_F6);
    ASSERT_TRUE(local.hasFocus());
    ASSERT_TRUE(Settles([&] { return pane.CurrentState() == State::Image; }));
    EXPECT_EQ(pane.ShownItem().path,
              QString::fromStdString(local.GetItemFullPath(ChildNamed(drive, "a.png"))));

    // A hidden pane does not follow; shown again, it catches up.
    f.CommandAction(frame::ID_VIEW_PREVIEW)->trigger();
    Click(local, drive);
    // Gives any queued update 50 ms to land; the pane still showing the image proves it ignored
    // the new selection.
    QTest::qWait(50);
    EXPECT_EQ(pane.CurrentState(), State::Image);
    f.CommandAction(frame::ID_VIEW_PREVIEW)->trigger();
    // Shown again, the pane picks up the drive that is now selected, which is a folder.
    EXPECT_TRUE(Settles([&] { return pane.CurrentState() == State::Folder; }));
}

// What the preview makes of the projector tree's items: the kind by the
// name, a folder's entries only once it is listed, and the size and time
// the listing gave (what a fetched copy is known by).
TEST(PreviewItems, ProjectorItemsAsThePreviewSeesThem) {
    // The tree is built by hand with no connection; setting m_hProjectorItem and m_hSlashItem
    // marks the projector and "/" items as the roots the description works from.
    CKestrelView pj(nullptr);
    pj.clear();
    auto* projector = new QTreeWidgetItem(&pj, QStringList(QStringLiteral("Hall")));
    CKestrelView::SetItemImage(projector, kPicProjector);
    auto* slash = new QTreeWidgetItem(projector, QStringList(QStringLiteral("/")));
    CKestrelView::SetItemImage(slash, kPicDrive);
    pj.m_hProjectorItem = projector;
    pj.m_hSlashItem = slash;
    const auto add = [](QTreeWidgetItem* parent, const char* name, int image) {
        auto* item = new QTreeWidgetItem(parent, QStringList(QString::fromUtf8(name)));
        CKestrelView::SetItemImage(item, image);
        return item;
    };
    QTreeWidgetItem* listed = add(slash, "DCIM", kPicFolder);
    QTreeWidgetItem* unlisted = add(slash, "Later", kPicFolder);
    // An indicator with no children is a folder not yet listed (entries -1); DontShowIndicator
    // with no children is a listed, empty one (entries 0).
    unlisted->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    QTreeWidgetItem* empty = add(slash, "Empty", kPicFolder);
    empty->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
    QTreeWidgetItem* photo = add(listed, "IMG_0412.JPG", kPicDocument);
    photo->setData(0, CKestrelView::kSizeRole, qint64(4194304));
    photo->setData(0, CKestrelView::kModifiedRole, QStringLiteral("20261213101500"));
    QTreeWidgetItem* inSlot = add(listed, "b.jpeg", kPicSlot2);
    QTreeWidgetItem* notes = add(listed, "notes.Txt", kPicDocument);
    // A size role of -1 comes out as size -1, the same as no size role at all (b.jpeg).
    notes->setData(0, CKestrelView::kSizeRole, qint64(-1));
    QTreeWidgetItem* movie = add(listed, "clip.mp4", kPicDocument);
    QTreeWidgetItem* mpo = add(listed, "stereo.mpo", kPicDocument);

    using Kind = PreviewItem::Kind;
    using Side = PreviewItem::Side;
    // Expected entries are child counts: "/" has DCIM, Later and Empty (3), and DCIM has its five
    // files (5); clip.mp4 and stereo.mpo give Kind::Nothing and Side::None.
    const struct {
        QTreeWidgetItem* item;
        Side side;
        Kind kind;
        const char* path;
        int entries;
        qint64 size;
        const char* modified;
    } table[] = {
        {projector, Side::None, Kind::Nothing, "", -1, -1, ""},
        {slash, Side::Projector, Kind::Folder, "/", 3, -1, ""},
        {listed, Side::Projector, Kind::Folder, "/DCIM", 5, -1, ""},
        {unlisted, Side::Projector, Kind::Folder, "/Later", -1, -1, ""},
        {empty, Side::Projector, Kind::Folder, "/Empty", 0, -1, ""},
        {photo, Side::Projector, Kind::Image, "/DCIM/IMG_0412.JPG", -1, 4194304, "20261213101500"},
        {inSlot, Side::Projector, Kind::Image, "/DCIM/b.jpeg", -1, -1, ""},
        {notes, Side::Projector, Kind::Text, "/DCIM/notes.Txt", -1, -1, ""},
        {movie, Side::None, Kind::Nothing, "", -1, -1, ""},
        {mpo, Side::None, Kind::Nothing, "", -1, -1, ""},
        {nullptr, Side::None, Kind::Nothing, "", -1, -1, ""},
    };
    for (const auto& row : table) {
        // Names the failing row; the null row is labelled "(none)".
        SCOPED_TRACE(row.item ? row.item->text(0).toStdString() : std::string("(none)"));
        const PreviewItem d = preview::DescribeProjectorItem(pj, row.item);
        EXPECT_EQ(d.side, row.side);
        EXPECT_EQ(d.kind, row.kind);
        EXPECT_EQ(d.path, QString::fromUtf8(row.path));
        EXPECT_EQ(d.entries, row.entries);
        EXPECT_EQ(d.size, row.size);
        EXPECT_EQ(d.modified, QString::fromUtf8(row.modified));
    }
}

TEST(PreviewItems, SizesReadInBinaryUnitsWhateverTheLocale) {
    const struct {
        qint64 bytes;
        const char* text;
    } table[] = {
        {-1, "0 B"},
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KiB"},
        {1536, "1.5 KiB"},
        {1048371, "1023.8 KiB"},
        {1048575, "1.0 MiB"},
        {21884574, "20.9 MiB"},
        {16 << 20, "16.0 MiB"},
    };
    // A locale that writes a decimal comma changes nothing.
    const QLocale before;
    // German writes a decimal comma, yet the expected text keeps a point in both locales.
    for (const QLocale& locale : {QLocale(QLocale::English), QLocale(QLocale::German)}) {
        QLocale::setDefault(locale);
        for (const auto& row : table)
            EXPECT_EQ(preview::SizeText(row.bytes), QString::fromLatin1(row.text))
                << row.bytes << " " << locale.name().toStdString();
    }
    // Restores the default locale so later tests format as before.
    QLocale::setDefault(before);
}

// A projector file selected with no session shows nothing rather than
// waiting for one; the slots stay empty frames that lead nowhere.
TEST(PreviewItems, WithoutASessionProjectorFilesAndSlotsShowNothing) {
    // No OpenProjector call, so there is no session: the projector image ends Empty at once and no
    // fetcher is created.
    PreviewPane pane;
    PreviewItem item;
    item.side = PreviewItem::Side::Projector;
    item.kind = PreviewItem::Kind::Image;
    item.path = QStringLiteral("/DCIM/a.jpg");
    pane.Show(item);
    EXPECT_EQ(pane.CurrentState(), State::Empty);
    EXPECT_EQ(pane.Fetcher(), nullptr);
    // Even with a path, a slot thumb stays an Empty frame while there is no session.
    pane.Slots()->SetPaths({"/DCIM/a.jpg", "", "", ""});
    preview::SlotThumb* one = pane.Slots()->Thumb(1);
    EXPECT_EQ(one->ThumbState(), preview::SlotThumb::State::Empty);
    EXPECT_EQ(one->accessibleName(),
              CatalogMsg(cat::kSlotThumb, {QStringLiteral("1"), CatalogMsg(cat::kSlotEmpty)}));
    int activated = 0;
    QObject::connect(pane.Slots(), &preview::SlotStrip::Activated, [&] { ++activated; });
    // Clicking the empty thumb must not emit Activated.
    QTest::mouseClick(one, Qt::LeftButton);
    EXPECT_EQ(activated, 0);
}

// A result that comes back after a newer selection is never shown: here the
// first file's copy from the cache is delivered while the GUI thread is
// busy, and the newer selection (a file the projector does not have) asks
// for its own meanwhile.
TEST(PreviewFetch, OnlyTheLatestSelectionsResultShows) {
    // A local FTP server stands in for the projector and holds a 40 x 30 PNG as a.png.
    kestrel::test::PyFtpServer server;
    ASSERT_TRUE(server.ok());
    const QByteArray png = preview_test::Encode(preview_test::Quadrants(40, 30), "PNG");
    kestrel::test::WriteFile(server.root() / "a.png", png.toStdString());
    PreviewPane pane;
    pane.resize(600, 300);
    pane.show();
    kestrel::PreviewTarget target;
    target.address = server.address();
    target.user = server.user();
    target.password = server.password();
    pane.OpenProjector(target);

    PreviewItem a;
    a.side = PreviewItem::Side::Projector;
    a.kind = PreviewItem::Kind::Image;
    a.path = QStringLiteral("/a.png");
    // Size and modification time are given as a listing would give them, since a fetched copy is
    // known by them.
    a.size = png.size();
    a.modified = QStringLiteral("20261213120000");
    // This first Show fetches a.png over FTP, the one RETR counted at the end.
    pane.Show(a);
    ASSERT_TRUE(Settles([&] { return pane.CurrentState() == State::Image; }))
        << static_cast<int>(pane.CurrentState()) << " " << pane.accessibleName().toStdString();
    // Showing an empty item resets the pane, so the next Show of `a` is a new request.
    pane.Show(PreviewItem());
    ASSERT_EQ(pane.CurrentState(), State::Empty);

    std::vector<State> seen;
    QObject::connect(&pane, &PreviewPane::StateChanged, [&seen](State s) { seen.push_back(s); });
    // Blocking the GUI thread for 300 ms lets the cached result be decoded and posted before it
    // can be delivered, so it is still on its way when the newer selection is made.
    pane.Show(a);  // from the cache, delivered while this thread sleeps
    QThread::msleep(300);
    PreviewItem gone = a;
    gone.path = QStringLiteral("/gone.png");
    // The server has no /gone.png, so this request ends in Missing.
    pane.Show(gone);
    ASSERT_TRUE(Settles([&] { return pane.CurrentState() == State::Missing; }));
    // Leaves 200 ms for the stale result to arrive; the state stays Missing and no Image was ever
    // emitted.
    QTest::qWait(200);
    EXPECT_EQ(pane.CurrentState(), State::Missing);
    EXPECT_EQ(pane.ShownItem().path, QStringLiteral("/gone.png"));
    EXPECT_EQ(std::count(seen.begin(), seen.end(), State::Image), 0);
    EXPECT_EQ(pane.accessibleName(),
              CatalogMsg(cat::kPreviewMissing, {QStringLiteral("/gone.png")}));
    // The first file came from the projector once; the second time from the cache.
    int retrieved = 0;
    // rfind(..., 0) == 0 tests that the log line starts with "CMD RETR"; only retrievals naming
    // a.png are counted.
    for (const std::string& line : server.Log())
        if (line.rfind("CMD RETR", 0) == 0 && line.find("a.png") != std::string::npos) ++retrieved;
    EXPECT_EQ(retrieved, 1);
}
