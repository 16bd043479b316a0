// The local file-system core: drives from mountinfo, one-level listings,
// the existence probe, paths and item order.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "core/local/LocalFs.h"
#include "core/local/MountInfo.h"

using namespace kestrel;
namespace fs = std::filesystem;

namespace {

// Block devices of the machines the tables come from, by device node.
BlockLookup FakeDevices(std::map<std::string, BlockDevice> devices) {
    // Resolves by the entry's source field. A source not in the map, such as a virtual or network
    // file system, gives nullopt.
    return [devices](const MountEntry& m) -> std::optional<BlockDevice> {
        auto it = devices.find(m.source);
        if (it == devices.end()) return std::nullopt;
        return it->second;
    };
}

// One mount table with the block devices the fake lookup knows, and the drives expected from it in
// order.
struct MountCase {
    const char* where;
    const char* text;
    std::map<std::string, BlockDevice> devices;
    std::set<std::string> files;  // mount points that are single files
    std::vector<DriveInfo> expected;
};

// Short aliases keep the expected lists in the table readable.
const DriveType F = DriveType::Fixed;
const DriveType R = DriveType::Removable;

// Drives keep table order, with escapes in mount points undone and the type taken from the
// lookup's flag. Most come from entries the lookup resolves, but many resolved ones are left out:
// loop devices, the optical drives sr0 and sr1, a second mount of an already listed device and
// root (/srv/homes after /home, the distro bind), the file binds, and /mnt/x, covered by a later
// mount on the same point. The container's overlay root is still listed as /, while an NFS root
// gives no drive at all.
const MountCase kMountCases[] = {
    {"desktop with a USB stick, an SD card, a DVD and a disc image",
     "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw,errors=remount-ro\n"
     "23 22 0:21 / /sys rw,nosuid,nodev,noexec,relatime shared:7 - sysfs sysfs rw\n"
     "24 22 0:22 / /proc rw,nosuid,nodev,noexec,relatime shared:12 - proc proc rw\n"
     "25 22 0:5 / /dev rw,nosuid,relatime shared:2 - devtmpfs udev "
     "rw,size=8118804k,nr_inodes=2029701,mode=755,inode64\n"
     "26 25 0:23 / /dev/pts rw,nosuid,noexec,relatime shared:3 - devpts devpts "
     "rw,gid=5,mode=620,ptmxmode=000\n"
     "27 22 0:24 / /run rw,nosuid,nodev,noexec,relatime shared:5 - tmpfs tmpfs "
     "rw,size=1631388k,mode=755,inode64\n"
     "30 23 0:27 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:9 - cgroup2 cgroup2 "
     "rw,nsdelegate,memory_recursiveprot\n"
     "45 22 7:0 / /snap/core20/2015 ro,nodev,relatime shared:26 - squashfs /dev/loop0 "
     "ro,errors=continue\n"
     "50 22 8:1 / /boot/efi rw,relatime shared:30 - vfat /dev/sda1 "
     "rw,fmask=0077,dmask=0077,codepage=437,iocharset=iso8859-1,shortname=mixed\n"
     "52 22 8:3 / /home rw,relatime shared:32 - ext4 /dev/sda3 rw\n"
     "600 27 0:55 / /run/user/1000 rw,nosuid,nodev,relatime shared:501 - tmpfs tmpfs "
     "rw,size=1631384k,mode=700,uid=1000,gid=1000,inode64\n"
     "612 600 0:57 / /run/user/1000/gvfs rw,nosuid,nodev,relatime shared:510 - fuse.gvfsd-fuse "
     "gvfsd-fuse rw,user_id=1000,group_id=1000\n"
     "700 22 8:17 / /media/alice/MY\\040STICK rw,nosuid,nodev,relatime shared:600 - vfat "
     "/dev/sdb1 rw,uid=1000,gid=1000,fmask=0022,dmask=0022,codepage=437,utf8,flush\n"
     "705 22 179:1 / /media/alice/SD\\011CARD rw,nosuid,nodev,relatime shared:605 - exfat "
     "/dev/mmcblk0p1 rw,uid=1000,gid=1000,fmask=0022,dmask=0022,iocharset=utf8\n"
     "710 22 11:0 / /media/alice/Ubuntu\\04022.04\\040LTS\\040amd64 ro,nosuid,nodev,relatime "
     "shared:610 - iso9660 /dev/sr0 ro,nojoliet,check=relaxed,map=utf8,blocksize=2048\n"
     "711 22 11:1 / /media/alice/HOLIDAY ro,nosuid,nodev,relatime shared:611 - udf /dev/sr1 "
     "ro,uid=1000,gid=1000,iocharset=utf8\n"
     "712 22 7:5 / /mnt/image ro,relatime shared:612 - iso9660 /dev/loop5 ro\n"
     "720 22 0:60 / /srv/ram rw,relatime shared:620 - ramfs ramfs rw\n",
     {{"/dev/sda1", {"sda1", false}},
      {"/dev/sda2", {"sda2", false}},
      {"/dev/sda3", {"sda3", false}},
      {"/dev/loop0", {"loop0", false}},
      {"/dev/loop5", {"loop5", false}},
      {"/dev/sdb1", {"sdb1", true}},
      {"/dev/mmcblk0p1", {"mmcblk0p1", true}},
      {"/dev/sr0", {"sr0", true}},
      {"/dev/sr1", {"sr1", true}}},
     {},
     {{"/", F},
      {"/boot/efi", F},
      {"/home", F},
      {"/media/alice/MY STICK", R},
      {"/media/alice/SD\tCARD", R}}},

    {"container whose root is overlay, with file and folder binds from the host",
     "1234 1100 0:120 / / rw,relatime master:600 - overlay overlay "
     "rw,lowerdir=/var/lib/docker/overlay2/l/ABC:/var/lib/docker/overlay2/l/DEF,"
     "upperdir=/var/lib/docker/overlay2/123/diff,workdir=/var/lib/docker/overlay2/123/work\n"
     "1235 1234 0:123 / /proc rw,nosuid,nodev,noexec,relatime - proc proc rw\n"
     "1236 1234 0:124 / /dev rw,nosuid - tmpfs tmpfs rw,size=65536k,mode=755,inode64\n"
     "1237 1236 0:125 / /dev/pts rw,nosuid,noexec,relatime - devpts devpts "
     "rw,gid=5,mode=620,ptmxmode=666\n"
     "1238 1234 0:126 / /sys ro,nosuid,nodev,noexec,relatime - sysfs sysfs ro\n"
     "1239 1238 0:30 / /sys/fs/cgroup ro,nosuid,nodev,noexec,relatime - cgroup2 cgroup "
     "ro,nsdelegate,memory_recursiveprot\n"
     "1240 1236 0:122 / /dev/mqueue rw,nosuid,nodev,noexec,relatime - mqueue mqueue rw\n"
     "1241 1236 0:127 / /dev/shm rw,nosuid,nodev,noexec,relatime - tmpfs shm "
     "rw,size=65536k,inode64\n"
     "1242 1234 8:2 /var/lib/docker/containers/abc/resolv.conf /etc/resolv.conf rw,relatime - "
     "ext4 /dev/sda2 rw,errors=remount-ro\n"
     "1243 1234 8:2 /var/lib/docker/containers/abc/hostname /etc/hostname rw,relatime - ext4 "
     "/dev/sda2 rw,errors=remount-ro\n"
     "1244 1234 8:2 /var/lib/docker/containers/abc/hosts /etc/hosts rw,relatime - ext4 "
     "/dev/sda2 rw,errors=remount-ro\n"
     "1245 1234 8:3 /alice/project /work rw,relatime - ext4 /dev/sda3 rw\n",
     {{"/dev/sda2", {"sda2", false}}, {"/dev/sda3", {"sda3", false}}},
     {"/etc/resolv.conf", "/etc/hostname", "/etc/hosts"},
     {{"/", F}, {"/work", F}}},

    {"host running containers: their overlay layers are no drives",
     "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
     "900 22 0:120 / /var/lib/docker/overlay2/123/merged rw,relatime shared:400 - overlay "
     "overlay rw,lowerdir=/var/lib/docker/overlay2/l/ABC,upperdir=/var/lib/docker/overlay2/123/"
     "diff,workdir=/var/lib/docker/overlay2/123/work\n"
     "901 22 0:4 net:[4026532601] /run/docker/netns/1a2b rw shared:401 - nsfs nsfs rw\n",
     {{"/dev/nvme0n1p2", {"nvme0n1p2", false}}},
     {},
     {{"/", F}}},

    {"WSL-like system: Windows drives come over 9p, the distro root is bound twice",
     "62 85 8:32 / / rw,relatime - ext4 /dev/sdc rw,discard,errors=remount-ro,data=ordered\n"
     "63 62 0:24 / /mnt/wsl rw,relatime shared:1 - tmpfs none rw\n"
     "64 62 0:25 /usr/lib/wsl/drivers /usr/lib/wsl/drivers ro,nosuid,nodev,noatime - 9p none "
     "ro,dirsync,aname=drivers;fmask=222;dmask=222;mmap;access=client;msize=65536;trans=fd\n"
     "66 62 0:27 / /mnt/wslg rw,relatime - tmpfs none rw\n"
     "67 62 0:28 / /proc rw,nosuid,nodev,noexec,noatime - proc proc rw\n"
     "68 62 0:29 / /sys rw,nosuid,nodev,noexec,noatime - sysfs sysfs rw\n"
     "69 62 0:30 / /dev rw,nosuid,relatime - devtmpfs none rw,size=8150788k,mode=755\n"
     "71 62 0:32 / /mnt/c rw,noatime - 9p C:\\134 rw,dirsync,aname=drvfs;path=C:\\;uid=1000;"
     "gid=1000;symlinkroot=/mnt/,mmap,access=client,msize=262144,trans=virtio\n"
     "74 66 8:32 / /mnt/wslg/distro ro,relatime shared:2 - ext4 /dev/sdc "
     "rw,discard,errors=remount-ro,data=ordered\n",
     {{"/dev/sdc", {"sdc", false}}},
     {},
     {{"/", F}}},

    {"workstation with network shares",
     "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
     "30 22 0:45 / /srv/share rw,relatime shared:80 - nfs4 fileserver:/export/share "
     "rw,vers=4.2,rsize=1048576,wsize=1048576,hard,proto=tcp,sec=sys\n"
     "31 22 0:46 / /mnt/photos rw,relatime shared:81 - cifs //nas/photos "
     "rw,vers=3.1.1,cache=strict,username=alice,uid=1000\n"
     "32 22 0:47 / /mnt/remote rw,nosuid,nodev,relatime shared:82 - fuse.sshfs "
     "alice@buildhost:/home/alice rw,user_id=1000,group_id=1000\n"
     "33 22 0:48 / /mnt/old rw,relatime shared:83 - nfs fileserver:/export/old rw,vers=3\n",
     {{"/dev/sda2", {"sda2", false}}},
     {},
     {{"/", F}}},

    {"diskless machine with an NFS root: no drive at all",
     "17 1 0:17 / / rw,relatime - nfs fileserver:/srv/root rw,vers=3,nolock,proto=tcp\n"
     "18 17 0:18 / /proc rw,relatime - proc proc rw\n"
     "19 17 0:19 / /tmp rw,relatime - tmpfs tmpfs rw\n",
     {},
     {},
     {}},

    {"btrfs subvolumes (anonymous device numbers) and an NTFS stick through FUSE",
     "28 1 0:26 /@ / rw,relatime shared:1 - btrfs /dev/nvme0n1p2 "
     "rw,ssd,space_cache=v2,subvolid=256,subvol=/@\n"
     "40 28 0:26 /@home /home rw,relatime shared:20 - btrfs /dev/nvme0n1p2 "
     "rw,ssd,space_cache=v2,subvolid=257,subvol=/@home\n"
     "41 28 0:26 /@home /srv/homes rw,relatime shared:20 - btrfs /dev/nvme0n1p2 "
     "rw,ssd,space_cache=v2,subvolid=257,subvol=/@home\n"
     "500 28 0:50 / /media/bob/Back\\134up rw,nosuid,nodev,relatime shared:300 - fuseblk "
     "/dev/sdc1 rw,user_id=0,group_id=0,allow_other,blksize=4096\n",
     {{"/dev/nvme0n1p2", {"nvme0n1p2", false}}, {"/dev/sdc1", {"sdc1", true}}},
     {},
     {{"/", F}, {"/home", F}, {"/media/bob/Back\\up", R}}},

    {"a stick mounted over by a RAM disk is hidden; mounted again elsewhere it shows there",
     "22 1 8:2 / / rw,relatime - ext4 /dev/sda2 rw\n"
     "50 22 8:17 / /mnt/x rw,relatime - vfat /dev/sdb1 rw\n"
     "51 50 0:40 / /mnt/x rw,relatime - tmpfs tmpfs rw\n"
     "52 22 8:17 / /mnt/y rw,relatime - vfat /dev/sdb1 rw\n",
     {{"/dev/sda2", {"sda2", false}}, {"/dev/sdb1", {"sdb1", true}}},
     {},
     {{"/", F}, {"/mnt/y", R}}},
};

}  // namespace

