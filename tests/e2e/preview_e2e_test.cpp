// The preview and the slot strip through the real main window, as a user
// meets them: local and projector images, texts and folders selected in the
// trees, the limits of what is fetched, hostile files, and the four slots
// following the slot commands and a delete, against pyftpdlib on loopback.
#include <QAbstractButton>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>

#include "core/catalog/CatalogNumbers.h"
#include "preview/PreviewPane.h"
#include "preview/SlotStrip.h"
#include "tests/e2e/EndToEnd.h"
#include "tests/preview/ImageBytes.h"
#include "tests/support/CancelWhenBusy.h"

namespace cat = kestrel::catalog;
using preview::PreviewPane;
using preview::SlotThumb;
using State = preview::PreviewPane::State;

namespace {

constexpr int kSettleMs = 15000;

std::string Bytes(const QByteArray& b) {
    return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

// A real JPEG of w x h, padded after its end to `size` bytes (readers stop
// at the end of the image), so that a large file stays quick to make.
std::string JpegOfSize(int w, int h, std::size_t size) {
    std::string bytes = Bytes(preview_test::Encode(preview_test::Quadrants(w, h), "JPG"));
    if (bytes.size() < size) bytes.append(size - bytes.size(), '\0');
    return bytes;
}

// Waits (bounded) until `done` holds; the event loop runs meanwhile.
bool Settles(const std::function<bool()>& done, int ms = kSettleMs) {
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < ms) QTest::qWait(10);
    return done();
}

int Retrieves(const PyFtpServer& server, const std::string& name) {
    int n = 0;
    for (const std::string& line : server.Log())
        if (line.rfind("CMD RETR", 0) == 0 && line.find(name) != std::string::npos) ++n;
    return n;
}

class PreviewEndToEnd : public EndToEnd {
protected:
    PreviewPane& Pane() { return *frame->Preview(); }
    SlotThumb& Thumb(int slot) { return *Pane().Slots()->Thumb(slot); }

