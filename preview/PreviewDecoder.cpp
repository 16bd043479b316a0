#include "preview/PreviewDecoder.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMetaObject>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace preview {

namespace {

// What TextHead looks at; a text file is never read further.
constexpr int kTextBytes = 16384;

QByteArray ReadHead(const QString& path, qint64 maxBytes, bool* ok) {
    *ok = false;
    // Only a regular file is opened: opening a FIFO would wait for a writer.
    if (!QFileInfo(path).isFile()) return QByteArray();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QByteArray();
    QByteArray bytes = file.read(maxBytes);
    *ok = file.error() == QFileDevice::NoError;
    return bytes;
}

DecodeResult Run(quint64 id, const DecodeRequest& request) {
    DecodeResult result;
    result.id = id;
    result.channel = request.channel;
    if (request.text) {
        bool read = true;
        const QByteArray bytes =
            request.file.isEmpty() ? request.bytes : ReadHead(request.file, kTextBytes, &read);
        result.ok = read;
        if (read) result.text = TextHead(bytes);
        return result;
    }
    result.image = request.file.isEmpty() ? DecodeImage(request.bytes, request.box)
                                          : DecodeImageFile(request.file, request.box);
    result.ok = result.image.ok;
    return result;
}

}  // namespace

// The worker thread and what waits for it. `pending` holds at most one
// request a channel; the oldest is taken first, so a selection that keeps
// changing does not starve the thumbnails. `latest` is the GUI thread's own:
// the number of the newest request of each channel, which alone is
// delivered.
struct PreviewDecoder::Worker {
    std::mutex mutex;
    std::condition_variable wake;
    std::map<int, std::pair<quint64, DecodeRequest>> pending;  // by channel
    bool stopping = false;
    std::thread thread;

    QHash<int, quint64> latest;
    quint64 lastId = 0;

    void Loop(PreviewDecoder* owner) {
        for (;;) {
            std::pair<quint64, DecodeRequest> job;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [this] { return stopping || !pending.empty(); });
                if (stopping) return;
                auto oldest = pending.begin();
                for (auto it = pending.begin(); it != pending.end(); ++it) {
                    if (it->second.first < oldest->second.first) oldest = it;
                }
                job = std::move(oldest->second);
                pending.erase(oldest);
            }
            DecodeResult result = Run(job.first, job.second);
            // Posted to the owner's thread; the owner joins this thread
            // before it goes, and Qt drops what is still posted to it then.
            QMetaObject::invokeMethod(
                owner, [this, owner, result = std::move(result)] { Deliver(owner, result); },
                Qt::QueuedConnection);
        }
    }

    // On the GUI thread.
    void Deliver(PreviewDecoder* owner, const DecodeResult& result) {
        const auto it = latest.constFind(result.channel);
        if (it == latest.constEnd() || it.value() != result.id) return;  // superseded
        latest.erase(it);
        emit owner->Done(result);
    }
};

PreviewDecoder::PreviewDecoder(QObject* parent) : QObject(parent), d(std::make_unique<Worker>()) {
    qRegisterMetaType<preview::DecodeResult>();
    Worker* worker = d.get();
    d->thread = std::thread([worker, this] { worker->Loop(this); });
}

PreviewDecoder::~PreviewDecoder() {
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->stopping = true;
        d->pending.clear();
    }
    d->wake.notify_one();
    d->thread.join();  // waits for the decode under way, if any, and no more
}

quint64 PreviewDecoder::Decode(const DecodeRequest& request) {
    const quint64 id = ++d->lastId;
    d->latest.insert(request.channel, id);
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->pending[request.channel] = {id, request};
    }
    d->wake.notify_one();
    return id;
}

void PreviewDecoder::Forget(int channel) {
    d->latest.remove(channel);
    std::lock_guard<std::mutex> lock(d->mutex);
    d->pending.erase(channel);
}

}  // namespace preview