TEST(MountInfoTest, SelectsDrivesFromRealTables) {
    for (const MountCase& c : kMountCases) {
        SCOPED_TRACE(c.where);
        std::set<std::string> files = c.files;
        // Every path counts as a folder except the mount points listed in files, so file binds are
        // told apart without touching the disk.
        FolderCheck isFolder = [files](const std::string& p) { return files.count(p) == 0; };
        std::vector<DriveInfo> drives =
            SelectDrives(ParseMountInfo(c.text), FakeDevices(c.devices), isFolder);
        // The size is asserted first so the index loop never reads past either vector.
        ASSERT_EQ(drives.size(), c.expected.size());
        for (std::size_t i = 0; i < drives.size(); ++i) {
            EXPECT_EQ(drives[i].label, c.expected[i].label) << i;
            EXPECT_EQ(drives[i].type, c.expected[i].type) << drives[i].label;
        }
    }
}

TEST(MountInfoTest, ParsesFieldsAroundOptionalFieldsAndSkipsBrokenLines) {
    // Only the first and last lines parse. The garbage line, the line with no lone dash, and the
    // one with a non-numeric major:minor are skipped. The first line has two optional fields
    // before the dash, and the last has no final line feed.
    const char* text =
        "700 22 8:17 / /media/alice/MY\\040STICK rw,nosuid shared:600 master:3 - vfat /dev/sdb1 "
        "rw\n"
        "garbage line\n"
        "701 22 8:18 / /no/dash rw,relatime vfat /dev/sdb2 rw\n"
        "702 22 x:y / /bad/number rw - vfat /dev/sdb3 rw\n"
        "71 62 0:32 / /mnt/c rw,noatime - 9p C:\\134 rw";  // no final line feed
    std::vector<MountEntry> m = ParseMountInfo(text);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].major, 8u);
    EXPECT_EQ(m[0].minor, 17u);
    EXPECT_EQ(m[0].root, "/");
    EXPECT_EQ(m[0].mountPoint, "/media/alice/MY STICK");
    EXPECT_EQ(m[0].fsType, "vfat");
    EXPECT_EQ(m[0].source, "/dev/sdb1");
    EXPECT_EQ(m[1].mountPoint, "/mnt/c");
    // The source field is unescaped like the mount point, so a backslash escape there becomes a
    // plain backslash.
    EXPECT_EQ(m[1].source, "C:\\");
}

