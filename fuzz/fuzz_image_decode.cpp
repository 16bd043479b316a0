// Images reach the preview from projectors and from any local folder; the
// input is a file's bytes. Whatever they are, the result is either an image
// that fits the box and is no larger than the size it declares, or "cannot
// be shown" with no image; the first lines of the same bytes as text have
// no more lines than asked for.
#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "preview/ImageDecode.h"

namespace {
// libpng and libjpeg say what they dislike about every input, through Qt.
void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qInstallMessageHandler(Quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QSize box(160, 120);
    const preview::Decoded d = preview::DecodeImage(bytes, box);
    if (d.ok) {
        if (d.image.isNull() || d.pixelSize.isEmpty()) std::abort();
        if (d.image.width() > box.width() || d.image.height() > box.height()) std::abort();
        if (d.image.width() > d.pixelSize.width() || d.image.height() > d.pixelSize.height()) {
            std::abort();
        }
    } else if (!d.image.isNull()) {
        std::abort();
    }
    const QString text = preview::TextHead(bytes, 8, 4096);
    if (text.count(QLatin1Char('\n')) > 7 || text.contains(QLatin1Char('\r'))) std::abort();
    return 0;
}
