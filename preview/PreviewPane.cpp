// PreviewPane: the widgets, and the steps from a selected item to what
// shows (a fetch, a decode, a message). Following the trees is in
// PreviewFollow.cpp.
#include "preview/PreviewPane.h"

#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "app/AppSettings.h"
#include "catalog/UiText.h"
#include "core/catalog/CatalogNumbers.h"
#include "core/text/ByteSize.h"
#include "preview/SlotStrip.h"

namespace cat = kestrel::catalog;

namespace preview {

namespace {

// A box smaller than this (the pane not laid out yet, or hidden) decodes
// for a usual pane size instead.
constexpr int kSmallestBox = 32;
// The default box is 640 by 480 pixels.
const QSize kDefaultBox(640, 480);
// A resize that makes the pane larger than the decoded image decodes it
// again once the size has settled for this long.
constexpr int kRedecodeDelayMs = 150;

// Returns the text after the last slash. With no slash, or a trailing one, it returns the whole
// path: "a/b.jpg" gives "b.jpg", while "a/" stays "a/".
QString FileName(const QString& path) {
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 || slash + 1 >= path.size() ? path : path.mid(slash + 1);
}

// Fetchers end on threads of their own: ending one joins its worker, which
// may still be closing its connection to a projector slow to answer, and
// the GUI thread never waits for that. The threads are joined as they are
// found done, and all at exit.
class Reaper {
public:
    // At exit this waits for every fetcher still ending, not only those already done.
    ~Reaper() {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (Ending& e : m_endings) e.thread.join();
    }
    // Threads found done are joined and removed first, so the list only holds endings still under
    // way. The new thread owns the fetcher, and destroying it there is where any wait happens.
    // done is set only after that wait.
    void Retire(std::unique_ptr<kestrel::PreviewFetcher> fetcher) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_endings.begin(); it != m_endings.end();) {
            if (*it->done) {
                it->thread.join();
                it = m_endings.erase(it);
            } else {
                ++it;
            }
        }
        // The flag is shared between the thread and its list entry, so it lives as long as either
        // of them.
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::thread thread([f = std::move(fetcher), done]() mutable {
            f.reset();
            *done = true;
        });
        m_endings.push_back({std::move(thread), done});
    }

private:
    struct Ending {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex m_mutex;
    std::vector<Ending> m_endings;
};

// This is a function-local static. It is built at the first Retire and destroyed at program exit,
// where its destructor joins what is left.
void Retire(std::unique_ptr<kestrel::PreviewFetcher> fetcher) {
    static Reaper reaper;
    reaper.Retire(std::move(fetcher));
}

}  // namespace

// A negative size, such as an unknown -1, is shown as zero bytes.
QString SizeText(qint64 bytes) {
    return QString::fromStdString(kestrel::FormatByteSize(bytes < 0 ? 0 : std::uint64_t(bytes)));
}

// The suffix is the part after the last dot, lowercased. "PHOTO.JPG" gives Image, "notes.TXT"
// gives Text, and "a.tar.gz" (suffix "gz") gives Nothing.
PreviewItem::Kind KindOfName(const QString& name) {
    const QString suffix = QFileInfo(name).suffix().toLower();
    if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg") ||
        suffix == QLatin1String("png") || suffix == QLatin1String("bmp"))
        return PreviewItem::Kind::Image;
    if (suffix == QLatin1String("txt")) return PreviewItem::Kind::Text;
    return PreviewItem::Kind::Nothing;
}