TEST(MountInfoTest, UnescapesOctalOnly) {
    // A backslash is replaced only when exactly three octal digits follow it. A shorter sequence
    // or a non-octal digit is kept as written.
    EXPECT_EQ(UnescapeMountField("a\\040b\\011c\\012d\\134e"), "a b\tc\nd\\e");
    EXPECT_EQ(UnescapeMountField("tail\\04"), "tail\\04");  // cut short: kept as it stands
    EXPECT_EQ(UnescapeMountField("\\9xy"), "\\9xy");
    EXPECT_EQ(UnescapeMountField("\\000"), "\\000");  // never a NUL inside a path
}

TEST(MountInfoTest, SystemDrivesAreDistinctFolders) {
    // Reads the real machine, so only properties that hold anywhere are checked: every label is an
    // absolute, existing directory and none repeats. An empty list passes.
    std::vector<DriveInfo> drives = ListSystemDrives();
    std::set<std::string> seen;
    for (const DriveInfo& d : drives) {
        EXPECT_TRUE(fs::is_directory(d.label)) << d.label;
        EXPECT_EQ(d.label.front(), '/') << d.label;
        EXPECT_TRUE(seen.insert(d.label).second) << d.label;
    }
}

// ---------------------------------------------------------------------------

class LocalFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the trailing X characters in place. The test stops at once if no folder
        // could be made.
        char tmpl[] = "/tmp/kestrel-local-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
    }
    void TearDown() override {
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // Unlike the drag test's helper, this one creates no parent folders, so a folder must exist
    // before files are touched inside it.
    void Touch(const std::string& rel) { std::ofstream(root / rel) << "x"; }
    static std::vector<std::string> Names(const std::vector<LocalEntry>& entries) {
        std::vector<std::string> out;
        for (const LocalEntry& e : entries) out.push_back(e.name);
        return out;
    }
    fs::path root;
};

