#pragma once
// This computer's "drives": the mounted file systems that stand for a local
// disk (fixed) or for removable media (USB stick, SD card), in the order the
// kernel lists the mounts. A drive's label is its mount point.
//
// What is left out, and why:
//  - pseudo file systems (proc, sysfs, cgroup, devtmpfs, devpts, …) and RAM
//    file systems (tmpfs, ramfs): no block device behind them;
//  - network file systems (nfs, cifs, smb3, 9p, sshfs and other FUSE
//    network mounts): no block device behind them either;
//  - optical media: any file system on an sr* device, and iso9660 anywhere
//    (a mounted disc image is a disc);
//  - squashfs: read-only package images (snaps), not user storage;
//  - overlay, except at "/": overlay mounts elsewhere are container layers of
//    this machine, but an overlay root is the machine's own disk (a container,
//    a live system);
//  - a mount hidden by a later mount on the same mount point;
//  - a second mount of the same device and root (bind mounts): the first one
//    stands for it.
// A ZFS dataset counts as a fixed drive: pools have no single device node
// but are local disks all the same.
// When nothing qualifies (for instance a diskless machine with an NFS root),
// there are no drives and the tree shows this computer with no children.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel {

// One line of /proc/self/mountinfo, escapes (\040 and the like) undone.
struct MountEntry {
    unsigned major = 0;
    unsigned minor = 0;
    std::string root;        // the folder of the file system that is mounted ("/" for all of it)
    std::string mountPoint;  // where it is mounted
    std::string fsType;      // "ext4", "fuse.sshfs", …
    std::string source;      // "/dev/sda1", "server:/export", "tmpfs", …
};

// Parses mountinfo text; lines that do not have the mountinfo shape are skipped.
std::vector<MountEntry> ParseMountInfo(std::string_view text);

// Undoes the octal escapes the kernel writes into mountinfo fields.
std::string UnescapeMountField(std::string_view field);

enum class DriveType { Fixed, Removable };

struct DriveInfo {
    std::string label;  // the mount point
    DriveType type = DriveType::Fixed;
    bool operator==(const DriveInfo& o) const { return label == o.label && type == o.type; }
};

// The block device behind a mount, as the system describes it.
struct BlockDevice {
    std::string name;        // kernel name of the disk or partition: "sda1", "sr0", "mmcblk0p1"
    bool removable = false;  // the disk holding it has removable media
};

// Finds the block device behind a mount entry; nothing when the mount has
// none (pseudo, network, RAM file systems).
using BlockLookup = std::function<std::optional<BlockDevice>(const MountEntry&)>;

// Says whether a mount point is a folder (containers bind single files such
// as /etc/hosts from the host's disk; those are no drives).
using FolderCheck = std::function<bool(const std::string&)>;

// The drives among `mounts`, in their order. Pure: everything it learns about
// devices and mount points comes from `lookup` and `isFolder` (an empty
// `isFolder` takes every mount point for a folder).
std::vector<DriveInfo> SelectDrives(const std::vector<MountEntry>& mounts,
                                    const BlockLookup& lookup, const FolderCheck& isFolder = {});

// The block device of a mount on this system, found through /sys/dev/block
// (by the mount's device number, or by the device node named as its source
// for file systems such as btrfs and fuseblk that report an anonymous one).
std::optional<BlockDevice> SystemBlockLookup(const MountEntry& mount);

// This computer's drives now: /proc/self/mountinfo through SelectDrives with
// SystemBlockLookup and a stat of each mount point.
std::vector<DriveInfo> ListSystemDrives();

}  // namespace kestrel
