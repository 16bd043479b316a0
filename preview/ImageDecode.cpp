#include "preview/ImageDecode.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageIOHandler>
#include <QImageReader>
#include <QUtf8StringView>
#include <algorithm>
#include <cstring>

namespace preview {

namespace {

// What a decode may cost at most, counted at four bytes a pixel whatever the
// format. Qt's reader refuses allocations over its own limit (128 MB by
// default in Qt 6.4, more in later versions); we keep that default, because
// QImageReader::setAllocationLimit is process-wide and not safe to change
// from the decoding thread while the GUI thread reads icons. Our own check
// comes first and does not depend on the Qt version: it also covers formats
// Qt stores in fewer bytes a pixel (a 1-bit PNG), which the smooth scaling
// would still expand to 32 bits at full size.
constexpr qint64 kMaxDecodeBytes = qint64(128) * 1024 * 1024;
// A local file larger than this is not read for a preview.
constexpr qint64 kMaxFileBytes = qint64(64) * 1024 * 1024;

enum class Format { None, Jpeg, Png, Bmp };

// The format comes from the first bytes, never from the name, and only the
// three formats the preview shows reach an image plugin at all.
Format Sniff(const QByteArray& b) {
    if (b.startsWith("\xFF\xD8\xFF")) return Format::Jpeg;
    if (b.startsWith("\x89PNG\r\n\x1A\n")) return Format::Png;
    if (b.startsWith("BM")) return Format::Bmp;
    return Format::None;
}

const char* QtName(Format f) {
    switch (f) {
        case Format::Jpeg:
            return "jpeg";
        case Format::Png:
            return "png";
        case Format::Bmp:
            return "bmp";
        case Format::None:
            break;
    }
    return "";
}

quint32 Le32(const uchar* p) {
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}
quint16 Le16(const uchar* p) {
    return quint16(p[0] | p[1] << 8);
}

// What the markers of a JPEG tell before it is decoded.
struct JpegFacts {
    // libjpeg gives a cut-off stream the grey it has not got, with a warning
    // only; Qt then reports success. A whole stream reaches its EOI marker.
    bool complete = false;
    // A progressive stream, or one in several scans, is decoded through
    // coefficient buffers of the whole image at full size, whatever size
    // the output is scaled to: two bytes a sample of every component.
    // 0 for a single sequential scan, which libjpeg decodes row by row.
    qint64 coefficientBytes = 0;
};

// The whole-image coefficient buffers of the frame header (SOFn) at `p`.
qint64 CoefficientBytes(const uchar* p, qint64 length) {
    if (length < 8) return 0;
    const qint64 height = p[3] << 8 | p[4], width = p[5] << 8 | p[6];
    const int components = p[7];
    if (length < 8 + 3 * components) return 0;
    int hMax = 1, vMax = 1;
    for (int c = 0; c < components; ++c) {
        hMax = std::max(hMax, p[9 + 3 * c] >> 4);
        vMax = std::max(vMax, p[9 + 3 * c] & 15);
    }
    qint64 bytes = 0;
    for (int c = 0; c < components; ++c) {
        const int h = std::max(1, p[9 + 3 * c] >> 4), v = std::max(1, p[9 + 3 * c] & 15);
        // Whole 8 x 8 blocks of the component's own sampling.
        const qint64 w = (width * h / hMax + 7) / 8 * 8, ht = (height * v / vMax + 7) / 8 * 8;
        bytes += w * ht * 2;
    }
    return bytes;
}

// Segments with a length (APPn, which may hold a thumbnail with its own EOI)
// are stepped over; anything else, entropy-coded data included, is scanned
// byte by byte for the next marker, as the decoder itself does.
JpegFacts ScanJpeg(const QByteArray& bytes) {
    JpegFacts facts;
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
    const qint64 n = bytes.size();
    qint64 i = 2;  // after SOI
    qint64 frameCoefficients = 0;
    bool progressive = false;
    int scans = 0;
    while (i < n) {
        const void* ff = std::memchr(p + i, 0xFF, size_t(n - i));
        if (!ff) return facts;
        i = static_cast<const uchar*>(ff) - p + 1;
        while (i < n && p[i] == 0xFF) ++i;  // fill bytes
        if (i >= n) return facts;
        const uchar marker = p[i++];
        if (marker == 0xD9) {  // EOI
            facts.complete = true;
            if (progressive || scans > 1) facts.coefficientBytes = frameCoefficients;
            return facts;
        }
        // Stuffed zero, restart markers and TEM stand alone.
        if (marker == 0x00 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) continue;
        if (i + 2 > n) return facts;
        const int length = p[i] << 8 | p[i + 1];
        if (length < 2) return facts;
        // SOF0 to SOF15, except DHT (C4), JPG (C8) and DAC (CC).
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
            marker != 0xCC) {
            // A stream with a second frame header is broken, but the decoder
            // may have set up for the first by then: the largest counts.
            progressive =
                progressive || marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
            frameCoefficients = std::max(frameCoefficients,
                                         CoefficientBytes(p + i, std::min<qint64>(length, n - i)));
        }
        if (marker == 0xDA) ++scans;
        i += length;
    }
    return facts;
}

// Qt reads a cut-off uncompressed BMP as far as it goes and fills the rest.
// For the uncompressed kinds the pixel data's size follows from the header;
// run-length coded ones are left to the reader.
bool BmpComplete(const QByteArray& bytes) {
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
    const qint64 n = bytes.size();
    if (n < 26) return false;
    const qint64 offBits = Le32(p + 10);
    const quint32 infoSize = Le32(p + 14);
    qint64 width = 0, height = 0, bpp = 0;
    quint32 compression = 0;
    if (infoSize == 12) {  // the old OS/2 header
        width = Le16(p + 18);
        height = Le16(p + 20);
        bpp = Le16(p + 24);
    } else if (infoSize >= 40 && n >= 34) {
        width = qint32(Le32(p + 18));
        height = qint32(Le32(p + 22));
        bpp = Le16(p + 28);
        compression = Le32(p + 30);
    } else {
        return true;
    }
    const bool uncompressed = compression == 0 || compression == 3 || compression == 6;
    if (!uncompressed) return true;
    if (offBits > n) return false;
    const qint64 rowBytes = (qAbs(width) * bpp + 31) / 32 * 4;  // < 2^47, no overflow
    return rowBytes == 0 || qAbs(height) <= (n - offBits) / rowBytes;
}

// The declared size fitted in the box, aspect kept, never enlarged.
QSize Fitted(const QSize& size, const QSize& box) {
    if (box.width() <= 0 || box.height() <= 0) return size;
    if (size.width() <= box.width() && size.height() <= box.height()) return size;
    QSize fitted = size.scaled(box, Qt::KeepAspectRatio);
    return fitted.expandedTo(QSize(1, 1));
}

// What the reader will allocate for the decode, at four bytes a pixel: the
// full size, or for a JPEG at least an eighth of each side (libjpeg cannot
// reduce further while decoding).
bool WithinBudget(const QSize& size, Format format) {
    qint64 w = size.width(), h = size.height();
    if (format == Format::Jpeg) {
        w = (w + 7) / 8;
        h = (h + 7) / 8;
    }
    return w * h * 4 <= kMaxDecodeBytes;
}

}  // namespace

