#pragma once
// Image files made in memory for the decoding tests: ordinary ones through
// Qt's writers, and hand-built streams Qt would not write (a JPEG too large
// to hold as a QImage, PNGs with hostile headers or a decompression bomb).
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QSize>
#include <QtGlobal>
#include <cstdint>

namespace preview_test {

// Four quadrants of distinct colours, so a result can be checked for more
// than its size.
inline QImage Quadrants(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    p.fillRect(0, 0, w / 2, h / 2, QColor(220, 30, 30));
    p.fillRect(w / 2, 0, w - w / 2, h / 2, QColor(30, 200, 30));
    p.fillRect(0, h / 2, w / 2, h - h / 2, QColor(30, 30, 220));
    p.fillRect(w / 2, h / 2, w - w / 2, h - h / 2, QColor(230, 230, 40));
    return image;
}

inline QByteArray Encode(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

inline void Put16(QByteArray& b, int v) {
    b.append(char(v >> 8 & 0xFF));
    b.append(char(v & 0xFF));
}
inline void Put32(QByteArray& b, quint32 v) {
    Put16(b, int(v >> 16));
    Put16(b, int(v & 0xFFFF));
}

// A valid baseline JPEG of w x h mid-grey pixels that stays small whatever
// its size: Huffman tables with one one-bit code each make every 8x8 block
// two zero bits (DC difference 0, end of block). It has `components`
// components (1: grey, 3: YCbCr, 4: CMYK), all sampled 1 x 1; its one scan
// holds the first `inScan` of them (fewer than all: the others are never
// coded, which libjpeg allows). Without data the scan's coded blocks are
// left out; libjpeg reads them as zero with a warning.
inline QByteArray FlatJpeg(int w, int h, int components = 1, int inScan = 0, bool withData = true) {
    if (inScan <= 0) inScan = components;
    QByteArray b("\xFF\xD8", 2);
    b.append("\xFF\xDB", 2);  // quantisation table 0, all ones
    Put16(b, 67);
    b.append(char(0));
    b.append(QByteArray(64, 1));
    b.append("\xFF\xC0", 2);  // baseline frame
    Put16(b, 8 + 3 * components);
    b.append(char(8));
    Put16(b, h);
    Put16(b, w);
    b.append(char(components));
    for (int c = 1; c <= components; ++c) {
        b.append(char(c));  // id
        b.append('\x11');   // sampled 1 x 1
        b.append(char(0));  // quantisation table 0
    }
    for (char tableClass : {'\x00', '\x10'}) {  // DC 0, AC 0: one code of length 1, symbol 0
        b.append("\xFF\xC4", 2);
        Put16(b, 20);
        b.append(tableClass);
        b.append(char(1));
        b.append(QByteArray(15, 0));
        b.append(char(0));
    }
    b.append("\xFF\xDA", 2);  // the scan
    Put16(b, 6 + 2 * inScan);
    b.append(char(inScan));
    for (int c = 1; c <= inScan; ++c) {
        b.append(char(c));
        b.append(char(0));  // Huffman tables DC 0, AC 0
    }
    b.append("\x00\x3F\x00", 3);
    if (withData) {
        const qint64 bits = qint64((w + 7) / 8) * ((h + 7) / 8) * 2 * inScan;
        b.append(QByteArray(bits / 8, 0));
        if (bits % 8) b.append(char(0xFF >> (bits % 8)));  // padded with one bits
    }
    b.append("\xFF\xD9", 2);
    return b;
}

inline quint32 Crc32(const QByteArray& data) {
    quint32 crc = 0xFFFFFFFFu;
    for (char ch : data) {
        crc ^= uchar(ch);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline QByteArray PngChunk(const char* type, const QByteArray& data) {
    QByteArray b;
    Put32(b, quint32(data.size()));
    const QByteArray typed = QByteArray(type, 4) + data;
    b.append(typed);
    Put32(b, Crc32(typed));
    return b;
}

// A zlib stream of n zero bytes: one fixed-Huffman block of a literal 0 and
// matches of 258 bytes at distance 1 (13 bits for 258 bytes).
inline QByteArray ZlibZeros(qint64 n) {
    QByteArray out("\x78\x01", 2);
    quint32 acc = 0;
    int used = 0;
    auto bits = [&](quint32 value, int count) {  // LSB first
        acc |= value << used;
        used += count;
        while (used >= 8) {
            out.append(char(acc & 0xFF));
            acc >>= 8;
            used -= 8;
        }
    };
    auto code = [&](quint32 value, int count) {  // Huffman codes go MSB first
        for (int i = count - 1; i >= 0; --i) bits(value >> i & 1u, 1);
    };
    bits(1, 1);  // last block
    bits(1, 2);  // fixed Huffman
    qint64 left = n;
    if (left > 0) {
        code(0x30, 8);  // literal 0
        --left;
    }
    for (; left >= 258; left -= 258) {
        code(0xC5, 8);  // length 258
        code(0, 5);     // distance 1
    }
    for (; left > 0; --left) code(0x30, 8);
    code(0, 7);  // end of block
    if (used > 0) bits(0, 8 - used);
    const quint32 adler = quint32(n % 65521) << 16 | 1u;  // all zeros: a stays 1
    Put32(out, adler);
    return out;
}

// PNG colour types.
enum PngColour { kGrey = 0, kRgb = 2, kGreyAlpha = 4, kRgba = 6 };

// A PNG of w x h black pixels (transparent ones where it has alpha) whose
// data is all there and valid.
inline QByteArray ZeroPng(quint32 w, quint32 h, int bitDepth, bool withData = true,
                          PngColour colour = kGrey) {
    QByteArray ihdr;
    Put32(ihdr, w);
    Put32(ihdr, h);
    ihdr.append(char(bitDepth));
    ihdr.append(char(colour));
    ihdr.append(QByteArray(3, 0));  // deflate, no filter, no interlace
    QByteArray b("\x89PNG\r\n\x1A\n", 8);
    b.append(PngChunk("IHDR", ihdr));
    const int channels = colour == kGrey ? 1 : colour == kGreyAlpha ? 2 : colour == kRgb ? 3 : 4;
    const qint64 rowBytes = 1 + (qint64(w) * channels * bitDepth + 7) / 8;
    b.append(PngChunk("IDAT", ZlibZeros(withData ? rowBytes * h : 64)));
    b.append(PngChunk("IEND", QByteArray()));
    return b;
}

}  // namespace preview_test