// Two timers are set up. The zero-interval refresh timer merges requests. The 150 ms resize timer
// restarts on each resize and fires only once the size has stayed put.
PreviewPane::PreviewPane(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("PreviewPane"));
    m_decoder = new PreviewDecoder(this);
    connect(m_decoder, &PreviewDecoder::Done, this, &PreviewPane::OnDecoded);
    m_refreshTimer = new QTimer(this);
    m_refreshTimer->setSingleShot(true);
    m_refreshTimer->setInterval(0);
    connect(m_refreshTimer, &QTimer::timeout, this, &PreviewPane::Refresh);
    m_resizeTimer = new QTimer(this);
    m_resizeTimer->setSingleShot(true);
    m_resizeTimer->setInterval(kRedecodeDelayMs);
    connect(m_resizeTimer, &QTimer::timeout, this, [this] {
        // The shown image stays until the sharper one arrives.
        if (m_state != State::Image) return;
        // A local file is read and decoded again from disk. A projector file reuses the bytes kept
        // from its fetch. Without those bytes, nothing is decoded.
        if (m_item.side == PreviewItem::Side::Local)
            StartLocalDecode();
        else if (m_bytes)
            StartDecode(QByteArray(m_bytes->data(), static_cast<qsizetype>(m_bytes->size())));
    });
    BuildWidgets();
    SetState(State::Empty, QString(), QString());
}

PreviewPane::~PreviewPane() {
    // Nothing is told any more: whoever listened may be gone before it.
    blockSignals(true);
    if (m_strip) m_strip->blockSignals(true);
    m_relay->Close();
    Detach();
}

void PreviewPane::BuildWidgets() {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    auto* column = new QVBoxLayout;
    m_caption = new QLabel(this);
    m_caption->setObjectName(QStringLiteral("PreviewCaption"));
    m_caption->setTextFormat(Qt::PlainText);
    m_caption->setWordWrap(true);
    column->addWidget(m_caption);

    m_stack = new QStackedWidget(this);
    m_message = new QLabel(m_stack);
    m_message->setObjectName(QStringLiteral("PreviewMessage"));
    m_message->setTextFormat(Qt::PlainText);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_picture = new QLabel(m_stack);
    m_picture->setObjectName(QStringLiteral("PreviewPicture"));
    m_picture->setAlignment(Qt::AlignCenter);
    // The picture never makes the pane larger: it is scaled to the room.
    m_picture->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    m_picture->setMinimumSize(1, 1);
    m_text = new QPlainTextEdit(m_stack);
    m_text->setObjectName(QStringLiteral("PreviewText"));
    m_text->setReadOnly(true);
    m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Named for what they show once they show it; until then for the pane.
    for (QWidget* w : {static_cast<QWidget*>(m_picture), static_cast<QWidget*>(m_text)})
        w->setAccessibleName(CatalogMsg(cat::kPreviewTitle));
    m_stack->addWidget(m_message);
    m_stack->addWidget(m_picture);
    m_stack->addWidget(m_text);
    column->addWidget(m_stack, 1);
    layout->addLayout(column, 1);

    // The strip shares the pane's decoder. The pane's own requests all use channel 0, so OnDecoded
    // can tell them apart from the strip's.
    m_strip = new SlotStrip(m_decoder, this);
    layout->addWidget(m_strip, 0);
    // Tab goes from the text of a preview to the slots.
    setTabOrder(m_text, m_strip);
}

// ------------------------------------------------------------- projector

void PreviewPane::OpenProjector(const kestrel::PreviewTarget& target) {
    // There is only ever one fetcher. A setting below zero for the cache means no cache. A new
    // generation makes fetch results posted for any earlier fetcher fail the check in
    // ShowProjectorFile.
    CloseProjector();
    kestrel::PreviewLimits limits;
    limits.maxFetchBytes = settings::kPreviewMaxFetchBytes.Get();
    const qint64 cache = settings::kPreviewCacheBytes.Get();
    limits.cacheBytes = cache < 0 ? 0 : static_cast<std::size_t>(cache);
    m_fetcher = std::make_unique<kestrel::PreviewFetcher>(target, limits);
    m_maxFetchBytes = limits.maxFetchBytes;
    ++m_generation;
    m_strip->SetFetcher(m_fetcher.get(), m_generation, m_relay);
}

