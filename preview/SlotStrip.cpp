/*
 * Four numbered thumbnails of the projector's still-image slots: each SlotThumb keeps a path, a
 * state and a picture, and paints its number above either the picture or its state's text.
 * SlotStrip owns the four. SetFetcher must come first, because SetPaths does nothing without a
 * fetcher and relay. SetPaths decides per slot whether to fetch anew or take a quiet look at a
 * shown file. Fetch's result comes back through the relay, is checked against the generation and
 * the slot's fetch id, and its bytes go to the decoder on channel `slot`. OnDecoded then checks
 * the decode id and shows the picture or CannotShow.
 */
#include "preview/SlotStrip.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

#include "catalog/UiText.h"
#include "core/catalog/CatalogNumbers.h"

namespace cat = kestrel::catalog;

namespace preview {

namespace {

constexpr int kNumberHeight = 16;  // the row of the slot's number above the picture
constexpr int kMargin = 3;

// The text after the last slash, or the whole path when it has none: "/a/b.jpg" gives "b.jpg", and
// a path ending in a slash gives an empty name.
QString FileName(const QString& path) {
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

}  // namespace

// ------------------------------------------------------------- thumbnail

SlotThumb::SlotThumb(int slot, QWidget* parent) : QAbstractButton(parent), m_slot(slot) {
    setObjectName(QStringLiteral("SlotThumb%1").arg(slot));
    setFocusPolicy(Qt::StrongFocus);
    setText(QString::number(slot));
    // A new thumbnail goes through Set as well, so its accessible name and tooltip are filled
    // before anything is fetched.
    Set(QString(), State::Empty);
}

QSize SlotThumb::sizeHint() const {
    const QSize box = SlotStrip::ThumbBox();
    // The picture box plus a margin on every side and the number row: 112 + 2·3 = 118 wide, 84 +
    // 16 + 2·3 = 106 high.
    return {box.width() + 2 * kMargin, box.height() + kNumberHeight + 2 * kMargin};
}

QString SlotThumb::StateText() const {
    switch (m_state) {
        case State::Empty:
            return CatalogMsg(cat::kSlotEmpty);
        case State::Loading:
            return CatalogMsg(cat::kSlotLoading);
        case State::Missing:
            return CatalogMsg(cat::kSlotFileMissing);
        case State::CannotShow:
            return CatalogMsg(cat::kSlotCannotShow);
        case State::Failed:
            return CatalogMsg(cat::kSlotFailed);
        case State::Image:
            break;
    }
    return QString();
}

void SlotThumb::Set(const QString& path, State state, const QImage& image) {
    m_path = path;
    m_state = state;
    // Any state but Image drops the picture, so paintEvent never shows a stale image beside a
    // state's text.
    m_image = state == State::Image ? image : QImage();
    const QString number = QString::number(m_slot);
    // What shows, said: the file's name, or the state of a slot without one.
    const QString shown = state == State::Image ? FileName(path) : StateText();
    setAccessibleName(CatalogMsg(cat::kSlotThumb, {number, shown}));
    setAccessibleDescription(path);
    setToolTip(path);
    update();
}

void SlotThumb::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // A QRect's right and bottom edges are inclusive, so the border shrinks by one pixel to stay
    // inside the widget.
    const QRect all = rect().adjusted(0, 0, -1, -1);
    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(all);
    const QRect numberRow(kMargin, kMargin, width() - 2 * kMargin, kNumberHeight);
    p.setPen(palette().color(QPalette::WindowText));
    QFont bold = font();
    bold.setBold(true);
    p.setFont(bold);
    p.drawText(numberRow, Qt::AlignLeft | Qt::AlignVCenter, text());
    p.setFont(font());
    const QRect body(kMargin, kMargin + kNumberHeight, width() - 2 * kMargin,
                     height() - 2 * kMargin - kNumberHeight);
    if (m_state == State::Image && !m_image.isNull()) {
        // Only a picture larger than the body is scaled down, keeping its aspect ratio. A smaller
        // one keeps its own size and is centred; the body can differ from ThumbBox when the widget
        // is laid out larger or smaller than its hint.
        const QImage fit =
            m_image.width() > body.width() || m_image.height() > body.height()
                ? m_image.scaled(body.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)
                : m_image;
        QRect at(QPoint(), fit.size());
        at.moveCenter(body.center());
        p.drawImage(at, fit);
    } else {
        p.setPen(palette().color(m_state == State::Empty ? QPalette::PlaceholderText
                                                         : QPalette::WindowText));
        p.drawText(body, Qt::AlignCenter | Qt::TextWordWrap, StateText());
    }
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = rect().adjusted(1, 1, -1, -1);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &p, this);
    }
}