TEST_F(LocalFolderTest, ListsShownFoldersAndTransferableFilesByExtension) {
    // Only jpg, jpeg, png, bmp and txt extensions are kept, in any case, with .txt counting as
    // txt. The gif, doc and extensionless names, the name ending .jpg.gif, and the names with
    // escaped bytes, a comma, a semicolon or a question mark are all dropped.
    for (const char* f :
         {"B.jpg", "a.TXT", "c.png", "d.JPEG", "e.bmp", "A.JPG", "x.gif", "y.doc", "jpg", ".txt",
          "caf\xc3\xa9.jpg", "a,b.jpg", "a;b.png", "q?.txt", "pic.jpg.gif"})
        Touch(f);
    // Of these four folders only Zed and dir.jpg are expected; the names with escaped bytes or a
    // comma are left out, as for files.
    fs::create_directory(root / "Zed");
    fs::create_directory(root / "dir.jpg");  // a folder, whatever its name says
    fs::create_directory(root / "na\xc3\xafve");
    fs::create_directory(root / "with,comma");

    LocalListing l = ListLocalEntries(root.string());
    ASSERT_TRUE(l.opened);
    std::vector<std::string> folders = Names(l.folders);
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(folders, (std::vector<std::string>{"Zed", "dir.jpg"}));
    // Grouped by extension in the order jpg, jpeg, png, bmp, txt.
    std::vector<std::string> files = Names(l.files);
    // Seven files are kept. Order inside an extension group is not fixed, so the jpg and txt
    // groups are sorted before comparing.
    ASSERT_EQ(files.size(), 7u);
    std::vector<std::string> jpgs(files.begin(), files.begin() + 2);
    std::sort(jpgs.begin(), jpgs.end());
    EXPECT_EQ(jpgs, (std::vector<std::string>{"A.JPG", "B.jpg"}));
    EXPECT_EQ(files[2], "d.JPEG");
    EXPECT_EQ(files[3], "c.png");
    EXPECT_EQ(files[4], "e.bmp");
    std::vector<std::string> txts(files.begin() + 5, files.end());
    std::sort(txts.begin(), txts.end());
    EXPECT_EQ(txts, (std::vector<std::string>{".txt", "a.TXT"}));
}