Decoded DecodeImage(const QByteArray& bytes, const QSize& box) {
    Decoded out;
    const Format format = Sniff(bytes);
    if (format == Format::None) return out;
    JpegFacts jpeg;
    if (format == Format::Jpeg) {
        jpeg = ScanJpeg(bytes);
        if (!jpeg.complete || jpeg.coefficientBytes > kMaxDecodeBytes) return out;
    }
    if (format == Format::Bmp && !BmpComplete(bytes)) return out;

    QByteArray data = bytes;  // shares; QBuffer needs a non-const array
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::ReadOnly)) return out;
    QImageReader reader(&buffer, QtName(format));
    reader.setAutoDetectImageFormat(false);
    // The projector shows the pixels as stored, so the preview does too.
    reader.setAutoTransform(false);
    if (!reader.canRead()) return out;
    const QSize size = reader.size();  // from the header alone
    if (!size.isValid() || size.isEmpty()) return out;
    if (!WithinBudget(size, format)) return out;

    const QSize fitted = Fitted(size, box);
    const bool scaleWhileDecoding =
        format == Format::Jpeg && reader.supportsOption(QImageIOHandler::ScaledSize);
    if (scaleWhileDecoding && fitted != size) reader.setScaledSize(fitted);
    QImage image = reader.read();
    if (image.isNull()) return out;
    if (image.size() != fitted) {
        image = image.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (image.isNull()) return out;
    }
    out.ok = true;
    out.image = std::move(image);
    out.pixelSize = size;
    return out;
}

Decoded DecodeImageFile(const QString& path, const QSize& box) {
    // Only a regular file is opened: opening a FIFO would wait for a writer.
    const QFileInfo info(path);
    if (!info.isFile() || info.size() <= 0 || info.size() > kMaxFileBytes) return Decoded();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return Decoded();
    const QByteArray bytes = file.read(kMaxFileBytes + 1);
    if (bytes.size() > kMaxFileBytes) return Decoded();
    return DecodeImage(bytes, box);
}

namespace {

// Where the bytes were cut at `maxBytes`, a character may have lost its tail;
// without it the head is still UTF-8.
QByteArray DropCutCharacter(const QByteArray& head) {
    const qint64 n = head.size();
    for (qint64 back = 1; back <= 4 && back <= n; ++back) {
        const uchar c = uchar(head[n - back]);
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte
        const int length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return length > back ? head.left(n - back) : head;
    }
    return head;
}

QString AsText(QByteArray head, bool cut) {
    if (head.startsWith("\xEF\xBB\xBF")) head.remove(0, 3);
    if (QUtf8StringView(head).isValidUtf8()) return QString::fromUtf8(head);
    if (cut) {
        const QByteArray whole = DropCutCharacter(head);
        if (QUtf8StringView(whole).isValidUtf8()) return QString::fromUtf8(whole);
    }
    return QString::fromLatin1(head);
}

}  // namespace

QString TextHead(const QByteArray& bytes, int maxLines, int maxBytes) {
    if (maxLines <= 0 || maxBytes <= 0) return QString();
    QString text = AsText(bytes.left(maxBytes), bytes.size() > maxBytes);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // Control characters (a NUL in a binary file named .txt) would show as
    // nothing or as boxes of the font's choosing; they become U+FFFD.
    for (QChar& c : text) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != '\t' && u != '\n') || u == 0x7F) c = QChar(0xFFFD);
    }
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();  // the last line's end
    if (lines.size() > maxLines) lines.erase(lines.begin() + maxLines, lines.end());
    return lines.join(QLatin1Char('\n'));
}

}  // namespace preview
