#pragma once
// The program's pictures: the twelve tree pictures shared by every tree and
// list, the toolbar pictures, the program icon and the no-drop cursor. All
// are drawn from SVG, so they stay crisp on high-density screens.
#include <QCursor>
#include <QIcon>
#include <QPixmap>

// Registers the compiled-in pictures. The program links them from a static
// library, where they are not registered by themselves; safe to call more
// than once. Everything below calls it, so only code that reads the
// ":/kestrel/..." resources directly needs to.
void InitKestrelResources();

// Picture numbers of tree and list items; an item's picture number is its kind.
enum TreePictureIndex : int {
    kPicDrive = 0,
    kPicFolder = 1,
    kPicDocument = 2,
    kPicProjector = 3,
    kPicComputer = 4,
    kPicFolderOpen = 5,
    kPicBlueSquare = 6,
    kPicSlot1 = 7,  // 7 to 10: a file shown in slot 1 to 4
    kPicSlot2 = 8,
    kPicSlot3 = 9,
    kPicSlot4 = 10,
    kPicSeveralSlots = 11,  // a file in two or more slots
};
constexpr int kTreePictureCount = 12;

// Tree picture `index` (0 to 11); a null icon for any other index.
QIcon TreePicture(int index);

enum class ToolbarPictureId {
    Connect,
    Disconnect,
    CreateFolder,
    Delete,
    Slot1,
    Slot2,
    Slot3,
    Slot4,
    About,
};
QIcon ToolbarPicture(ToolbarPictureId id);

QIcon ProgramIcon();

// Picture 144: a folder with an arrow pointing up (the "one folder up"
// button of the projector file dialog).
QIcon FolderUpPicture();

// 32 x 32 prohibition sign, hot spot at its centre (15, 15): shown where the
// place under the mouse cannot take a drop.
QCursor NoDropCursor();

// Renders a compiled-in SVG at `size` logical pixels and `devicePixelRatio`
// (a null pixmap when the resource is missing). Exposed for tests.
QPixmap RenderPicture(const QString& resourcePath, int size, qreal devicePixelRatio = 1.0);