// The strip lets go of the fetcher before it is disconnected and moved away, so m_fetcher is null
// afterwards. The generation bump drops results the relay may still bring. A projector item on
// show is cleared, while a local item stays as it is.
void PreviewPane::CloseProjector() {
    if (!m_fetcher) return;
    m_strip->SetFetcher(nullptr, 0, nullptr);
    // The cache goes with the session; what is under way is cancelled (its
    // flag, never a wait), and nothing it delivers later is used.
    m_fetcher->Disconnect();
    Retire(std::move(m_fetcher));
    ++m_generation;
    m_fetchId = 0;
    if (m_item.side == PreviewItem::Side::Projector) {
        m_item = PreviewItem();
        m_bytes.reset();
        m_decodeId = 0;
        m_decoder->Forget(0);
        SetState(State::Empty, QString(), QString());
    }
}

// ------------------------------------------------------------------ show

void PreviewPane::Show(const PreviewItem& item) {
    // Equal items keep what is shown and anything under way. This is what lets repeated refreshes
    // be cheap.
    if (item == m_item) return;
    m_item = item;
    // What was under way for the item before goes.
    m_bytes.reset();
    m_image = QImage();
    m_pixelSize = QSize();
    // The listing size is used first. A local file then takes its size on disk, and a fetched file
    // the number of bytes received.
    m_shownBytes = item.size;
    m_decodeId = 0;
    m_decoder->Forget(0);
    m_resizeTimer->stop();
    const bool fetches =
        item.side == PreviewItem::Side::Projector &&
        (item.kind == PreviewItem::Kind::Image || item.kind == PreviewItem::Kind::Text);
    // An old fetch is cancelled only when the new item will not fetch. Otherwise the new Fetch
    // gives a new id, and OnFetched ignores the old result.
    if (m_fetchId && !fetches) {
        if (m_fetcher) m_fetcher->CancelSelection();
        m_fetchId = 0;
    }
    switch (item.kind) {
        case PreviewItem::Kind::Nothing:
            SetState(State::Empty, QString(), QString());
            return;
        case PreviewItem::Kind::Folder:
            // A folder not yet listed shows nothing, rather than a wrong count of zero.
            if (item.entries < 0) {
                SetState(State::Empty, QString(), QString());
                return;
            }
            ShowMessage(State::Folder, CatalogMsg(cat::kPreviewFolder,
                                                  {item.path, QString::number(item.entries)}));
            return;
        case PreviewItem::Kind::Image:
        case PreviewItem::Kind::Text:
            break;
    }
    if (item.side == PreviewItem::Side::Local) {
        m_shownBytes = QFileInfo(item.path).size();
        ShowMessage(State::Loading, CatalogMsg(cat::kPreviewLoading, {item.path}));
        StartLocalDecode();
        return;
    }
    ShowProjectorFile();
}

void PreviewPane::ShowProjectorFile() {
    if (!m_fetcher) {
        SetState(State::Empty, QString(), QString());
        return;
    }
    // When the listing size is over the limit, the selection fetch under way is cancelled and
    // nothing is asked for. A size of -1 never passes a limit of zero or more, so the fetcher's
    // own TooLarge answer covers unknown sizes.
    if (m_item.size > m_maxFetchBytes) {
        // Known too large from the listing: nothing is asked for.
        m_fetcher->CancelSelection();
        m_fetchId = 0;
        ShowMessage(State::TooLarge,
                    CatalogMsg(cat::kPreviewTooLarge,
                               {m_item.path, SizeText(m_item.size), SizeText(m_maxFetchBytes)}));
        return;
    }
    kestrel::PreviewKey key;
    key.path = m_item.path.toStdString();
    key.size = m_item.size;
    key.modified = m_item.modified.toStdString();
    // The generation is captured now and compared on the GUI thread. A result from a fetcher
    // closed in the meantime is then dropped, even if it carries a matching id.
    const std::uint64_t generation = m_generation;
    // Delivered on the fetcher's thread: handed to this one, where only the
    // latest request of the fetcher still there is used.
    m_fetchId =
        m_fetcher->Fetch(key, kestrel::PreviewFetcher::Kind::Selection,
                         [this, relay = m_relay, generation](const kestrel::PreviewResult& result) {
                             relay->Post(this, [this, generation, result] {
                                 if (generation == m_generation) OnFetched(result);
                             });
                         });
    ShowMessage(State::Loading, CatalogMsg(cat::kPreviewLoading, {m_item.path}));
}