    // The pane shows `path` in `state` (bounded wait).
    ::testing::AssertionResult Shows(const QString& path, State state) {
        if (Settles(
                [&] { return Pane().ShownItem().path == path && Pane().CurrentState() == state; }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "shows " << Pane().ShownItem().path.toStdString() << " in state "
               << static_cast<int>(Pane().CurrentState()) << ", said "
               << Pane().accessibleName().toStdString();
    }
    ::testing::AssertionResult ThumbIs(int slot, SlotThumb::State state) {
        if (Settles([&] { return Thumb(slot).ThumbState() == state; }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "slot " << slot << " is in state " << static_cast<int>(Thumb(slot).ThumbState());
    }
    fs::path SlotFile(int n) const {
        return server.root() / "RAM" / ("pVIEWinfo" + std::to_string(n) + ".txt");
    }
    void ConnectHall() {
        RegisterAndConnect(Projector(QStringLiteral("Hall")));
        ASSERT_TRUE(Pj().m_bConnected);
        OpenSlashWithKeyboard();
    }
};

QTreeWidgetItem* ChildNamed(QTreeWidgetItem* parent, const QString& name) {
    for (int i = 0; parent && i < parent->childCount(); ++i)
        if (parent->child(i)->text(0) == name) return parent->child(i);
    return nullptr;
}

}  // namespace

TEST_F(PreviewEndToEnd, LocalImagesTextAndFolderShowWhatTheyHold) {
    QTemporaryDir pictures;
    ASSERT_TRUE(pictures.isValid());
    const QDir dir(pictures.path());
    struct Picture {
        const char* name;
        const char* format;
        int w, h;
    };
    const Picture table[] = {
        {"photo.jpg", "JPG", 1600, 1200},
        {"chart.png", "PNG", 300, 700},
        {"icon.bmp", "BMP", 64, 48},
    };
    for (const Picture& p : table)
        ASSERT_TRUE(preview_test::Quadrants(p.w, p.h).save(dir.filePath(p.name), p.format));
    WriteFile(fs::path(dir.filePath("notes.txt").toStdString()), "first line\nsecond line\n");
    WriteFile(fs::path(dir.filePath("broken.jpg").toStdString()), "\xFF\xD8\xFF\xE0 not a jpeg");

    CLocalPcView& local = *frame->GetLocalView();
    local.SetDriveLabels({pictures.path().toStdString()});
    local.OnInitialUpdate();
    QTreeWidgetItem* drive = local.RootItem()->child(0);
    const auto pathOf = [&local](QTreeWidgetItem* item) {
        return QString::fromStdString(local.GetItemFullPath(item));
    };
    ClickItem(local, drive);  // read, and shown as a folder of five entries
    ASSERT_EQ(drive->childCount(), 5);
    ASSERT_TRUE(Shows(pathOf(drive), State::Folder));
    EXPECT_EQ(Pane().accessibleName(),
              CatalogMsg(cat::kPreviewFolder, {pathOf(drive), QStringLiteral("5")}));

    for (const Picture& p : table) {
        SCOPED_TRACE(p.name);
        QTreeWidgetItem* item = ChildNamed(drive, p.name);
        ASSERT_NE(item, nullptr);
        const QString path = pathOf(item);
        ClickItem(local, item);
        ASSERT_TRUE(Shows(path, State::Image));
        EXPECT_EQ(Pane().ShownPixelSize(), QSize(p.w, p.h));
        const QString w = QString::number(p.w), h = QString::number(p.h);
        EXPECT_EQ(Pane().accessibleName(), CatalogMsg(cat::kPreviewOfImage, {path, w, h}));
        EXPECT_EQ(Pane().Caption(), CatalogMsg(cat::kPreviewImageCaption,
                                               {QString::fromUtf8(p.name), w, h,
                                                preview::SizeText(QFileInfo(path).size())}));
        // Fitted into the pane, its aspect kept, never larger than it is.
        const QImage shown = Pane().ShownImage();
        ASSERT_FALSE(shown.isNull());
        EXPECT_LE(shown.width(), p.w);
        EXPECT_NEAR(double(shown.width()) / shown.height(), double(p.w) / p.h, 0.05);
        auto* picture = Pane().findChild<QLabel*>(QStringLiteral("PreviewPicture"));
        ASSERT_NE(picture, nullptr);
        EXPECT_TRUE(picture->isVisible());
        EXPECT_LE(picture->pixmap().height(), picture->height());
    }

    QTreeWidgetItem* notes = ChildNamed(drive, QStringLiteral("notes.txt"));
    ClickItem(local, notes);
    ASSERT_TRUE(Shows(pathOf(notes), State::Text));
    EXPECT_TRUE(Pane().ShownText().startsWith(QStringLiteral("first line\nsecond line")))
        << Pane().ShownText().toStdString();
    auto* text = Pane().findChild<QPlainTextEdit*>(QStringLiteral("PreviewText"));
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->isReadOnly());
    // The pane asks for the system's fixed-pitch font; which face that
    // becomes, and whether Qt deems the face fixed-pitch, is the machine's.
    EXPECT_EQ(text->font(), QFontDatabase::systemFont(QFontDatabase::FixedFont))
        << text->font().toString().toStdString();

    QTreeWidgetItem* broken = ChildNamed(drive, QStringLiteral("broken.jpg"));
    ClickItem(local, broken);
    ASSERT_TRUE(Shows(pathOf(broken), State::CannotShow));
    EXPECT_EQ(Pane().accessibleName(), CatalogMsg(cat::kPreviewCannotShow, {pathOf(broken)}));
}

TEST_F(PreviewEndToEnd, ProjectorImageIsFetchedOnceAndALargeOneNotAtAll) {
    WriteFile(server.root() / "DCIM" / "big.jpg", JpegOfSize(1920, 1080, 4u << 20));
    WriteFile(server.root() / "DCIM" / "huge.jpg", JpegOfSize(64, 64, 20u << 20));
    WriteFile(server.root() / "DCIM" / "readme.txt", "Slides for the morning\r\nHall B\r\n");
    ConnectHall();
    Open("/DCIM");

    Select("/DCIM/big.jpg");
    ASSERT_TRUE(Shows(QStringLiteral("/DCIM/big.jpg"), State::Image));
    EXPECT_EQ(Pane().ShownPixelSize(), QSize(1920, 1080));
    EXPECT_EQ(Pane().accessibleName(),
              CatalogMsg(cat::kPreviewOfImage, {QStringLiteral("/DCIM/big.jpg"),
                                                QStringLiteral("1920"), QStringLiteral("1080")}));
    EXPECT_EQ(Retrieves(server, "big.jpg"), 1);

    // Away and back: the second showing comes from the cache.
    Select("/DCIM/b.png");
    ASSERT_TRUE(Shows(QStringLiteral("/DCIM/b.png"), State::CannotShow));
    Select("/DCIM/big.jpg");
    ASSERT_TRUE(Shows(QStringLiteral("/DCIM/big.jpg"), State::Image));
    EXPECT_EQ(Retrieves(server, "big.jpg"), 1);

    // A text on the projector: its first lines.
    Select("/DCIM/readme.txt");
    ASSERT_TRUE(Shows(QStringLiteral("/DCIM/readme.txt"), State::Text));
    EXPECT_TRUE(Pane().ShownText().startsWith(QStringLiteral("Slides for the morning\nHall B")))
        << Pane().ShownText().toStdString();

    // Over the limit: not fetched, and the pane says why, with the size.
    Select("/DCIM/huge.jpg");
    ASSERT_TRUE(Shows(QStringLiteral("/DCIM/huge.jpg"), State::TooLarge));
    EXPECT_EQ(Pane().accessibleName(),
              CatalogMsg(cat::kPreviewTooLarge,
                         {QStringLiteral("/DCIM/huge.jpg"), QStringLiteral("20.0 MiB"),
                          QStringLiteral("16.0 MiB")}));
    QTest::qWait(100);
    EXPECT_EQ(Retrieves(server, "huge.jpg"), 0);
    ASSERT_NE(Pane().Fetcher(), nullptr);
    EXPECT_LE(Pane().Fetcher()->MostAtOnce(), 1);
}

TEST_F(PreviewEndToEnd, HostileAndEmptyFilesCannotBeShownAndTheProgramGoesOn) {
    WriteFile(server.root() / "DCIM" / "good.png",
              Bytes(preview_test::Encode(preview_test::Quadrants(40, 30), "PNG")));
    std::string corrupt = JpegOfSize(800, 600, 0);
    corrupt.resize(corrupt.size() / 3);  // cut short, and its middle scrambled
    for (std::size_t i = corrupt.size() / 2; i < corrupt.size(); i += 7) corrupt[i] = '\x5A';
    WriteFile(server.root() / "DCIM" / "corrupt.jpg", corrupt);
    WriteFile(server.root() / "DCIM" / "vast.png",
              Bytes(preview_test::ZeroPng(100000, 100000, 8, false)));
    WriteFile(server.root() / "DCIM" / "empty.jpg", "");
    ConnectHall();
    Open("/DCIM");

    for (const char* path : {"/DCIM/corrupt.jpg", "/DCIM/vast.png", "/DCIM/empty.jpg"}) {
        SCOPED_TRACE(path);
        Select(path);
        ASSERT_TRUE(Shows(QString::fromUtf8(path), State::CannotShow));
        EXPECT_EQ(Pane().accessibleName(),
                  CatalogMsg(cat::kPreviewCannotShow, {QString::fromUtf8(path)}));
        // The program goes on: the next image shows.
        Select("/DCIM/good.png");
        ASSERT_TRUE(Shows(QStringLiteral("/DCIM/good.png"), State::Image));
        EXPECT_EQ(Pane().ShownPixelSize(), QSize(40, 30));
    }
}

TEST_F(PreviewEndToEnd, SlotStripFollowsTheSlotsAndLeadsToTheirFiles) {
    const auto png = [](int w, int h) {
        return Bytes(preview_test::Encode(preview_test::Quadrants(w, h), "PNG"));
    };
    fs::create_directories(server.root() / "DCIM" / "trip");
    WriteFile(server.root() / "DCIM" / "one.png", png(200, 100));
    WriteFile(server.root() / "DCIM" / "trip" / "two.png", png(90, 120));
    WriteFile(server.root() / "DCIM" / "three.png", png(50, 50));
    WriteFile(SlotFile(1), "/DCIM/one.png");
    WriteFile(SlotFile(3), "/DCIM/three.png");
    WriteFile(SlotFile(4), "/DCIM/gone.jpg");
    ConnectHall();

    // At connect: what the projector's slot files name.
    ASSERT_TRUE(ThumbIs(1, SlotThumb::State::Image));
    EXPECT_EQ(Thumb(1).Image().size(), QSize(112, 56));
    EXPECT_EQ(Thumb(1).toolTip(), QStringLiteral("/DCIM/one.png"));
    EXPECT_EQ(Thumb(1).accessibleDescription(), QStringLiteral("/DCIM/one.png"));
    EXPECT_EQ(Thumb(1).accessibleName(),
              CatalogMsg(cat::kSlotThumb, {QStringLiteral("1"), QStringLiteral("one.png")}));
    ASSERT_TRUE(ThumbIs(3, SlotThumb::State::Image));
    EXPECT_EQ(Thumb(2).ThumbState(), SlotThumb::State::Empty);
    EXPECT_EQ(Thumb(2).accessibleName(),
              CatalogMsg(cat::kSlotThumb, {QStringLiteral("2"), CatalogMsg(cat::kSlotEmpty)}));
    ASSERT_TRUE(ThumbIs(4, SlotThumb::State::Missing));
    EXPECT_EQ(Thumb(4).StateText(), CatalogMsg(cat::kSlotFileMissing));

    // Slot 1's image replaced under the same name: the next reading of the
    // slots shows the new picture; slot 3's unchanged file is not fetched
    // again.
    const int threeFetched = Retrieves(server, "three.png");
    WriteFile(server.root() / "DCIM" / "one.png", png(100, 100));
    ASSERT_TRUE(Pj().RefreshSlotInfo());
    EXPECT_TRUE(Settles([&] { return Thumb(1).Image().size() == QSize(84, 84); }))
        << Thumb(1).Image().width() << " x " << Thumb(1).Image().height();
    EXPECT_EQ(Thumb(1).ThumbState(), SlotThumb::State::Image);
    EXPECT_EQ(Retrieves(server, "three.png"), threeFetched);

    // Tool > Still image 2 on a file.
    Open("/DCIM");
    Open("/DCIM/trip");
    Select("/DCIM/trip/two.png");
    frame->UpdateCommandStates();
    ASSERT_TRUE(frame->CommandAction(ID_IMAGE2)->isEnabled());
    frame->CommandAction(ID_IMAGE2)->trigger();
    ASSERT_EQ(ReadFile(SlotFile(2)), "/DCIM/trip/two.png");
    ASSERT_TRUE(ThumbIs(2, SlotThumb::State::Image));
    EXPECT_EQ(Thumb(2).toolTip(), QStringLiteral("/DCIM/trip/two.png"));

    // A delete that releases slot 3.
    {
        MessageBoxes yes;
        Select("/DCIM/three.png");
        frame->CommandAction(ID_DELETE)->trigger();
    }
    ASSERT_FALSE(fs::exists(SlotFile(3)));
    ASSERT_TRUE(ThumbIs(3, SlotThumb::State::Empty));
    EXPECT_TRUE(Thumb(3).toolTip().isEmpty());

    // The tree goes back to a closed "/"; thumbnail 2 leads to its file,
    // opening the folders on the way.
    Select("/DCIM");
    Pj().setCurrentItem(Pj().m_hProjectorItem);
    Pj().UpdateTree();
    ASSERT_EQ(Pj().FindItemByPath("/DCIM/trip/two.png"), nullptr);
    Thumb(2).setFocus();
    QTest::keyClick(&Thumb(2), Qt::Key_Return);
    ASSERT_NE(Pj().SelectedItem(), nullptr);
    EXPECT_EQ(Pj().GetItemPath(Pj().SelectedItem()), "/DCIM/trip/two.png");
    EXPECT_TRUE(Pj().hasFocus());
    // Now the active tree, the projector's file shows in the preview.
    EXPECT_TRUE(Shows(QStringLiteral("/DCIM/trip/two.png"), State::Image));

    // A click does the same; an empty slot leads nowhere.
    Select("/DCIM");
    QTest::mouseClick(&Thumb(1), Qt::LeftButton);
    EXPECT_EQ(Pj().GetItemPath(Pj().SelectedItem()), "/DCIM/one.png");
    QTest::mouseClick(&Thumb(3), Qt::LeftButton);
    EXPECT_EQ(Pj().GetItemPath(Pj().SelectedItem()), "/DCIM/one.png");
}

// A projector that trickles what it sends: the preview's fetch takes its
// own connection, so the projector pane lists a folder meanwhile, and
// Cancel in the busy window of a long listing still ends that listing.
class TricklingPreviewEndToEnd : public PreviewEndToEnd {
protected:
    TricklingPreviewEndToEnd() {
        PyFtpServer::Options o;
        o.user = "lumenbase";
        o.password = "lumenbase";
        o.sendBytesPerSec = 100 * 1024;
        slow = std::make_unique<PyFtpServer>(o);
    }
    std::unique_ptr<PyFtpServer> slow;
};

TEST_F(TricklingPreviewEndToEnd, ListingAndCancelGoOnWhileAPreviewTrickles) {
    ASSERT_TRUE(slow->ok());
    const fs::path dcim = slow->root() / "DCIM";
    fs::create_directories(dcim / "sub");
    fs::create_directories(dcim / "many");
    fs::create_directories(slow->root() / "RAM");
    WriteFile(dcim / "slow.jpg", JpegOfSize(640, 480, 4u << 20));  // some 40 s at this rate
    WriteFile(dcim / "sub" / "x.jpg", "x");
    // A listing of some 400 KB: seconds at this rate, long enough for its
    // busy window.
    for (int i = 0; i < 4000; ++i)
        WriteFile(dcim / "many" / ("IMG_" + std::to_string(100000 + i) + ".jpg"), "");
    NewProjector p = Projector(QStringLiteral("Slow"));
    p.address = QString::fromStdString(slow->address());
    RegisterAndConnect(p);
    ASSERT_TRUE(Pj().m_bConnected);
    OpenSlashWithKeyboard();
    Open("/DCIM");

    Select("/DCIM/slow.jpg");
    ASSERT_NE(Pane().Fetcher(), nullptr);
    ASSERT_TRUE(Settles([&] { return Retrieves(*slow, "slow.jpg") == 1; }));
    ASSERT_EQ(Pane().CurrentState(), State::Loading);

    // The pane's listing does not wait for the fetch under way. (The folder
    // is opened by its indicator: the selection, and so the preview, stay.)
    Pj().expandItem(Pj().FindItemByPath("/DCIM/sub"));
    EXPECT_EQ(ChildTexts(Pj().FindItemByPath("/DCIM/sub")), std::vector<std::string>{"x.jpg"});
    EXPECT_EQ(Pane().Fetcher()->FetchesUnderWay(), 1);
    EXPECT_EQ(Retrieves(*slow, "slow.jpg"), 1);

    // Cancel in the busy window of a long listing ends the listing (the
    // window of the slot files' read before it, which may show too on a
    // slow machine, is left alone).
    QTreeWidgetItem* many = Pj().FindItemByPath("/DCIM/many");
    ASSERT_NE(many, nullptr);
    {
        kestrel::test::CancelWhenBusy cancel(
            CatalogMsg(cat::kBusyListing, {QStringLiteral("/DCIM/many")}));
        Pj().expandItem(many);
        EXPECT_TRUE(cancel.Pressed());
    }
    EXPECT_TRUE(Pj().WaitCancelled());
    ASSERT_NE(Pj().FindItemByPath("/DCIM/many"), nullptr);
    EXPECT_LT(Pj().FindItemByPath("/DCIM/many")->childCount(), 4000);
    // The preview's fetch went on all along; the session still serves.
    EXPECT_EQ(Pane().Fetcher()->FetchesUnderWay(), 1);
    EXPECT_EQ(Pane().CurrentState(), State::Loading);
    EXPECT_LE(Pane().Fetcher()->MostAtOnce(), 1);
    Select("/DCIM/sub/x.jpg");
    EXPECT_TRUE(Shows(QStringLiteral("/DCIM/sub/x.jpg"), State::CannotShow));
}
