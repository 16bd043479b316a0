#pragma once
// The four still-image slots at a glance: a thumbnail each, numbered 1 to 4,
// of the image its slot file names (fetched in the background through the
// pane's fetcher, decoded on channels 1 to 4), or an empty frame saying so.
// A thumbnail's tooltip and accessible description are its file's path;
// activating one (click, Enter or Space) asks for that file in the tree.
#include <QAbstractButton>
#include <QImage>
#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "core/preview/PreviewFetcher.h"
#include "preview/DeliveryRelay.h"
#include "preview/PreviewDecoder.h"

namespace preview {

class SlotThumb : public QAbstractButton {
    Q_OBJECT
public:
    enum class State { Empty, Loading, Image, Missing, CannotShow, Failed };

    SlotThumb(int slot, QWidget* parent = nullptr);
    int Slot() const { return m_slot; }
    const QString& Path() const { return m_path; }
    State ThumbState() const { return m_state; }
    const QImage& Image() const { return m_image; }
    // The slot's file (empty: a free slot) and what shows of it.
    void Set(const QString& path, State state, const QImage& image = QImage());
    // The text shown for a state without a picture (empty for Image).
    QString StateText() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    int m_slot;
    QString m_path;
    State m_state = State::Empty;
    QImage m_image;
};

class SlotStrip : public QWidget {
    Q_OBJECT
public:
    // The box a thumbnail's picture fits in.
    static QSize ThumbBox();

    SlotStrip(PreviewDecoder* decoder, QWidget* parent = nullptr);

    // The fetcher to ask (null: no session; every slot shows empty).
    // `generation` tells its results from those of a fetcher gone before;
    // they come through `relay` (the pane's).
    void SetFetcher(kestrel::PreviewFetcher* fetcher, std::uint64_t generation,
                    std::shared_ptr<DeliveryRelay> relay);
    // The slots hold these projector paths now (slot N at N-1). A slot
    // whose path changed is fetched again, as is one whose file could not
    // be found or read before. One that shows its picture is looked at
    // again (its size and time; the bytes only when they changed), so a file
    // replaced under the same name shows anew.
    void SetPaths(const std::array<std::string, 4>& paths);

    SlotThumb* Thumb(int slot) const;  // 1 to 4

signals:
    // Thumbnail `slot` was activated; `path` is its file (never empty).
    void Activated(int slot, const QString& path);
    // A thumbnail shows something new (tests wait for it).
    void ThumbChanged(int slot);

private:
    void Fetch(int slot);
    void OnFetched(int slot, const kestrel::PreviewResult& result);
    void OnDecoded(const DecodeResult& result);
    void Set(int slot, SlotThumb::State state, const QImage& image = QImage());

    PreviewDecoder* m_decoder;
    kestrel::PreviewFetcher* m_fetcher = nullptr;
    std::uint64_t m_generation = 0;
    std::shared_ptr<DeliveryRelay> m_relay;
    std::array<SlotThumb*, 4> m_thumbs{};
    std::array<std::uint64_t, 4> m_fetchIds{};  // the fetch each slot waits for
    std::array<quint64, 4> m_decodeIds{};       // the decode each slot waits for
    // The file (path, size, time) whose picture each slot shows, and the one
    // being decoded for it: a file replaced under the same name is told by
    // its size or time.
    std::array<kestrel::PreviewKey, 4> m_shownKeys{};
    std::array<kestrel::PreviewKey, 4> m_decodingKeys{};
};

}  // namespace preview