void PreviewPane::OnFetched(const kestrel::PreviewResult& result) {
    // Id 0 never matches, because m_fetchId is 0 when nothing is awaited. Any result for an
    // earlier selection fails the second test.
    if (result.id == 0 || result.id != m_fetchId) return;
    m_fetchId = 0;
    switch (result.status) {
        case kestrel::PreviewStatus::Fetched:
        case kestrel::PreviewStatus::FromCache:
            // A success that arrives without bytes falls through to the Failed message below.
            if (!result.bytes) break;
            m_bytes = result.bytes;
            m_shownBytes = static_cast<qint64>(m_bytes->size());
            StartDecode(QByteArray(m_bytes->data(), static_cast<qsizetype>(m_bytes->size())));
            return;
        case kestrel::PreviewStatus::TooLarge:
            ShowMessage(State::TooLarge,
                        CatalogMsg(cat::kPreviewTooLarge, {m_item.path, SizeText(result.key.size),
                                                           SizeText(m_maxFetchBytes)}));
            return;
        case kestrel::PreviewStatus::Missing:
            ShowMessage(State::Missing, CatalogMsg(cat::kPreviewMissing, {m_item.path}));
            return;
        // A cancel comes from this pane itself, which has already moved on to something else, so
        // it shows nothing.
        case kestrel::PreviewStatus::Cancelled:
            return;
        case kestrel::PreviewStatus::Failed:
            break;
    }
    // The fetcher's message is preferred. When it is empty, the FTP error code is put into words.
    QString why = QString::fromStdString(result.message);
    if (why.isEmpty()) why = QString::fromStdString(kestrel::FtpErrorText(result.error));
    ShowMessage(State::Failed, CatalogMsg(cat::kPreviewFailed, {m_item.path, why}));
}

// A stack smaller than 32 pixels either way gets 640x480. For example, 20x300 while not laid out
// still decodes a useful size.
QSize PreviewPane::ImageBox() const {
    const QSize box = m_stack->contentsRect().size();
    if (box.width() < kSmallestBox || box.height() < kSmallestBox) return kDefaultBox;
    return box;
}

void PreviewPane::StartDecode(const QByteArray& bytes) {
    DecodeRequest request;
    request.channel = 0;
    request.bytes = bytes;
    request.box = ImageBox();
    request.text = m_item.kind == PreviewItem::Kind::Text;
    // The box decoded for is kept, so resizeEvent can tell when the pane has outgrown it.
    m_decodedBox = request.box;
    m_decodeId = m_decoder->Decode(request);
}

void PreviewPane::StartLocalDecode() {
    DecodeRequest request;
    request.channel = 0;
    request.file = m_item.path;
    request.box = ImageBox();
    request.text = m_item.kind == PreviewItem::Kind::Text;
    m_decodedBox = request.box;
    m_decodeId = m_decoder->Decode(request);
}

void PreviewPane::OnDecoded(const DecodeResult& result) {
    // Done also carries the strip's thumbnail results, on other channels, so those are ignored
    // here. A result for a request since replaced fails the id test.
    if (result.channel != 0 || result.id == 0 || result.id != m_decodeId) return;
    m_decodeId = 0;
    if (m_item.kind == PreviewItem::Kind::Text) {
        // For text, ok false means the file could not be read; an image also needs a non-null
        // decoded picture.
        if (result.ok)
            ShowText(result.text);
        else
            ShowMessage(State::CannotShow, CatalogMsg(cat::kPreviewCannotShow, {m_item.path}));
        return;
    }
    if (result.ok && result.image.ok && !result.image.image.isNull())
        ShowImage(result.image);
    else
        ShowMessage(State::CannotShow, CatalogMsg(cat::kPreviewCannotShow, {m_item.path}));
}

// --------------------------------------------------------------- widgets

QString PreviewPane::Caption() const {
    return m_caption->text();
}