TEST_F(LocalFolderTest, MissingOrUnreadableFolderOpensNothing) {
    // A missing path and a regular file both report opened false, with empty lists.
    LocalListing l = ListLocalEntries((root / "nope").string());
    EXPECT_FALSE(l.opened);
    EXPECT_TRUE(l.folders.empty());
    EXPECT_TRUE(l.files.empty());
    Touch("plain.txt");
    EXPECT_FALSE(ListLocalEntries((root / "plain.txt").string()).opened);
}

TEST_F(LocalFolderTest, LinksToFoldersAreFoldersAndLoopsAreNotFollowed) {
    fs::create_directory(root / "sub");
    Touch("sub/in.jpg");
    // up points back to root, so a listing that followed links recursively would never end.
    fs::create_directory_symlink("..", root / "sub" / "up");  // loop back to root
    fs::create_symlink("in.jpg", root / "sub" / "alias.jpg");
    fs::create_symlink("gone.jpg", root / "sub" / "dangling.jpg");
    LocalListing l = ListLocalEntries((root / "sub").string());
    // Only up is a folder; it is listed once with isLink set and is not descended into.
    ASSERT_EQ(l.folders.size(), 1u);
    EXPECT_EQ(l.folders[0].name, "up");
    EXPECT_TRUE(l.folders[0].isLink);
    std::vector<std::string> files = Names(l.files);
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"alias.jpg", "in.jpg"}));
    // isLink is true only for alias.jpg. The dangling link never shows among the files.
    for (const LocalEntry& e : l.files) EXPECT_EQ(e.isLink, e.name == "alias.jpg");
    // Listing the link itself is one level of the folder it names, nothing deeper.
    LocalListing up = ListLocalEntries((root / "sub" / "up").string());
    ASSERT_EQ(up.folders.size(), 1u);
    EXPECT_EQ(up.folders[0].name, "sub");
    EXPECT_FALSE(up.folders[0].isLink);

    // Probe results are 0 for missing, 1 for the wanted kind and 2 for the other kind. For
    // example, up probed as a folder gives 1 and as a file gives 2.
    EXPECT_EQ(ProbeLocalPath((root / "sub" / "up").string(), false), 1);
    EXPECT_EQ(ProbeLocalPath((root / "sub" / "up").string(), true), 2);
    EXPECT_EQ(ProbeLocalPath((root / "sub" / "alias.jpg").string(), true), 1);
    // A dangling link is present as a file, so a download never writes through it.
    EXPECT_EQ(ProbeLocalPath((root / "sub" / "dangling.jpg").string(), true), 1);
    EXPECT_EQ(ProbeLocalPath((root / "sub" / "dangling.jpg").string(), false), 2);
}

