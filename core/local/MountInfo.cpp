/*
 * Turns /proc/self/mountinfo into the list of drives. ParseMountInfo splits each line into fields
 * and unescapes them. SelectDrives walks the entries in order and drops hidden and duplicate
 * mounts. For each remaining entry it asks DriveTypeOf, which combines the file system type with a
 * BlockLookup, whether it is a drive. SystemBlockLookup answers that lookup from /sys/dev/block,
 * and ListSystemDrives wires together the real file, the real lookup and a stat-based folder
 * check.
 */
#include "core/local/MountInfo.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kestrel {

namespace {

// File systems that never stand for a drive, whatever the device lookup says.
// (Most have no block device anyway; naming them keeps the rule readable and
// keeps a stray device number from making one a drive.)
bool IsExcludedType(const std::string& type) {
    static const char* const kTypes[] = {
        // pseudo
        "proc", "sysfs", "cgroup", "cgroup2", "devtmpfs", "devpts", "securityfs", "debugfs",
        "tracefs", "pstore", "bpf", "mqueue", "hugetlbfs", "configfs", "fusectl", "binfmt_misc",
        "autofs", "efivarfs", "nsfs", "rpc_pipefs", "selinuxfs", "binder", "nfsd",
        // RAM
        "tmpfs", "ramfs",
        // network
        "nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "9p", "afs", "ceph", "glusterfs",
        "fuse.sshfs", "fuse.rclone", "fuse.s3fs", "fuse.gvfsd-fuse", "fuse.davfs", "davfs",
        // optical and package images
        "iso9660", "squashfs"};
    // The comparison is exact, so a FUSE type not named here goes on to the device lookup.
    return std::find(std::begin(kTypes), std::end(kTypes), type) != std::end(kTypes);
}

bool IsOpticalDevice(const std::string& name) {
    // Kernel names beginning with "sr", such as sr0.
    return name.rfind("sr", 0) == 0;
}

// Only spaces separate fields, since the kernel writes a space inside a field as \040; a run of
// spaces gives no empty field.
std::vector<std::string> SplitSpaces(std::string_view line) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        if (i > start) out.emplace_back(line.substr(start, i - start));
    }
    return out;
}

bool ParseDeviceNumber(const std::string& field, unsigned& major, unsigned& minor) {
    std::size_t colon = field.find(':');
    // Both halves must be non-empty, so ":3" and "8:" are refused.
    if (colon == std::string::npos || colon == 0 || colon + 1 >= field.size()) return false;
    try {
        std::size_t used = 0;
        unsigned long ma = std::stoul(field.substr(0, colon), &used);
        // A partly numeric half such as "8x" stops stoul early and is refused; a half with no
        // digits, or one out of range, throws and lands in the catch.
        if (used != colon) return false;
        unsigned long mi = std::stoul(field.substr(colon + 1), &used);
        if (used != field.size() - colon - 1) return false;
        major = static_cast<unsigned>(ma);
        minor = static_cast<unsigned>(mi);
        return true;
    } catch (...) {
        return false;
    }
}

// Overlay is decided before the exclusion list and zfs before the lookup, so neither depends on a
// device; an empty lookup leaves every remaining type without a drive.
std::optional<DriveType> DriveTypeOf(const MountEntry& m, const BlockLookup& lookup) {
    if (m.fsType == "overlay") {
        if (m.mountPoint == "/") return DriveType::Fixed;
        return std::nullopt;
    }
    if (IsExcludedType(m.fsType)) return std::nullopt;
    if (m.fsType == "zfs") return DriveType::Fixed;
    std::optional<BlockDevice> dev = lookup ? lookup(m) : std::nullopt;
    if (!dev || IsOpticalDevice(dev->name)) return std::nullopt;
    return dev->removable ? DriveType::Removable : DriveType::Fixed;
}

