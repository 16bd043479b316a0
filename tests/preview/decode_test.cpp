// Preview decoding: images fitted to a box, JPEGs scaled while decoding,
// hostile and broken images refused; the first lines of texts; the worker
// thread that delivers only the newest request of each channel.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QThread>
#include <cmath>
#include <functional>
#include <vector>

#include "preview/ImageDecode.h"
#include "preview/PreviewDecoder.h"
#include "tests/preview/ImageBytes.h"

using namespace preview;
using namespace preview_test;

namespace {

// True when the colours are within what a JPEG round trip changes.
bool Near(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) < 40 && std::abs(qGreen(a) - qGreen(b)) < 40 &&
           std::abs(qBlue(a) - qBlue(b)) < 40;
}

// The quadrants' colours are where they were, in the fitted image.
void ExpectQuadrants(const QImage& image) {
    const int w = image.width(), h = image.height();
    if (w < 8 || h < 8) return;
    EXPECT_TRUE(Near(image.pixel(w / 4, h / 4), qRgb(220, 30, 30)));
    EXPECT_TRUE(Near(image.pixel(3 * w / 4, h / 4), qRgb(30, 200, 30)));
    EXPECT_TRUE(Near(image.pixel(w / 4, 3 * h / 4), qRgb(30, 30, 220)));
    EXPECT_TRUE(Near(image.pixel(3 * w / 4, 3 * h / 4), qRgb(230, 230, 40)));
}

struct FitCase {
    const char* format;
    QSize size, box, fitted;
};

TEST(DecodeImage, FitsTheBoxKeepingAspectAndNeverEnlarges) {
    const FitCase cases[] = {
        {"jpeg", {640, 480}, {320, 320}, {320, 240}},   {"png", {100, 400}, {200, 200}, {50, 200}},
        {"bmp", {50, 30}, {200, 200}, {50, 30}},         // smaller than the box: as it is
        {"jpeg", {1000, 10}, {100, 100}, {100, 1}},      // a thin strip stays a line
        {"png", {3, 3000}, {100, 100}, {1, 100}},        // never narrower than a pixel
        {"bmp", {801, 601}, {400, 300}, {399, 300}},     // height decides
        {"jpeg", {1920, 1080}, {400, 400}, {400, 225}},  // width decides
        {"png", {300, 200}, {300, 200}, {300, 200}},     // exactly the box
    };
    for (const FitCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.format << " " << c.size.width() << "x" << c.size.height());
        const Decoded d =
            DecodeImage(Encode(Quadrants(c.size.width(), c.size.height()), c.format), c.box);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.pixelSize, c.size);
        EXPECT_EQ(d.image.size(), c.fitted);
        ExpectQuadrants(d.image);
    }
}

// A valid JPEG whose full-size decode Qt's reader refuses (over its
// allocation limit) is still shown: only decoding at the reduced size the
// reader was asked for fits under the limit.
TEST(DecodeImage, JpegIsDecodedAtTheSizeShown) {
    const qint64 limit = qint64(QImageReader::allocationLimit()) * 1024 * 1024;
    ASSERT_GT(limit, 0);
    const int side = int(std::ceil(std::sqrt(double(limit)) / 8)) * 8 + 64;  // 1 byte a pixel
    const QByteArray jpeg = FlatJpeg(side, side);
    {
        QByteArray copy = jpeg;
        QBuffer buffer(&copy);
        buffer.open(QIODevice::ReadOnly);
        QImageReader whole(&buffer, "jpeg");
        ASSERT_EQ(whole.size(), QSize(side, side));
        ASSERT_TRUE(whole.read().isNull()) << "the full-size decode must be over the limit";
    }
    const Decoded d = DecodeImage(jpeg, QSize(400, 300));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.pixelSize, QSize(side, side));
    EXPECT_EQ(d.image.size(), QSize(300, 300));
    EXPECT_TRUE(Near(d.image.pixel(150, 150), qRgb(128, 128, 128)));
}

