#pragma once
// Turning file bytes into what the preview shows: an image scaled to a box,
// or the first lines of a text. Bytes come from outside (the projector, any
// local file) and are read defensively: a truncated, corrupt or hostile
// image (huge declared dimensions, a decompression bomb) gives "cannot be
// shown", never a crash and never an allocation over the reader's limit.
// Plain functions, safe on any thread (no widgets).
#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

namespace preview {

struct Decoded {
    bool ok = false;  // false: the image cannot be shown
    QImage image;     // fits the box, aspect kept, never enlarged
    QSize pixelSize;  // the image's own size
};

// JPEGs are decoded at the size shown (the reader scales while decoding).
Decoded DecodeImage(const QByteArray& bytes, const QSize& box);
Decoded DecodeImageFile(const QString& path, const QSize& box);

// The first `maxLines` lines of a text (at most `maxBytes` of it are looked
// at), as UTF-8 where it is valid, else Latin-1; line ends normalised.
QString TextHead(const QByteArray& bytes, int maxLines = 40, int maxBytes = 16384);

}  // namespace preview