std::string ReadFirstLine(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace

std::string UnescapeMountField(std::string_view field) {
    auto isOctal = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        // This needs a backslash and three octal digits: "\040" gives 32, a space.
        if (field[i] == '\\' && field.size() - i >= 4 && isOctal(field[i + 1]) &&
            isOctal(field[i + 2]) && isOctal(field[i + 3])) {
            int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
            // Zero and values past 255, such as \777 = 511, are copied literally.
            if (value > 0 && value < 256) {
                out.push_back(static_cast<char>(value));
                // Together with the loop's ++, this skips all four characters.
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

std::vector<MountEntry> ParseMountInfo(std::string_view text) {
    std::vector<MountEntry> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        // A last line with no newline ends at the end of the text, and end + 1 then ends the loop.
        if (end == std::string_view::npos) end = text.size();
        std::vector<std::string> f = SplitSpaces(text.substr(pos, end - pos));
        pos = end + 1;
        // id parent major:minor root mount-point options [optional fields…] - type source
        // super-options
        if (f.size() < 9) continue;
        // At least nine fields are needed: six fixed ones, the dash, the type and the source.
        // Optional fields begin at index 6, so the first lone "-" from there is the separator, and
        // the mount point at index 4 cannot be taken for it.
        auto dash = std::find(f.begin() + 6, f.end(), "-");
        if (dash == f.end() || f.end() - dash < 3) continue;
        MountEntry m;
        if (!ParseDeviceNumber(f[2], m.major, m.minor)) continue;
        m.root = UnescapeMountField(f[3]);
        m.mountPoint = UnescapeMountField(f[4]);
        m.fsType = UnescapeMountField(*(dash + 1));
        m.source = UnescapeMountField(*(dash + 2));
        if (m.mountPoint.empty() || m.mountPoint[0] != '/') continue;
        out.push_back(std::move(m));
    }
    return out;
}

std::vector<DriveInfo> SelectDrives(const std::vector<MountEntry>& mounts,
                                    const BlockLookup& lookup, const FolderCheck& isFolder) {
    struct Kept {
        DriveInfo drive;
        std::string key;  // device and root: a bind mount of the same thing has the same key
    };
    std::vector<Kept> kept;
    // The hiding removal runs before each entry is classified, so a later mount that is no drive
    // (tmpfs over /media/usb) still hides an earlier drive there.
    for (const MountEntry& m : mounts) {
        // A later mount on the same point hides what was mounted there.
        kept.erase(std::remove_if(kept.begin(), kept.end(),
                                  [&](const Kept& k) { return k.drive.label == m.mountPoint; }),
                   kept.end());
        std::optional<DriveType> type = DriveTypeOf(m, lookup);
        if (!type || (isFolder && !isFolder(m.mountPoint))) continue;
        // For example "8:1 /dev/sda1 /"; a bind mount of a subfolder has another root and is kept.
        std::string key =
            std::to_string(m.major) + ":" + std::to_string(m.minor) + " " + m.source + " " + m.root;
        bool duplicate =
            std::any_of(kept.begin(), kept.end(), [&](const Kept& k) { return k.key == key; });
        if (duplicate) continue;
        kept.push_back({DriveInfo{m.mountPoint, *type}, std::move(key)});
    }
    std::vector<DriveInfo> out;
    out.reserve(kept.size());
    for (Kept& k : kept) out.push_back(std::move(k.drive));
    return out;
}

std::optional<BlockDevice> SystemBlockLookup(const MountEntry& mount) {
    namespace fs = std::filesystem;
    unsigned major = mount.major;
    unsigned minor = mount.minor;
    std::error_code ec;
    auto sysPath = [](unsigned ma, unsigned mi) {
        return fs::path("/sys/dev/block") / (std::to_string(ma) + ":" + std::to_string(mi));
    };
    // Major 0 is the anonymous device number; a number with no sysfs entry is handled the same
    // way.
    if (major == 0 || !fs::exists(sysPath(major, minor), ec)) {
        // btrfs and fuseblk report an anonymous device number; their source
        // names the real device node.
        struct stat st {};
        if (mount.source.rfind("/dev/", 0) != 0 || ::stat(mount.source.c_str(), &st) != 0 ||
            !S_ISBLK(st.st_mode))
            return std::nullopt;
        major = ::major(st.st_rdev);
        minor = ::minor(st.st_rdev);
    }
    // Resolving the sysfs link reaches the device's own folder, whose name is the kernel name and
    // whose parent, for a partition, is the disk.
    fs::path dev = fs::canonical(sysPath(major, minor), ec);
    if (ec) return std::nullopt;
    BlockDevice out;
    out.name = dev.filename().string();
    // A partition has no "removable" of its own: its disk (the parent folder) has.
    fs::path removable = dev / "removable";
    if (!fs::exists(removable, ec) && fs::exists(dev / "partition", ec))
        removable = dev.parent_path() / "removable";
    // Only an exact "1" means removable; an unreadable file gives "" and so counts as fixed.
    out.removable = ReadFirstLine(removable) == "1";
    return out;
}

std::vector<DriveInfo> ListSystemDrives() {
    std::ifstream in("/proc/self/mountinfo");
    // An unreadable mountinfo gives no drives.
    if (!in) return {};
    std::stringstream text;
    text << in.rdbuf();
    auto isFolder = [](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    };
    return SelectDrives(ParseMountInfo(text.str()), SystemBlockLookup, isFolder);
}

}  // namespace kestrel
