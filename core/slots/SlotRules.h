#pragma once
// Still-image slots: the projector shows slot N's image from the file
// "/RAM/pVIEWinfoN.txt", which holds the image's projector path. These are
// the rules about slots that need no window and no connection.
#include <array>
#include <string>

namespace kestrel {

inline constexpr int kSlotCount = 4;
// The projector folder that holds the slot files.
inline constexpr const char* kSlotInfoFolder = "/RAM";
using SlotPaths = std::array<std::string, kSlotCount>;

// "/RAM/pVIEWinfoN.txt" for slot 1..4.
std::string SlotInfoRemotePath(int slot);
// "pVIEWinfoN.txt": the file name alone.
std::string SlotInfoFileName(int slot);

// The path a slot file holds: its first line, at most 259 bytes, without
// its line end (LF, CR LF or a CR at the end); a NUL ends the text.
std::string SlotPathFromFileContent(const std::string& content);

// Picture of a file item: 2 in no slot, 6 + N in slot N alone, 11 in two or
// more. The file's path is `folder` when `name` is null, else folder and
// name joined by one "/". Paths compare without regard to case.
int SlotImageIndex(const SlotPaths& slots, const std::string& folder,
                   const std::string* name = nullptr);
// Bits 0..3 for the slots 1..4 whose path equals `path`, ignoring case.
unsigned SlotMask(const SlotPaths& slots, const std::string& path);

// Whether a tree item of picture `image` and projector path `path` may be
// assigned to a slot: not a folder, an image type, shorter than 256
// characters and fewer than 11 "/".
bool IsSlotCandidatePath(const std::string& path, int image);

}  // namespace kestrel