// A cut anywhere makes a JPEG unshowable, though libjpeg would fill the rest
// with grey; bytes after the end marker (a camera's trailer) do not matter.
TEST(DecodeImage, JpegMustReachItsEnd) {
    const QByteArray jpeg = Encode(Quadrants(160, 120), "jpeg");
    for (int eighth = 1; eighth < 8; ++eighth) {
        SCOPED_TRACE(eighth);
        EXPECT_FALSE(DecodeImage(jpeg.left(jpeg.size() * eighth / 8), {100, 100}).ok);
    }
    EXPECT_FALSE(DecodeImage(jpeg.left(jpeg.size() - 2), {100, 100}).ok);
    EXPECT_TRUE(DecodeImage(jpeg + QByteArray(5000, '\x42'), {100, 100}).ok);

    // An APP1 segment holding an end marker of its own (as an embedded
    // thumbnail does) is stepped over: the cut main image is still refused.
    QByteArray app1("\xFF\xE1", 2);
    Put16(app1, 2 + 6);
    app1.append("ab\xFF\xD9xy", 6);
    const QByteArray withThumb = jpeg.left(2) + app1 + jpeg.mid(2);
    EXPECT_TRUE(DecodeImage(withThumb, {100, 100}).ok);
    EXPECT_FALSE(DecodeImage(withThumb.left(withThumb.size() / 2), {100, 100}).ok);
}

QByteArray WithBytes(QByteArray bytes, int at, const QByteArray& values) {
    return bytes.replace(at, values.size(), values);
}

QByteArray WithByte(QByteArray bytes, int at, char value) {
    bytes[at] = value;
    return bytes;
}

TEST(DecodeImage, BrokenAndHostileImagesCannotBeShown) {
    const QByteArray jpeg = Encode(Quadrants(160, 120), "jpeg");
    const QByteArray png = Encode(Quadrants(160, 120), "png");
    const QByteArray bmp = Encode(Quadrants(160, 120), "bmp");
    QByteArray zeroWidthJpeg = FlatJpeg(64, 64);
    const int sof = zeroWidthJpeg.indexOf("\xFF\xC0");
    zeroWidthJpeg[sof + 7] = 0;  // width 0
    zeroWidthJpeg[sof + 8] = 0;
    QByteArray corruptJpeg = jpeg.left(2) + QByteArray(400, '\x5A') + jpeg.right(2);
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"zero bytes", QByteArray()},
        {"text", QByteArray("just some words\n")},
        {"jpeg magic only", jpeg.left(3)},
        {"jpeg of noise", corruptJpeg},
        {"jpeg 0 wide", zeroWidthJpeg},
        {"png cut in its data", png.left(png.size() - 30)},
        {"png header only", png.left(33)},
        {"png IHDR crc wrong", WithByte(png, 29, char(png[29] ^ 0x01))},
        {"png 100000 x 100000", ZeroPng(100000, 100000, 8, false)},
        {"png 0 x 0", ZeroPng(0, 0, 8, false)},
        // Decompression bombs: every byte valid, 400 MB and 50 MB once inflated.
        {"png bomb 8-bit", ZeroPng(20000, 20000, 8)},
        {"png bomb 1-bit", ZeroPng(20000, 20000, 1)},
        {"bmp cut by a byte", bmp.left(bmp.size() - 1)},
        {"bmp half", bmp.left(bmp.size() / 2)},
        {"bmp header only", bmp.left(54)},
        // Width 2^31 - 1, height -2^31, 65535 bits a pixel.
        {"bmp absurd header",
         WithBytes(WithBytes(bmp, 18, QByteArray("\xFF\xFF\xFF\x7F\0\0\0\x80", 8)), 28,
                   QByteArray("\xFF\xFF", 2))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded d = DecodeImage(c.bytes, QSize(200, 200));
        EXPECT_FALSE(d.ok);
        EXPECT_TRUE(d.image.isNull());
    }
    // The untouched ones are fine, so the cases above fail for their fault.
    EXPECT_TRUE(DecodeImage(jpeg, {200, 200}).ok);
    EXPECT_TRUE(DecodeImage(png, {200, 200}).ok);
    EXPECT_TRUE(DecodeImage(bmp, {200, 200}).ok);
    EXPECT_TRUE(DecodeImage(ZeroPng(64, 48, 1), {200, 200}).ok);
    EXPECT_TRUE(DecodeImage(ZeroPng(64, 48, 8), {200, 200}).ok);
}