TEST_F(LocalFolderTest, ProbeTellsMissingMeantKindAndOtherKind) {
    Touch("f.jpg");
    fs::create_directory(root / "d");
    Touch("star*.jpg");
    // A trailing slash on a folder still matches, a path below a file is missing, and an empty
    // path is missing.
    struct {
        std::string path;
        bool wantFile;
        int expected;
    } cases[] = {
        {(root / "f.jpg").string(), true, 1},     {(root / "f.jpg").string(), false, 2},
        {(root / "d").string(), false, 1},        {(root / "d").string(), true, 2},
        {(root / "d/").string(), false, 1},       {(root / "missing.jpg").string(), true, 0},
        {(root / "missing").string(), false, 0},  {(root / "f.jpg/below").string(), true, 0},
        {(root / "*.jpg").string(), true, 0},  // names are literal, never patterns
        {(root / "star*.jpg").string(), true, 1}, {"", true, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProbeLocalPath(c.path, c.wantFile), c.expected) << c.path << " " << c.wantFile;
}

TEST(LocalPathTest, JoinsLabelsWithOneSeparator) {
    // A trailing slash on the first label is not doubled, and a lone root stays a single slash.
    EXPECT_EQ(JoinLocalPath({"/"}), "/");
    EXPECT_EQ(JoinLocalPath({"/", "a", "b.jpg"}), "/a/b.jpg");
    EXPECT_EQ(JoinLocalPath({"/media/x", "DCIM", "p.png"}), "/media/x/DCIM/p.png");
    EXPECT_EQ(JoinLocalPath({"/media/x/", "DCIM"}), "/media/x/DCIM");
    EXPECT_EQ(JoinLocalPath({"/home"}), "/home");
}

TEST(LocalPathTest, OrdersFoldersFirstThenNamesIgnoringCase) {
    // The folder image sorts before the file image whatever the names. Within one image, names
    // compare ignoring case: equal names in different case give 0, and a prefix sorts first.
    EXPECT_LT(CompareByImageThenName(kLocalImageFolder, "zed", kLocalImageFile, "a.txt"), 0);
    EXPECT_GT(CompareByImageThenName(kLocalImageFile, "a.txt", kLocalImageFolder, "zed"), 0);
    EXPECT_LT(CompareByImageThenName(kLocalImageFile, "a.TXT", kLocalImageFile, "B.jpg"), 0);
    EXPECT_LT(CompareByImageThenName(kLocalImageFile, "B.jpg", kLocalImageFile, "c.png"), 0);
    EXPECT_EQ(CompareByImageThenName(kLocalImageFile, "A.JPG", kLocalImageFile, "a.jpg"), 0);
    EXPECT_LT(CompareByImageThenName(kLocalImageFile, "a", kLocalImageFile, "ab"), 0);
}
