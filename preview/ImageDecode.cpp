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

// What a decode may cost at most, at its peak: the image as the reader
// stores it, a copy in the format the smooth scaling works in, the fitted
// result, and for a JPEG in several scans libjpeg's coefficient buffers.
// Qt's reader refuses allocations over its own limit (128 MB by default in
// Qt 6.4, more in later versions); we keep that default, because
// QImageReader::setAllocationLimit is process-wide and not safe to change
// from the decoding thread while the GUI thread reads icons. Our own check
// comes first and does not depend on the Qt version.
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
    // libjpeg decodes a single scan holding every component row by row. Any
    // other stream (progressive, several scans, or a first scan holding some
    // of the components only, even in a baseline file) goes through
    // coefficient buffers of the whole image at full size, whatever size the
    // output is scaled to: 128 bytes an 8 x 8 block of every component.
    // 0 when the stream is decoded row by row.
    qint64 coefficientBytes = 0;
};

qint64 CeilDiv(qint64 a, qint64 b) {
    return (a + b - 1) / b;
}

// What a frame header (SOFn) declares.
struct Frame {
    int components = 0;
    // The whole-image coefficient buffers libjpeg would make: each
    // component's blocks, rounded up to whole groups of its sampling.
    qint64 coefficientBytes = 0;
};

// The frame header at `p`.
Frame ReadFrame(const uchar* p, qint64 length) {
    Frame frame;
    if (length < 8) return frame;
    const qint64 height = p[3] << 8 | p[4], width = p[5] << 8 | p[6];
    const int components = p[7];
    if (length < 8 + 3 * components) return frame;
    frame.components = components;
    int hMax = 1, vMax = 1;
    for (int c = 0; c < components; ++c) {
        hMax = std::max(hMax, p[9 + 3 * c] >> 4);
        vMax = std::max(vMax, p[9 + 3 * c] & 15);
    }
    for (int c = 0; c < components; ++c) {
        const int h = std::max(1, p[9 + 3 * c] >> 4), v = std::max(1, p[9 + 3 * c] & 15);
        const qint64 across = CeilDiv(CeilDiv(width * h, hMax * 8), h) * h;
        const qint64 down = CeilDiv(CeilDiv(height * v, vMax * 8), v) * v;
        frame.coefficientBytes += across * down * 128;
    }
    return frame;
}

// Segments with a length (APPn, which may hold a thumbnail with its own EOI)
// are stepped over; anything else, entropy-coded data included, is scanned
// byte by byte for the next marker, as the decoder itself does.
JpegFacts ScanJpeg(const QByteArray& bytes) {
    JpegFacts facts;
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
    const qint64 n = bytes.size();
    qint64 i = 2;  // after SOI
    Frame frame;
    bool progressive = false;
    int scans = 0;
    int fewestInScan = 256;  // the fewest components a scan holds
    while (i < n) {
        const void* ff = std::memchr(p + i, 0xFF, size_t(n - i));
        if (!ff) return facts;
        i = static_cast<const uchar*>(ff) - p + 1;
        while (i < n && p[i] == 0xFF) ++i;  // fill bytes
        if (i >= n) return facts;
        const uchar marker = p[i++];
        if (marker == 0xD9) {  // EOI
            facts.complete = true;
            if (progressive || scans > 1 || fewestInScan < frame.components) {
                facts.coefficientBytes = frame.coefficientBytes;
            }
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
            const Frame read = ReadFrame(p + i, std::min<qint64>(length, n - i));
            frame.components = std::max(frame.components, read.components);
            frame.coefficientBytes = std::max(frame.coefficientBytes, read.coefficientBytes);
        }
        if (marker == 0xDA) {  // SOS: its length, then the number of components
            ++scans;
            if (i + 2 < n) fewestInScan = std::min(fewestInScan, int(p[i + 2]));
        }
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

// An image's bytes as QImage stores it (rows of whole 32-bit words), at
// most 2^50: a header may declare 2^31 - 1 a side.
qint64 ImageBytes(const QSize& size, int bitsPerPixel) {
    constexpr qint64 kCap = qint64(1) << 50;
    const qint64 rowBytes = (qint64(size.width()) * bitsPerPixel + 31) / 32 * 4;
    if (size.height() > 0 && rowBytes > kCap / size.height()) return kCap;
    return rowBytes * size.height();
}

// The formats the smooth scaling works in. An ARGB32 image is brought to
// the premultiplied one where it is (PremultiplyInPlace); any other format
// is converted into a copy at full size.
bool ScaledWithoutCopy(QImage::Format format) {
    return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32_Premultiplied ||
           format == QImage::Format_ARGB32;
}

void PremultiplyInPlace(QImage& image) {
    image.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) row[x] = qPremultiply(row[x]);
    }
}