// The preview's own bound on what a decode may allocate holds whatever
// limit the process gives Qt's reader (here none at all).
TEST(DecodeImage, BombsAreRefusedAlsoWithoutQtsLimit) {
    const int qtLimit = QImageReader::allocationLimit();
    QImageReader::setAllocationLimit(0);
    const Decoded eightBit = DecodeImage(ZeroPng(20000, 20000, 8), QSize(200, 200));
    const Decoded oneBit = DecodeImage(ZeroPng(20000, 20000, 1), QSize(200, 200));
    const Decoded ordinary = DecodeImage(ZeroPng(2000, 2000, 8), QSize(200, 200));
    QImageReader::setAllocationLimit(qtLimit);
    EXPECT_FALSE(eightBit.ok);
    EXPECT_FALSE(oneBit.ok);
    EXPECT_TRUE(ordinary.ok);
}

// A progressive JPEG is decoded through coefficient buffers of the whole
// image at full size, however small the output: one declaring 51,200 x
// 11,264 would take about 1.7 GB (found by the fuzzer), though its
// picture scaled to an eighth is small. A single-scan JPEG of that size is
// decoded row by row and stays fine (JpegIsDecodedAtTheSizeShown).
TEST(DecodeImage, AProgressiveJpegIsJudgedByItsFullSize) {
    const auto progressive = [](const QImage& image) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        writer.setProgressiveScanWrite(true);
        EXPECT_TRUE(writer.write(image));
        return bytes;
    };
    const QByteArray ordinary = progressive(Quadrants(640, 480));
    ASSERT_NE(ordinary.indexOf("\xFF\xC2"), -1);  // written progressive
    EXPECT_TRUE(DecodeImage(ordinary, QSize(200, 200)).ok);

    QByteArray huge = progressive(Quadrants(64, 64));
    const int sof = huge.indexOf("\xFF\xC2");
    ASSERT_NE(sof, -1);
    huge = WithBytes(huge, sof + 5, QByteArray("\x2C\x00\xC8\x00", 4));  // 11,264 high, 51,200 wide
    EXPECT_FALSE(DecodeImage(huge, QSize(200, 200)).ok);
}

// PNGs Qt reads into formats the smooth scaling does not work in (grey,
// 16 bits a channel, indexed, alpha not premultiplied) are converted before
// they are scaled, some of them where they are: their colours and alpha
// come through as Qt's own scaling of the same image gives them.
TEST(DecodeImage, EveryStoredFormatKeepsItsColoursWhenScaled) {
    QImage translucent = Quadrants(200, 100).convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < translucent.height(); ++y) {
        for (int x = 0; x < translucent.width() / 2; ++x) {
            translucent.setPixel(x, y, (translucent.pixel(x, y) & 0xFFFFFF) | 0x60000000u);
        }
    }
    const QImage::Format formats[] = {QImage::Format_Grayscale8, QImage::Format_Grayscale16,
                                      QImage::Format_RGBX64,     QImage::Format_RGBA64,
                                      QImage::Format_Indexed8,   QImage::Format_ARGB32,
                                      QImage::Format_Mono};
    for (const QImage::Format format : formats) {
        SCOPED_TRACE(int(format));
        const QImage source = translucent.convertToFormat(format);
        const Decoded d = DecodeImage(Encode(source, "png"), QSize(100, 100));
        ASSERT_TRUE(d.ok);
        ASSERT_EQ(d.image.size(), QSize(100, 50));
        // Compared as plain ARGB32: pixel() of a premultiplied image is premultiplied.
        const QImage got = d.image.convertToFormat(QImage::Format_ARGB32);
        const QImage expected =
            source.scaled(100, 50, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                .convertToFormat(QImage::Format_ARGB32);
        for (const QPoint at : {QPoint(25, 12), QPoint(75, 12), QPoint(25, 37), QPoint(75, 37)}) {
            const QRgb have = got.pixel(at), want = expected.pixel(at);
            EXPECT_TRUE(Near(have, want) && std::abs(qAlpha(have) - qAlpha(want)) < 8)
                << std::hex << have << " at " << at.x() << "," << at.y() << ", not " << want;
        }
    }
}

