// What a preview decode costs in memory at its peak, measured: whatever an
// image declares, showing it in the preview's box takes at most 128 MiB
// more than the process had (it is refused, or decoded within that).
//
// Each case runs in a child process of this test (this program again, with
// --peak-of <case>): a fresh process whose readers are loaded by a small
// decode first, whose high-water mark of resident memory is then reset, so
// that the mark after the decode is the decode's own peak. The child prints
// what it saw; the child's address space is bounded so that a decode gone
// wrong fails instead of taking the machine's memory.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSize>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <cstring>

#include "preview/ImageDecode.h"
#include "tests/preview/ImageBytes.h"

using namespace preview;
using namespace preview_test;

namespace {

constexpr qint64 kMiB = 1024 * 1024;
// The decoder's budget, and what the readers keep besides the images
// (libjpeg's and libpng's row buffers, zlib's window, the scaling's threads).
constexpr qint64 kBudget = 128 * kMiB;
constexpr qint64 kReadersOwn = 8 * kMiB;
// The preview pane's box on a large screen.
const QSize kBox(1200, 900);

enum class Expect { Shown, Either };

struct Case {
    const char* name;
    QByteArray (*make)();
    Expect expect;
};

// Decompression bombs for the preview and their kin: tiny to moderate files
// whose decode the header alone does not show to be large, and ordinary
// images of the same kinds that fit and must still be shown.
const Case kCases[] = {
    // A baseline JPEG whose scan does not hold every component is decoded
    // through whole-image coefficient buffers of every component, however
    // small the output: 16,000 x 16,000 x 3 takes 1.5 GB.
    {"jpeg 16000 scan with 1 of 3", [] { return FlatJpeg(16000, 16000, 3, 1); }, Expect::Either},
    {"jpeg 16000 scan with 2 of 3", [] { return FlatJpeg(16000, 16000, 3, 2); }, Expect::Either},
    {"jpeg cmyk 12000 scan with 1 of 4", [] { return FlatJpeg(12000, 12000, 4, 1); },
     Expect::Either},
    {"jpeg 16000 scan with 1 of 3, its blocks left out",
     [] { return FlatJpeg(16000, 16000, 3, 1, false); }, Expect::Either},
    {"jpeg 2000 scan with 1 of 3", [] { return FlatJpeg(2000, 2000, 3, 1); }, Expect::Shown},
    {"jpeg 16000 interleaved", [] { return FlatJpeg(16000, 16000, 3); }, Expect::Shown},
    // A 16-bit PNG is read at 2 (grey) or 8 bytes a pixel, and the smooth
    // scaling works on a 64-bit copy of it at full size.
    {"png 16-bit grey 5792", [] { return ZeroPng(5792, 5792, 16); }, Expect::Either},
    {"png 16-bit grey+alpha 4096", [] { return ZeroPng(4096, 4096, 16, true, kGreyAlpha); },
     Expect::Either},
    {"png 16-bit rgba 4096", [] { return ZeroPng(4096, 4096, 16, true, kRgba); }, Expect::Either},
    {"png 16-bit rgb 4096", [] { return ZeroPng(4096, 4096, 16, true, kRgb); }, Expect::Either},
    {"png 16-bit grey 2000", [] { return ZeroPng(2000, 2000, 16); }, Expect::Shown},
    {"png 16-bit rgba 2000", [] { return ZeroPng(2000, 2000, 16, true, kRgba); }, Expect::Shown},
    // 8 bits a pixel and below: a grey image gets a 32-bit copy to be
    // scaled, an RGBA one is premultiplied.
    {"png 8-bit grey 5792", [] { return ZeroPng(5792, 5792, 8); }, Expect::Either},
    {"png 8-bit rgba 5792", [] { return ZeroPng(5792, 5792, 8, true, kRgba); }, Expect::Either},
    {"png 1-bit grey 5792", [] { return ZeroPng(5792, 5792, 1); }, Expect::Either},
    {"png 8-bit grey 4000", [] { return ZeroPng(4000, 4000, 8); }, Expect::Shown},
    {"png 8-bit rgba 5000", [] { return ZeroPng(5000, 5000, 8, true, kRgba); }, Expect::Shown},
};

qint64 StatusKiB(const char* field) {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(std::strlen(field))).trimmed().split(' ')[0].toLongLong();
    }
    return -1;
}

// In the child: decodes `name`'s image and prints "shown fits peak", the
// peak being how far resident memory rose, in bytes.
int PeakOf(const char* name) {
    const Case* found = nullptr;
    for (const Case& c : kCases) {
        if (std::strcmp(c.name, name) == 0) found = &c;
    }
    if (!found) return 2;
    const QByteArray bytes = found->make();
    // Loads the readers and the scaling's threads.
    for (const char* format : {"jpeg", "png"}) {
        if (!DecodeImage(Encode(Quadrants(600, 600), format), QSize(50, 50)).ok) return 3;
    }
    // Bounds the address space (unless it is bounded closer already): a
    // decode gone wrong fails here, not the machine.
    const qint64 vm = StatusKiB("VmSize:") * 1024;
    rlimit limit{};
    if (vm <= 0 || getrlimit(RLIMIT_AS, &limit) != 0) return 4;
    const rlim_t bound = rlim_t(vm + 4096 * kMiB);
    if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > bound) {
        limit.rlim_cur = limit.rlim_max = bound;
        if (setrlimit(RLIMIT_AS, &limit) != 0) return 4;
    }
    // Resets the high-water mark (VmHWM) to what is resident now; where
    // that is not allowed, the rise is counted from the mark so far.
    QFile clear("/proc/self/clear_refs");
    const bool reset = clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
    clear.close();
    const qint64 before = StatusKiB(reset ? "VmRSS:" : "VmHWM:");
    const Decoded d = DecodeImage(bytes, kBox);
    const qint64 peak = StatusKiB("VmHWM:");
    if (before < 0 || peak < 0) return 6;
    const bool fits = d.image.width() <= kBox.width() && d.image.height() <= kBox.height();
    std::printf("%d %d %lld\n", d.ok ? 1 : 0, fits ? 1 : 0, (peak - before) * 1024);
    return 0;
}

TEST(DecodeMemory, ShowingAnyImageTakesAtMostTheBudget) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--peak-of"), QString::fromUtf8(c.name)});
        ASSERT_TRUE(child.waitForFinished(120000));
        ASSERT_EQ(child.exitStatus(), QProcess::NormalExit);
        ASSERT_EQ(child.exitCode(), 0);
        const QStringList seen = QString::fromUtf8(child.readAllStandardOutput()).split(' ');
        ASSERT_EQ(seen.size(), 3);
        const bool shown = seen[0] == "1", fits = seen[1] == "1";
        const qint64 peak = seen[2].trimmed().toLongLong();
        EXPECT_LE(peak, kBudget + kReadersOwn) << "peak " << peak / kMiB << " MiB";
        EXPECT_TRUE(fits || !shown);
        EXPECT_TRUE(shown || c.expect == Expect::Either);
        std::printf("  %-50s %s, peak %lld MiB\n", c.name, shown ? "shown  " : "refused",
                    peak / kMiB);
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--peak-of") == 0) return PeakOf(argv[2]);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