void SlotThumb::keyPressEvent(QKeyEvent* event) {
    // Enter activates as Space does.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        event->modifiers() == Qt::NoModifier) {
        event->accept();
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

// ----------------------------------------------------------------- strip

QSize SlotStrip::ThumbBox() {
    return {112, 84};
}

SlotStrip::SlotStrip(PreviewDecoder* decoder, QWidget* parent)
    : QWidget(parent), m_decoder(decoder) {
    setObjectName(QStringLiteral("SlotStrip"));
    setAccessibleName(CatalogMsg(cat::kSlotStrip));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    for (int i = 0; i < 4; ++i) {
        auto* thumb = new SlotThumb(i + 1, this);
        m_thumbs[static_cast<std::size_t>(i)] = thumb;
        layout->addWidget(thumb, 0, Qt::AlignTop);
        connect(thumb, &QAbstractButton::clicked, this, [this, thumb] {
            // A click on a free slot emits nothing, so Activated's path is never empty.
            if (!thumb->Path().isEmpty()) emit Activated(thumb->Slot(), thumb->Path());
        });
    }
    // Done arrives for every decode this decoder runs. OnDecoded keeps only channels 1 to 4 and
    // the ids the slots wait for.
    connect(m_decoder, &PreviewDecoder::Done, this, &SlotStrip::OnDecoded);
}

SlotThumb* SlotStrip::Thumb(int slot) const {
    // A slot outside 1 to 4 gives null.
    return slot >= 1 && slot <= 4 ? m_thumbs[static_cast<std::size_t>(slot - 1)] : nullptr;
}

void SlotStrip::SetFetcher(kestrel::PreviewFetcher* fetcher, std::uint64_t generation,
                           std::shared_ptr<DeliveryRelay> relay) {
    m_fetcher = fetcher;
    m_generation = generation;
    m_relay = std::move(relay);
    for (int slot = 1; slot <= 4; ++slot) {
        // Zeroing the ids makes any result still under way for the previous fetcher fail the id
        // checks in OnFetched and OnDecoded. With a null fetcher every slot stays empty until one
        // is set.
        m_fetchIds[static_cast<std::size_t>(slot - 1)] = 0;
        m_decodeIds[static_cast<std::size_t>(slot - 1)] = 0;
        m_shownKeys[static_cast<std::size_t>(slot - 1)] = kestrel::PreviewKey();
        m_decoder->Forget(slot);
        Thumb(slot)->Set(QString(), SlotThumb::State::Empty);
        emit ThumbChanged(slot);
    }
}

void SlotStrip::SetPaths(const std::array<std::string, 4>& paths) {
    if (!m_fetcher || !m_relay) return;
    for (int slot = 1; slot <= 4; ++slot) {
        SlotThumb* thumb = Thumb(slot);
        const QString path = QString::fromStdString(paths[static_cast<std::size_t>(slot - 1)]);
        const SlotThumb::State state = thumb->ThumbState();
        // A slot that is Missing or Failed is fetched again even under the same path. A Loading
        // slot with the same path is neither fetched again nor looked at, so it keeps waiting for
        // the fetch under way.
        const bool again = state == SlotThumb::State::Missing || state == SlotThumb::State::Failed;
        const auto i = static_cast<std::size_t>(slot - 1);
        if (path == thumb->Path() && !again) {
            // Shown (or could not be shown) and nothing under way for it: a
            // quiet look at the file, the picture stays meanwhile. Without a
            // size and time from the projector nothing would tell a changed
            // file, and the look would fetch it whole every time.
            const kestrel::PreviewKey& shown = m_shownKeys[i];
            const bool settled =
                state == SlotThumb::State::Image || state == SlotThumb::State::CannotShow;
            if (settled && !path.isEmpty() && m_fetchIds[i] == 0 && m_decodeIds[i] == 0 &&
                shown.size >= 0 && !shown.modified.empty())
                Fetch(slot);
            continue;
        }
        // A changed path clears the shown key and the awaited decode, so a decode of the old file
        // is dropped when it returns. Fetch below overwrites the fetch id, so the old fetch's
        // result is dropped too.
        thumb->Set(path, path.isEmpty() ? SlotThumb::State::Empty : SlotThumb::State::Loading);
        m_shownKeys[i] = kestrel::PreviewKey();
        m_decodeIds[i] = 0;
        m_decoder->Forget(slot);
        if (path.isEmpty()) {
            // A slot now free waits for nothing: a fetch still under way for its old path is
            // ignored on arrival.
            m_fetchIds[i] = 0;
            emit ThumbChanged(slot);
            continue;
        }
        Fetch(slot);
    }
}

void SlotStrip::Fetch(int slot) {
    kestrel::PreviewKey key;
    key.path = Thumb(slot)->Path().toStdString();
    // Size and time unknown: the fetcher asks the projector for them first.
    const std::uint64_t generation = m_generation;
    m_fetchIds[static_cast<std::size_t>(slot - 1)] = m_fetcher->Fetch(
        key, kestrel::PreviewFetcher::Kind::Background,
        [this, relay = m_relay, slot, generation](const kestrel::PreviewResult& result) {
            relay->Post(this, [this, slot, generation, result] {
                if (generation == m_generation) OnFetched(slot, result);
            });
        });
}

void SlotStrip::OnFetched(int slot, const kestrel::PreviewResult& result) {
    const auto i = static_cast<std::size_t>(slot - 1);
    // Id 0, or a fetch this slot no longer waits for (its path changed meanwhile), changes
    // nothing.
    if (result.id == 0 || result.id != m_fetchIds[i]) return;
    m_fetchIds[i] = 0;
    switch (result.status) {
        case kestrel::PreviewStatus::Fetched:
        case kestrel::PreviewStatus::FromCache: {
            if (!result.bytes) return Set(slot, SlotThumb::State::Failed);
            // The file shown already: nothing to decode again.
            const SlotThumb::State state = Thumb(slot)->ThumbState();
            // A quiet look that finds the same path, size and time as the shown file leaves the
            // picture as it is. A different size or time is decoded anew.
            if ((state == SlotThumb::State::Image || state == SlotThumb::State::CannotShow) &&
                result.key == m_shownKeys[i])
                return;
            // The key moves to m_shownKeys only when the decode returns, so m_shownKeys always
            // names the file behind what the thumbnail shows.
            m_decodingKeys[i] = result.key;
            DecodeRequest request;
            request.channel = slot;
            request.bytes =
                QByteArray(result.bytes->data(), static_cast<qsizetype>(result.bytes->size()));
            request.box = ThumbBox();
            m_decodeIds[i] = m_decoder->Decode(request);
            return;
        }
        case kestrel::PreviewStatus::Missing:
            return Set(slot, SlotThumb::State::Missing);
        case kestrel::PreviewStatus::TooLarge:
            return Set(slot, SlotThumb::State::CannotShow);
        case kestrel::PreviewStatus::Cancelled:
            // Only Disconnect cancels a background request, and a strip
            // without its fetcher shows nothing anyway.
            return;
        case kestrel::PreviewStatus::Failed:
            return Set(slot, SlotThumb::State::Failed);
    }
}

void SlotStrip::OnDecoded(const DecodeResult& result) {
    // Channels outside 1 to 4 are other decodes of the same decoder.
    if (result.channel < 1 || result.channel > 4) return;
    const auto i = static_cast<std::size_t>(result.channel - 1);
    if (result.id == 0 || result.id != m_decodeIds[i]) return;
    m_decodeIds[i] = 0;
    // The key is kept even when the decode fails. A later quiet look at the unchanged file then
    // returns early in OnFetched instead of decoding it again.
    m_shownKeys[i] = m_decodingKeys[i];
    if (result.ok && result.image.ok && !result.image.image.isNull())
        Set(result.channel, SlotThumb::State::Image, result.image.image);
    else
        Set(result.channel, SlotThumb::State::CannotShow);
}

void SlotStrip::Set(int slot, SlotThumb::State state, const QImage& image) {
    SlotThumb* thumb = Thumb(slot);
    // The path stays; only the state and picture change, and listeners are told.
    thumb->Set(thumb->Path(), state, image);
    emit ThumbChanged(slot);
}

}  // namespace preview