TEST(DecodeImageFile, ReadsRegularFilesOnly) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    };
    const QImage image = Quadrants(90, 60);
    for (const char* format : {"jpeg", "png", "bmp"}) {
        SCOPED_TRACE(format);
        const Decoded d =
            DecodeImageFile(write(QString("a.") + format, Encode(image, format)), {45, 45});
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.pixelSize, QSize(90, 60));
        EXPECT_EQ(d.image.size(), QSize(45, 30));
        ExpectQuadrants(d.image);
    }
    // The content decides, not the name.
    EXPECT_TRUE(DecodeImageFile(write("png.jpg", Encode(image, "png")), {45, 45}).ok);
    EXPECT_FALSE(DecodeImageFile(write("empty.jpg", QByteArray()), {45, 45}).ok);
    EXPECT_FALSE(DecodeImageFile(dir.filePath("missing.png"), {45, 45}).ok);
    EXPECT_FALSE(DecodeImageFile(dir.path(), {45, 45}).ok);
    // Opening a FIFO for reading would wait for a writer forever.
    const QString fifo = dir.filePath("fifo.jpg");
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_FALSE(DecodeImageFile(fifo, {45, 45}).ok);
}

TEST(TextHead, FirstLinesAsTheyRead) {
    const QString e = QString::fromUtf8("\xC3\xA9");  // é
    const QString replacement(QChar(0xFFFD));
    const struct {
        const char* name;
        QByteArray bytes;
        int maxLines, maxBytes;
        QString expected;
    } cases[] = {
        {"empty", "", 40, 16384, ""},
        {"CRLF", "one\r\ntwo\r\n", 40, 16384, "one\ntwo"},
        {"lone CR", "one\rtwo", 40, 16384, "one\ntwo"},
        {"no last line end", "one\ntwo", 40, 16384, "one\ntwo"},
        {"empty lines kept", "a\n\n\nb\n", 40, 16384, "a\n\n\nb"},
        {"UTF-8", "caf\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87\n", 40, 16384,
         QString::fromUtf8("caf\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87")},
        {"UTF-8 BOM dropped", "\xEF\xBB\xBFhi\n", 40, 16384, "hi"},
        {"BOM, then not UTF-8",
         "\xEF\xBB\xBF"
         "caf\xE9",
         40, 16384, "caf" + e},
        {"invalid UTF-8 is Latin-1", "caf\xE9\n", 40, 16384, "caf" + e},
        {"overlong UTF-8 is Latin-1", "\xC0\xAF", 40, 16384, QString::fromLatin1("\xC0\xAF")},
        {"maxLines", "1\n2\n3\n4\n", 2, 16384, "1\n2"},
        {"maxBytes cuts a line", "abcdef\nghi\n", 40, 4, "abcd"},
        {"cut inside a character", "\xC3\xA9\xC3\xA9\xC3\xA9", 40, 5, e + e},
        {"cut CRLF", "ab\r\ncd", 40, 3, "ab"},
        {"long line", QByteArray(20000, 'x'), 40, 16384, QString(16384, 'x')},
        {"controls", QByteArray("a\0b\tc\x1b", 6), 40, 16384,
         "a" + replacement + "b\tc" + replacement},
        {"no lines wanted", "a\n", 0, 16384, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TextHead(c.bytes, c.maxLines, c.maxBytes), c.expected);
    }
}

// ---- the worker ----------------------------------------------------------

// Runs the event loop until `done` holds, for 30 s at most.
bool WaitUntil(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
}

// Collects what the decoder delivers, and on which thread.
struct Deliveries {
    std::vector<DecodeResult> results;
    bool offThread = false;

