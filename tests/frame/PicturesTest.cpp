// The program's pictures: every one is compiled in, renders, and differs from
// the others; the no-drop cursor has its hot spot in the middle.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QSet>

#include "res/Pictures.h"

namespace {
QByteArray Bits(const QIcon& icon, int size) {
    const QImage img =
        icon.pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32);
    return QByteArray(reinterpret_cast<const char*>(img.constBits()), img.sizeInBytes());
}

bool HasOpaquePixels(const QIcon& icon, int size) {
    const QImage img = icon.pixmap(QSize(size, size)).toImage();
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, y)) > 0) return true;
    return false;
}
}  // namespace

TEST(Pictures, TwelveDistinctTreePicturesAndNothingBeyond) {
    QSet<QByteArray> seen;
    for (int i = 0; i < kTreePictureCount; ++i) {
        const QIcon icon = TreePicture(i);
        ASSERT_FALSE(icon.isNull()) << i;
        EXPECT_TRUE(HasOpaquePixels(icon, 16)) << i;
        seen.insert(Bits(icon, 16));
    }
    EXPECT_EQ(seen.size(), kTreePictureCount);
    EXPECT_TRUE(TreePicture(-1).isNull());
    EXPECT_TRUE(TreePicture(kTreePictureCount).isNull());
}

TEST(Pictures, ToolbarPicturesAndProgramIconRender) {
    const ToolbarPictureId ids[] = {
        ToolbarPictureId::Connect, ToolbarPictureId::Disconnect, ToolbarPictureId::CreateFolder,
        ToolbarPictureId::Delete,  ToolbarPictureId::Slot1,      ToolbarPictureId::Slot2,
        ToolbarPictureId::Slot3,   ToolbarPictureId::Slot4,      ToolbarPictureId::About};
    QSet<QByteArray> seen;
    for (ToolbarPictureId id : ids) {
        const QIcon icon = ToolbarPicture(id);
        ASSERT_FALSE(icon.isNull());
        EXPECT_TRUE(HasOpaquePixels(icon, 16));
        seen.insert(Bits(icon, 16));
    }
    EXPECT_EQ(seen.size(), 9);
    EXPECT_TRUE(HasOpaquePixels(ProgramIcon(), 32));
}

TEST(Pictures, SharpAtDoubleDensity) {
    // A 2x rendering is drawn at 32 device pixels, not scaled up from 16.
    const QPixmap pm = RenderPicture(QStringLiteral(":/kestrel/icons/tree/01-folder.svg"), 16, 2.0);
    ASSERT_FALSE(pm.isNull());
    EXPECT_EQ(pm.width(), 32);
    EXPECT_EQ(pm.devicePixelRatio(), 2.0);
    EXPECT_TRUE(RenderPicture(QStringLiteral(":/kestrel/icons/none.svg"), 16).isNull());
}

TEST(Pictures, NoDropCursorIsA32PixelSignWithCentredHotSpot) {
    const QCursor c = NoDropCursor();
    EXPECT_EQ(c.shape(), Qt::BitmapCursor);
    EXPECT_EQ(c.hotSpot(), QPoint(15, 15));
    const QPixmap pm = c.pixmap();
    EXPECT_EQ(pm.deviceIndependentSize().toSize(), QSize(32, 32));
    // The centre lies on the diagonal bar; a point inside the ring off the
    // bar is see-through.
    const QImage img = pm.toImage();
    const qreal r = pm.devicePixelRatio();
    EXPECT_GT(qAlpha(img.pixel(int(15.5 * r), int(15.5 * r))), 200);
    EXPECT_EQ(qAlpha(img.pixel(int(20 * r), int(11 * r))), 0);
}
