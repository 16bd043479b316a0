#pragma once
// The preview under the two trees: what the item selected in the active tree
// (the one that last had the focus) holds. An image scaled to fit with its
// pixel and byte size, the first lines of a text, the number of entries of a
// listed folder; nothing for anything else. Local files are decoded on the
// decoder's worker; projector files are fetched over a connection of their
// own (PreviewFetcher, made when a session opens and gone when it ends) and
// then decoded there too. The GUI thread never waits for either: fetch
// results come back as queued calls, and only the latest request's result
// shows. Beside it, the strip of the four still-image slots.
#include <QImage>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <memory>

#include "core/preview/PreviewFetcher.h"
#include "preview/DeliveryRelay.h"
#include "preview/PreviewDecoder.h"

class CKestrelView;
class CLocalPcView;
class QLabel;
class QPlainTextEdit;
class QStackedWidget;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace preview {

class SlotStrip;

// What the selected item is, as far as the preview cares.
struct PreviewItem {
    enum class Side { None, Local, Projector };
    enum class Kind { Nothing, Image, Text, Folder };
    Side side = Side::None;
    Kind kind = Kind::Nothing;
    QString path;      // a local path, or an absolute projector path
    qint64 size = -1;  // bytes as listed; -1 unknown
    QString modified;  // a projector file's time as listed; empty unknown
    int entries = -1;  // a folder's shown entries once listed; -1 not listed

    bool operator==(const PreviewItem& o) const {
        return side == o.side && kind == o.kind && path == o.path && size == o.size &&
               modified == o.modified && entries == o.entries;
    }
    bool operator!=(const PreviewItem& o) const { return !(*this == o); }
};

// Image (jpg, jpeg, png, bmp) or Text (txt) by the name's extension, in any
// case; Nothing for any other name.
PreviewItem::Kind KindOfName(const QString& name);
// The items of the two trees as the preview sees them (null: nothing).
PreviewItem DescribeLocalItem(const CLocalPcView& tree, const QTreeWidgetItem* item);
PreviewItem DescribeProjectorItem(const CKestrelView& tree, const QTreeWidgetItem* item);
// A byte count as the preview shows it ("512 B", "4.0 MiB"): FormatByteSize's
// text (a negative count reads as 0 B).
QString SizeText(qint64 bytes);

class PreviewPane : public QWidget {
    Q_OBJECT
public:
    // What the pane shows now.
    enum class State {
        Empty,       // nothing selected, or nothing to show of it
        Loading,     // fetching or decoding
        Image,       // an image, with its pixel and byte size
        Text,        // the first lines of a text
        Folder,      // a listed folder's number of entries
        CannotShow,  // the file cannot be shown (corrupt, hostile, empty)
        TooLarge,    // a projector file over the limit: not fetched
        Missing,     // the projector has no such file any more
        Failed,      // the projector could not be reached or read
    };

    explicit PreviewPane(QWidget* parent = nullptr);
    ~PreviewPane() override;

    // Follows the two trees from now on: the selection of the active one,
    // the projector session (the fetcher lives while it is open) and its
    // slots. Detach ends all of that (the window is going).
    void Attach(CLocalPcView* local, CKestrelView* projector);
    void Detach();

    // Shows `item`; nothing is done when it is what shows already. The trees
    // call this through Attach; tests may call it themselves.
    void Show(const PreviewItem& item);
    const PreviewItem& ShownItem() const { return m_item; }

    // The projector session opened (a fetcher with the settings' limits is
    // made) or ended (the fetcher is told, then goes; its cache with it).
    void OpenProjector(const kestrel::PreviewTarget& target);
    void CloseProjector();
    kestrel::PreviewFetcher* Fetcher() const { return m_fetcher.get(); }
    PreviewDecoder* Decoder() const { return m_decoder; }
    SlotStrip* Slots() const { return m_strip; }

    State CurrentState() const { return m_state; }
    // The line above the preview (what is shown and its sizes, or why
    // nothing is).
    QString Caption() const;
    QImage ShownImage() const { return m_image; }
    QSize ShownPixelSize() const { return m_pixelSize; }
    QString ShownText() const;

signals:
    // The pane shows something new (tests and benchmarks wait for it).
    void StateChanged(preview::PreviewPane::State state);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void BuildWidgets();
    void ScheduleRefresh();
    void Refresh();
    void FollowFocus(QWidget* now);
    void OnChildrenChanged(QTreeWidget* tree, QTreeWidgetItem* parent);
    void ShowProjectorFile();
    void OnFetched(const kestrel::PreviewResult& result);
    void OnDecoded(const DecodeResult& result);
    void StartDecode(const QByteArray& bytes);
    void StartLocalDecode();
    void ShowMessage(State state, const QString& text);
    void ShowImage(const Decoded& image);
    void ShowText(const QString& text);
    void SetState(State state, const QString& caption, const QString& accessible);
    // The file's name, with its byte size where known.
    QString FileCaption() const;
    void RescaleImage();
    QSize ImageBox() const;

    PreviewItem m_item;
    State m_state = State::Empty;
    QPointer<CLocalPcView> m_local;
    QPointer<CKestrelView> m_projector;
    QTreeWidget* m_active = nullptr;  // the tree that last had the focus
    QTimer* m_refreshTimer = nullptr;

    PreviewDecoder* m_decoder = nullptr;
    // Closed first when the pane goes: the fetcher's late deliveries then
    // reach nothing.
    std::shared_ptr<DeliveryRelay> m_relay = std::make_shared<DeliveryRelay>();
    std::unique_ptr<kestrel::PreviewFetcher> m_fetcher;
    std::uint64_t m_generation = 0;  // counts fetchers: late results of a gone one are dropped
    std::uint64_t m_fetchId = 0;     // the selection's fetch under way (0: none)
    quint64 m_decodeId = 0;          // the selection's decode under way (0: none)
    std::shared_ptr<const std::string> m_bytes;  // the shown projector file (re-decoded on resize)
    qint64 m_maxFetchBytes = 16 << 20;           // the fetcher's limit
    qint64 m_shownBytes = -1;                    // the shown file's byte size; -1 unknown

    QImage m_image;      // as decoded (fits the box it was decoded for)
    QSize m_pixelSize;   // the image's own size
    QSize m_decodedBox;  // the box m_image was decoded for

    QLabel* m_caption = nullptr;
    QStackedWidget* m_stack = nullptr;
    QLabel* m_picture = nullptr;
    QPlainTextEdit* m_text = nullptr;
    QLabel* m_message = nullptr;
    SlotStrip* m_strip = nullptr;
    QTimer* m_resizeTimer = nullptr;
};

}  // namespace preview