    explicit Deliveries(PreviewDecoder& decoder) {
        QObject::connect(&decoder, &PreviewDecoder::Done, [this](const DecodeResult& r) {
            if (QThread::currentThread() != qApp->thread()) offThread = true;
            results.push_back(r);
        });
    }
    bool Has(quint64 id) const {
        for (const DecodeResult& r : results) {
            if (r.id == id) return true;
        }
        return false;
    }
    // Waits (bounded) until `id` is delivered.
    bool WaitFor(quint64 id) {
        return WaitUntil([&] { return Has(id); });
    }
    std::vector<quint64> Of(int channel) const {
        std::vector<quint64> ids;
        for (const DecodeResult& r : results) {
            if (r.channel == channel) ids.push_back(r.id);
        }
        return ids;
    }
};

DecodeRequest ImageRequest(int channel, const QByteArray& bytes, QSize box) {
    DecodeRequest r;
    r.channel = channel;
    r.bytes = bytes;
    r.box = box;
    return r;
}

// Takes the worker a moment, so that later requests queue behind it.
QByteArray SlowJpeg() {
    return FlatJpeg(8000, 8000);
}

TEST(PreviewDecoder, OnlyTheNewestRequestOfAChannelIsDelivered) {
    PreviewDecoder decoder;
    Deliveries got(decoder);
    const QByteArray png = Encode(Quadrants(200, 200), "png");
    decoder.Decode(ImageRequest(0, SlowJpeg(), {100, 100}));
    quint64 last = 0;
    for (int w = 10; w <= 60; w += 10) last = decoder.Decode(ImageRequest(0, png, {w, w}));
    ASSERT_TRUE(got.WaitFor(last));
    // The worker takes requests in order, so a later one on another channel
    // comes after anything left of channel 0.
    ASSERT_TRUE(got.WaitFor(decoder.Decode(ImageRequest(3, png, {5, 5}))));
    EXPECT_EQ(got.Of(0), std::vector<quint64>{last});
    ASSERT_EQ(got.results.front().id, last);
    EXPECT_EQ(got.results.front().image.image.size(), QSize(60, 60));
    EXPECT_FALSE(got.offThread);
}

// Runs `action` once, on the GUI thread, just before the first result the
// worker posted reaches the decoder: that result is then already decoded
// and on its way, the case a newer request or a Forget must still stop.
class BeforeFirstDelivery : public QObject {
public:
    BeforeFirstDelivery(PreviewDecoder& decoder, std::function<void()> action)
        : action_(std::move(action)) {
        decoder.installEventFilter(this);
    }
    bool ran = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MetaCall && !ran) {
            ran = true;
            action_();
        }
        return false;
    }

private:
    std::function<void()> action_;
};

TEST(PreviewDecoder, AResultOnItsWayIsDroppedWhenSupersededOrForgotten) {
    PreviewDecoder decoder;
    Deliveries got(decoder);
    const QByteArray png = Encode(Quadrants(200, 200), "png");
    quint64 newer = 0;
    BeforeFirstDelivery supersede(decoder, [&] {
        newer = decoder.Decode(ImageRequest(0, png, {30, 30}));
    });
    const quint64 first = decoder.Decode(ImageRequest(0, png, {10, 10}));
    ASSERT_TRUE(WaitUntil([&] { return newer != 0 && got.Has(newer); }));
    EXPECT_EQ(got.Of(0), std::vector<quint64>{newer});
    EXPECT_FALSE(got.Has(first));
    decoder.removeEventFilter(&supersede);

    BeforeFirstDelivery forget(decoder, [&] { decoder.Forget(1); });
    const quint64 forgotten = decoder.Decode(ImageRequest(1, png, {10, 10}));
    ASSERT_TRUE(WaitUntil([&] { return forget.ran; }));
    ASSERT_TRUE(got.WaitFor(decoder.Decode(ImageRequest(2, png, {10, 10}))));
    EXPECT_FALSE(got.Has(forgotten));
    EXPECT_TRUE(got.Of(1).empty());
}