QString PreviewPane::ShownText() const {
    return m_state == State::Text ? m_text->toPlainText() : QString();
}

// When the size is unknown (negative), the caption is just the file name.
QString PreviewPane::FileCaption() const {
    const QString name = FileName(m_item.path);
    if (m_shownBytes < 0) return name;
    return CatalogMsg(cat::kPreviewFileCaption, {name, SizeText(m_shownBytes)});
}

void PreviewPane::ShowMessage(State state, const QString& text) {
    // The image is dropped, so a later resize has nothing to rescale.
    m_image = QImage();
    m_picture->clear();
    m_message->setText(text);
    m_message->setAccessibleName(text);
    SetState(state, FileCaption(), text);
}

void PreviewPane::ShowImage(const Decoded& image) {
    m_image = image.image;
    m_pixelSize = image.pixelSize;
    RescaleImage();
    // The caption and accessible name give the image's own pixel size, not the size shown.
    const QString w = QString::number(m_pixelSize.width());
    const QString h = QString::number(m_pixelSize.height());
    const QString said = CatalogMsg(cat::kPreviewOfImage, {m_item.path, w, h});
    m_picture->setAccessibleName(said);
    const QString caption = m_shownBytes < 0
                                ? FileName(m_item.path)
                                : CatalogMsg(cat::kPreviewImageCaption,
                                             {FileName(m_item.path), w, h, SizeText(m_shownBytes)});
    SetState(State::Image, caption, said);
}

void PreviewPane::ShowText(const QString& text) {
    m_text->setPlainText(text);
    const QString said = CatalogMsg(cat::kPreviewOf, {m_item.path});
    m_text->setAccessibleName(said);
    SetState(State::Text, FileCaption(), said);
}

// The caption label is hidden when the caption is empty. The text view is emptied in every state
// but Text, so a large text does not stay in memory. An empty accessible text falls back to the
// pane's title.
void PreviewPane::SetState(State state, const QString& caption, const QString& accessible) {
    m_state = state;
    m_caption->setText(caption);
    m_caption->setAccessibleName(caption);
    m_caption->setVisible(!caption.isEmpty());
    if (state == State::Image)
        m_stack->setCurrentWidget(m_picture);
    else if (state == State::Text)
        m_stack->setCurrentWidget(m_text);
    else
        m_stack->setCurrentWidget(m_message);
    if (state == State::Empty) {
        m_message->clear();
        m_message->setAccessibleName(QString());
    }
    if (state != State::Text) m_text->clear();
    setAccessibleName(accessible.isEmpty() ? CatalogMsg(cat::kPreviewTitle) : accessible);
    emit StateChanged(state);
}

// An image of 1280x960 in a room of 640x400 shows at about 533x400. A smaller image is shown at
// its decoded size, centred.
void PreviewPane::RescaleImage() {
    if (m_image.isNull()) return;
    const QSize room = m_picture->contentsRect().size();
    QImage shown = m_image;
    // Scaled down to the room, never up beyond what was decoded.
    if (room.width() >= 1 && room.height() >= 1 &&
        (m_image.width() > room.width() || m_image.height() > room.height()))
        shown = m_image.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    m_picture->setPixmap(QPixmap::fromImage(shown));
}

// Each resize rescales the image at once from the decoded image.
void PreviewPane::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (m_state != State::Image) return;
    RescaleImage();
    // More room than the image was decoded for, and the image has more
    // pixels to give: a sharper one is decoded once the size settles.
    const QSize box = ImageBox();
    // Example: a 4000x3000 photo decoded for a 640x480 box comes out at 640x480. Growing the pane
    // to 800x600 sets both flags, so a sharper decode starts 150 ms after the last resize. A
    // 500x400 image decoded at full size gives reduced false, so it is never decoded again.
    const bool larger = box.width() > m_decodedBox.width() || box.height() > m_decodedBox.height();
    const bool reduced = m_image.width() < m_pixelSize.width();
    if (larger && reduced) m_resizeTimer->start();
}

}  // namespace preview
