#pragma once
// Decodes previews on a worker thread of its own, so the GUI thread never
// decodes. Requests go by channel (0: the selection, 1 to 4: the slot
// thumbnails); a newer request on a channel replaces one of that channel not
// yet started, and the result of a superseded request is never delivered.
// Lives on the GUI thread; Done is emitted there.
#include <QByteArray>
#include <QObject>
#include <QSize>
#include <QString>
#include <memory>

#include "preview/ImageDecode.h"

namespace preview {

struct DecodeRequest {
    int channel = 0;
    QString file;       // a local file to read, or
    QByteArray bytes;   // bytes already fetched
    QSize box;          // the size to fit an image in
    bool text = false;  // the first lines of a text, not an image
};

struct DecodeResult {
    quint64 id = 0;
    int channel = 0;
    Decoded image;    // for an image request
    QString text;     // for a text request
    bool ok = false;  // the file could be read (and for an image, shown)
};

class PreviewDecoder : public QObject {
    Q_OBJECT
public:
    explicit PreviewDecoder(QObject* parent = nullptr);
    ~PreviewDecoder() override;  // drops what waits, ends the worker

    // Returns the request's number; Done carries it.
    quint64 Decode(const DecodeRequest& request);
    // Nothing of `channel` is delivered any more until its next request.
    void Forget(int channel);

signals:
    void Done(const preview::DecodeResult& result);

private:
    struct Worker;
    std::unique_ptr<Worker> d;
};

}  // namespace preview

Q_DECLARE_METATYPE(preview::DecodeResult)
