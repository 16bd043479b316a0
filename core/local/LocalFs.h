#pragma once
// The local file system as the local tree and the transfers see it: one-level
// folder listings filtered by the name rules, the existence probe, path
// joining and the order of tree items.
//
// Symbolic links: a link to a folder is listed as a folder (LocalEntry::isLink
// tells it apart). Whatever walks a folder tree must not descend into one: a
// link can point at its own parent (a loop) or out of the tree that was marked.
#include <string>
#include <vector>

namespace kestrel {

// Picture index of each kind of local tree item; the kind is the picture.
enum LocalImage : int {
    kLocalImageDrive = 0,
    kLocalImageFolder = 1,
    kLocalImageFile = 2,
    kLocalImageComputer = 4,
};

// The extensions the local tree shows, in the order the files are listed.
inline constexpr const char* kLocalExtensions[] = {"jpg", "jpeg", "png", "bmp", "txt"};

struct LocalEntry {
    std::string name;
    bool isLink = false;  // the entry is a symbolic link (to a folder or to a file)
};

struct LocalListing {
    bool opened = false;              // false when the folder could not be read at all
    std::vector<LocalEntry> folders;  // subfolders whose names pass IsShownLocalName
    // Regular files (links to regular files included) whose names pass
    // IsShownLocalName and end in one of kLocalExtensions, matched without
    // regard to case; grouped by extension in the order of kLocalExtensions.
    std::vector<LocalEntry> files;
};

// One level of `folder`; "." and ".." are never part of it. Links to folders
// count as folders; dangling links, devices, pipes and sockets are left out.
LocalListing ListLocalEntries(const std::string& folder);

// Existence code of a local path: 0 missing, 1 present as the kind meant
// (a file when `wantFile`, otherwise a folder), 2 present as the other kind.
// A link answers for what it points at; a dangling link is present, as a file,
// so that nothing is written through it. `path` is taken literally (no
// wildcards). Safe on any thread: it only asks the file system.
int ProbeLocalPath(const std::string& path, bool wantFile);

// Joins tree labels with "/" and collapses every run of separators into one:
// {"/", "a", "b.jpg"} gives "/a/b.jpg", {"/media/x", "DCIM"} "/media/x/DCIM".
std::string JoinLocalPath(const std::vector<std::string>& labels);

// Order of tree items: by picture (folders before files), then by name
// without regard to ASCII case. Negative, zero or positive.
int CompareByImageThenName(int imageA, const std::string& nameA, int imageB,
                           const std::string& nameB);

}  // namespace kestrel
