/*
 * Turns SVG pictures into icons, pixmaps and a cursor, most of them read from resources compiled
 * into the program. Tree, toolbar and program icons are rendered at several sizes through
 * RenderPicture, which registers the resources before it reads them. Each icon is cached in a
 * function-local static, so it is drawn once and then returned from the cache. FolderUpPicture
 * renders an SVG kept in this file rather than a resource.
 */
#include "res/Pictures.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QSvgRenderer>
#include <array>

// Q_INIT_RESOURCE must be used outside any namespace.
static void RegisterKestrelQrc() {
    Q_INIT_RESOURCE(kestrel);
}

void InitKestrelResources() {
    // The static's initializer runs the registration once; C++ runs it a single time even when
    // several threads arrive together.
    static const bool once = (RegisterKestrelQrc(), true);
    (void)once;
}

namespace {

// Base names in TreePictureIndex order; index 3 gives "03-projector".
const std::array<const char*, kTreePictureCount> kTreeFiles = {
    "00-drive",       "01-folder", "02-document", "03-projector", "04-computer", "05-folder-open",
    "06-blue-square", "07-slot1",  "08-slot2",    "09-slot3",     "10-slot4",    "11-pages",
};

// Toolbar pictures in the order of ToolbarPictureId.
const std::array<const char*, 9> kToolbarFiles = {
    "connect", "disconnect", "create-folder", "delete", "slot1", "slot2", "slot3", "slot4", "about",
};

// Icons get explicit pixmaps rather than relying on the SVG icon-engine
// plugin being installed; 2x and 3x sizes keep them sharp on dense screens.
QIcon IconFromSvg(const QString& path, std::initializer_list<int> sizes) {
    QIcon icon;
    for (int size : sizes) {
        QPixmap pm = RenderPicture(path, size);
        // A size that fails to render is skipped, so a missing resource yields a null icon.
        if (!pm.isNull()) icon.addPixmap(pm);
    }
    return icon;
}

QString TreePath(int index) {
    // For example, index 1 gives ":/kestrel/icons/tree/01-folder.svg".
    return QStringLiteral(":/kestrel/icons/tree/%1.svg").arg(QLatin1String(kTreeFiles[index]));
}

}  // namespace

QPixmap RenderPicture(const QString& resourcePath, int size, qreal devicePixelRatio) {
    InitKestrelResources();
    QSvgRenderer renderer(resourcePath);
    if (!renderer.isValid()) return {};
    // For example, size 32 at ratio 1.5 gives a 48 x 48 pixmap; setting the ratio below makes it
    // count as 32 logical pixels.
    const int px = qRound(size * devicePixelRatio);
    QPixmap pm(px, px);
    // The pixmap starts out transparent, so everything the SVG leaves empty shows what lies behind
    // the picture.
    pm.fill(Qt::transparent);
    {
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        renderer.render(&p, QRectF(0, 0, px, px));
    }
    pm.setDevicePixelRatio(devicePixelRatio);
    return pm;
}

QIcon TreePicture(int index) {
    // An index out of range returns before touching the cache.
    if (index < 0 || index >= kTreePictureCount) return {};
    static std::array<QIcon, kTreePictureCount> cache;
    // An icon that came out null is drawn again on the next call instead of staying cached.
    if (cache[index].isNull()) cache[index] = IconFromSvg(TreePath(index), {16, 24, 32, 48});
    return cache[index];
}

QIcon ToolbarPicture(ToolbarPictureId id) {
    const auto i = static_cast<std::size_t>(id);
    // An id past the end of the name table gives a null icon.
    if (i >= kToolbarFiles.size()) return {};
    static std::array<QIcon, kToolbarFiles.size()> cache;
    if (cache[i].isNull()) {
        cache[i] = IconFromSvg(
            QStringLiteral(":/kestrel/icons/toolbar/%1.svg").arg(QLatin1String(kToolbarFiles[i])),
            {16, 24, 32, 48});
    }
    return cache[i];
}

QIcon ProgramIcon() {
    static QIcon icon;
    if (icon.isNull())
        icon = IconFromSvg(QStringLiteral(":/kestrel/icons/program.svg"), {16, 32, 48, 64, 128});
    return icon;
}

namespace {
// Drawn here rather than kept as a file: a folder like the tree's, with a
// green arrow rising out of it.
constexpr char kFolderUpSvg[] =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">
  <path d="M0.5 4.5 H5 L6.5 6 H13.5 V14.5 H0.5 Z" fill="#f4c542" stroke="#a87d12" stroke-width="1" stroke-linejoin="round"/>
  <path d="M0.5 7.5 H13.5" stroke="#a87d12" stroke-width="1"/>
  <path d="M11.5 12 V3" stroke="#ffffff" stroke-width="3.2" stroke-linecap="round"/>
  <path d="M8 5.8 L11.5 1.6 L15 5.8" fill="none" stroke="#ffffff" stroke-width="3.2" stroke-linecap="round" stroke-linejoin="round"/>
  <path d="M11.5 12 V3" stroke="#2f9e44" stroke-width="1.6" stroke-linecap="round"/>
  <path d="M8 5.8 L11.5 1.6 L15 5.8" fill="none" stroke="#2f9e44" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round"/>
</svg>)svg";
}  // namespace

QIcon FolderUpPicture() {
    static QIcon icon;
    if (icon.isNull()) {
        // The renderer reads the bytes in this file, so this picture needs no resource
        // registration.
        QSvgRenderer renderer{QByteArray(kFolderUpSvg)};
        for (int size : {16, 24, 32, 48}) {
            QPixmap pm(size, size);
            pm.fill(Qt::transparent);
            QPainter p(&pm);
            p.setRenderHint(QPainter::Antialiasing);
            renderer.render(&p, QRectF(0, 0, size, size));
            // The painter is ended before the pixmap is added to the icon, so the drawing is
            // complete.
            p.end();
            icon.addPixmap(pm);
        }
    }
    return icon;
}

QCursor NoDropCursor() {
    qreal dpr = 1.0;
    // Without a primary screen the ratio stays 1.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) dpr = screen->devicePixelRatio();
    const QPixmap pm = RenderPicture(QStringLiteral(":/kestrel/icons/no-drop.svg"), 32, dpr);
    // If the picture cannot be rendered, the stock forbidden cursor is used.
    if (pm.isNull()) return QCursor(Qt::ForbiddenCursor);
    // Hot spot in logical pixels; Qt scales it with the pixmap's ratio.
    return QCursor(pm, 15, 15);
}