TEST(PreviewDecoder, ChannelsAreIndependent) {
    PreviewDecoder decoder;
    Deliveries got(decoder);
    const QByteArray png = Encode(Quadrants(200, 200), "png");
    std::vector<quint64> ids;
    for (int channel = 0; channel <= 4; ++channel) {
        ids.push_back(decoder.Decode(ImageRequest(channel, png, {20 + channel, 20 + channel})));
    }
    ids[2] = decoder.Decode(ImageRequest(2, png, {70, 70}));  // replaces only channel 2's
    for (quint64 id : ids) ASSERT_TRUE(got.WaitFor(id));
    ASSERT_TRUE(got.WaitFor(decoder.Decode(ImageRequest(1, png, {5, 5}))));
    EXPECT_EQ(got.results.size(), 6u);
    for (const DecodeResult& r : got.results) {
        ASSERT_TRUE(r.ok);
        const int side = r.id == ids[2] ? 70 : r.id > ids[2] ? 5 : 20 + r.channel;
        EXPECT_EQ(r.image.image.size(), QSize(side, side)) << "channel " << r.channel;
    }
    EXPECT_FALSE(got.offThread);
}

TEST(PreviewDecoder, ForgottenChannelsGetNothing) {
    PreviewDecoder decoder;
    Deliveries got(decoder);
    const QByteArray png = Encode(Quadrants(50, 50), "png");
    decoder.Decode(ImageRequest(1, SlowJpeg(), {100, 100}));  // under way when forgotten
    decoder.Decode(ImageRequest(2, png, {10, 10}));           // still waiting when forgotten
    decoder.Forget(1);
    decoder.Forget(2);
    ASSERT_TRUE(got.WaitFor(decoder.Decode(ImageRequest(4, png, {10, 10}))));
    EXPECT_TRUE(got.Of(1).empty());
    EXPECT_TRUE(got.Of(2).empty());
    // A channel forgotten takes requests again.
    EXPECT_TRUE(got.WaitFor(decoder.Decode(ImageRequest(1, png, {10, 10}))));
}

TEST(PreviewDecoder, TextsFromBytesAndFiles) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile file(dir.filePath("notes.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("first\r\nsecond\r\n");
    file.close();

    PreviewDecoder decoder;
    Deliveries got(decoder);
    DecodeRequest fromFile;
    fromFile.text = true;
    fromFile.file = file.fileName();
    DecodeRequest fromBytes;
    fromBytes.channel = 1;
    fromBytes.text = true;
    fromBytes.bytes = "only line";
    DecodeRequest missing = fromFile;
    missing.channel = 2;
    missing.file = dir.filePath("gone.txt");
    // Opening a FIFO for reading would wait for a writer forever.
    DecodeRequest fifo = fromFile;
    fifo.channel = 3;
    fifo.file = dir.filePath("fifo.txt");
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo.file).constData(), 0600), 0);
    const quint64 a = decoder.Decode(fromFile), b = decoder.Decode(fromBytes),
                  c = decoder.Decode(missing), f = decoder.Decode(fifo);
    ASSERT_TRUE(got.WaitFor(a) && got.WaitFor(b) && got.WaitFor(c) && got.WaitFor(f));
    for (const DecodeResult& r : got.results) {
        if (r.id == a) {
            EXPECT_TRUE(r.ok);
            EXPECT_EQ(r.text, "first\nsecond");
        } else if (r.id == b) {
            EXPECT_TRUE(r.ok);
            EXPECT_EQ(r.text, "only line");
        } else {
            EXPECT_FALSE(r.ok);
        }
    }
}

// Going away with work queued delivers nothing afterwards, also not what was
// already posted to the GUI thread.
TEST(PreviewDecoder, NothingArrivesAfterItIsGone) {
    int delivered = 0;
    {
        PreviewDecoder decoder;
        QObject::connect(&decoder, &PreviewDecoder::Done, [&] { ++delivered; });
        const QByteArray small = Encode(Quadrants(20, 20), "png");
        decoder.Decode(ImageRequest(0, small, {10, 10}));
        for (int channel = 1; channel <= 4; ++channel) {
            decoder.Decode(ImageRequest(channel, SlowJpeg(), {100, 100}));
        }
        QThread::msleep(50);  // lets the small one be posted; the outcome holds either way
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(delivered, 0);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