// The size a JPEG is decoded at when asked for `fitted`: libjpeg reduces
// while decoding by n/8 (Qt picks the n); counted at the next power of two,
// which is at least what any n the reader picks gives.
QSize JpegDecodeSize(const QSize& size, const QSize& fitted) {
    const qint64 w = size.width(), h = size.height();
    const qint64 needed =
        std::max(CeilDiv(8 * qint64(fitted.width()), w), CeilDiv(8 * qint64(fitted.height()), h));
    qint64 eighths = 1;
    while (eighths < needed && eighths < 8) eighths *= 2;
    return QSize(int(CeilDiv(w * eighths, 8)), int(CeilDiv(h * eighths, 8)));
}

// What showing an image decoded at `decoded` as `format` costs at its peak:
// the image as decoded, a copy in a format the smooth scaling works in
// unless it is in one already, and the fitted result. An unknown format is
// counted at the widest one Qt reads into (64 bits a pixel).
qint64 PeakBytes(const QSize& decoded, QImage::Format format, const QSize& fitted) {
    const int depth =
        format == QImage::Format_Invalid ? 64 : QImage::toPixelFormat(format).bitsPerPixel();
    qint64 bytes = ImageBytes(decoded, depth) + ImageBytes(fitted, 32);
    if (decoded != fitted && !ScaledWithoutCopy(format)) bytes += ImageBytes(decoded, 32);
    return bytes;
}

// The image brought to the fitted size. The smooth scaling would convert an
// image it does not work in into a copy at full size, a 16-bit one to 64
// bits a pixel, an ARGB32 one though the decoded image is not used again;
// converting first keeps the copy to what PeakBytes counted and drops the
// decoded image before scaling.
QImage Scaled(QImage image, const QSize& fitted) {
    if (image.size() == fitted) return image;
    const QImage::Format work =
        image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    if (image.format() == QImage::Format_ARGB32) {
        PremultiplyInPlace(image);
    } else if (image.format() != work) {
        image.convertTo(work);
        if (image.isNull()) return image;
    }
    return image.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

}  // namespace

Decoded DecodeImage(const QByteArray& bytes, const QSize& box) {
    Decoded out;
    const Format format = Sniff(bytes);
    if (format == Format::None) return out;
    JpegFacts jpeg;
    if (format == Format::Jpeg) {
        jpeg = ScanJpeg(bytes);
        if (!jpeg.complete) return out;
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

    const QSize fitted = Fitted(size, box);
    const bool scaleWhileDecoding =
        format == Format::Jpeg && reader.supportsOption(QImageIOHandler::ScaledSize);
    const QSize decodeSize = scaleWhileDecoding ? JpegDecodeSize(size, fitted) : size;
    // JPEG: the reader scales what libjpeg gives it to `fitted` itself.
    if (jpeg.coefficientBytes + PeakBytes(decodeSize, reader.imageFormat(), fitted) >
        kMaxDecodeBytes) {
        return out;
    }
    if (scaleWhileDecoding && fitted != size) reader.setScaledSize(fitted);
    QImage image = reader.read();
    if (image.isNull()) return out;
    // What the reader gave may not be what its header said.
    if (image.size() != fitted &&
        PeakBytes(image.size(), image.format(), fitted) > kMaxDecodeBytes) {
        return out;
    }
    image = Scaled(std::move(image), fitted);
    if (image.isNull()) return out;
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
