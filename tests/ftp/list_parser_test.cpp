// The listing parser, specified by lines that real servers send. Each line is
// parsed alone, then the whole table as one listing, then the same listing
// with seeded garbage lines between the entries.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "core/ftp/ListParser.h"

using namespace kestrel;

namespace {

struct Line {
    const char* source;  // which server sends this
    std::string line;
    bool mlsd;
    bool parses;  // an entry with a usable name
    std::string name;
    bool folder;
    std::int64_t size;  // -1: the line gives none (folders and symlinks give none either)
    // The time as the line writes it (LIST's date columns, MLSD's modify
    // fact); "" when it gives none.
    std::string modified = "";
    bool link = false;
    // Not an entry of ours, yet it lists something that is there: counted
    // as unreadable (a line that lists nothing, such as "total 24" or ".",
    // is not).
    bool leftOut = false;
};

const std::vector<Line>& Table() {
    static const std::vector<Line> table = {
        // vsftpd / GNU ls, owner and group, time or year
        {"vsftpd 3.0", "-rw-r--r--    1 1000     1000        12345 Mar 14 09:26 photo.jpg", false,
         true, "photo.jpg", false, 12345, "Mar 14 09:26"},
        {"vsftpd 3.0", "drwxr-xr-x    2 1000     1000         4096 Dec 01  2019 DCIM", false, true,
         "DCIM", true, -1, "Dec 01  2019"},
        {"ProFTPD 1.3", "-rw-r--r--   1 ftp      ftp        524288 Jan  5  2021 my holiday.png",
         false, true, "my holiday.png", false, 524288, "Jan  5  2021"},
        {"ProFTPD 1.3", "-rw-r--r--   1 ftp      ftp             3 Jan  5 11:00  two spaces.txt",
         false, true, " two spaces.txt", false, 3, "Jan  5 11:00"},
        // pyftpdlib: zero-padded day
        {"pyftpdlib 1.5", "-rw-r--r--   1 kestrel  kestrel        4 Dec 12 21:42 a#1.jpg", false,
         true, "a#1.jpg", false, 4, "Dec 12 21:42"},
        {"pyftpdlib 1.5", "-rw-r--r--   1 kestrel  kestrel   204800 Dec 13  2025 old.jpg", false,
         true, "old.jpg", false, 204800, "Dec 13  2025"},
        // no group column (some embedded servers, "ls -lG")
        {"Serv-U (Unix style)", "-rw-r--r-- 1 user 1520 Feb  2 2018 notes.txt", false, true,
         "notes.txt", false, 1520, "Feb  2 2018"},
        {"Serv-U (Unix style)", "drw-r--r-- 1 user 0 Feb  2 2018 RAM", false, true, "RAM", true, -1,
         "Feb  2 2018"},
        // BusyBox ftpd: numeric owners, non-ASCII bytes turned into '?'
        {"BusyBox 1.30 ftpd", "drwxr-xr-x    2 0        0            0 Jan  1 00:00 RAM", false,
         true, "RAM", true, -1, "Jan  1 00:00"},
        {"BusyBox 1.30 ftpd", "-rw-r--r--    1 0        0        81920 Jan  1 00:03 ??.jpg", false,
         true, "??.jpg", false, 81920, "Jan  1 00:03"},
        // ISO dates (ls --time-style=long-iso, Pure-FTPd variants), with and
        // without the clock
        {"GNU ls long-iso", "-rw-r--r-- 1 root root 1024 2020-05-17 13:45 iso file.bmp", false,
         true, "iso file.bmp", false, 1024, "2020-05-17 13:45"},
        {"GNU ls long-iso", "drwxr-xr-x 3 root root 4096 2020-05-17 13:45 Pictures", false, true,
         "Pictures", true, -1, "2020-05-17 13:45"},
        {"GNU ls --time-style=+%F", "-rw-r--r-- 1 ftp ftp 77 2021-11-02 memo.txt", false, true,
         "memo.txt", false, 77, "2021-11-02"},
        // sizes beyond 32 bits, and one beyond any file
        {"vsftpd 3.0", "-rw-r--r--    1 0        0        5368709120 Jan 01  2024 movie.mp4", false,
         true, "movie.mp4", false, 5368709120, "Jan 01  2024"},
        {"hostile", "-rw-r--r-- 1 0 0 99999999999999999999 Jan  1 00:00 huge.jpg", false, true,
         "huge.jpg", false, -1, "Jan  1 00:00"},
        // symlinks
        {"vsftpd 3.0", "lrwxrwxrwx    1 0        0              7 Apr 30  2020 latest.jpg -> a.jpg",
         false, true, "latest.jpg", false, -1, "Apr 30  2020", true},
        // a link to a folder is a link, never a folder
        {"pyftpdlib 1.5", "lrwxrwxrwx   1 kestrel  kestrel        7 Dec 12 21:42 keep -> ../keep",
         false, true, "keep", false, -1, "Dec 12 21:42", true},
        {"BusyBox 1.30 ftpd", "lrwxrwxrwx    1 0        0            1 Jan  1 00:00 up -> ..",
         false, true, "up", false, -1, "Jan  1 00:00", true},
        // entries that are not names of ours
        {"vsftpd 3.0", "total 24", false, false, "", false, -1},
        {"GNU ls", "drwxr-xr-x    5 0        0         4096 Jan  1 00:00 .", false, false, "", true,
         -1},
        {"GNU ls", "drwxr-xr-x    5 0        0         4096 Jan  1 00:00 ..", false, false, "",
         true, -1},
        {"any", "", false, false, "", false, -1},
        {"GNU ls (device node)", "crw-rw-rw-    1 0        0         1,   3 Jan  1 00:00 null",
         false, false, "", false, -1, "", false, true},
        {"hostile", "-rw-r--r-- 1 0 0 1 Jan  1 00:00 ../../etc/passwd", false, false, "", false, -1,
         "", false, true},
        {"hostile", "-rw-r--r-- 1 0 0 1 Jan  1 00:00 a\\b.jpg", false, false, "", false, -1, "",
         false, true},
        {"hostile", "-rw-r--r-- 1 0 0 1 Jan  1 00:00 bell\x07.jpg", false, false, "", false, -1, "",
         false, true},
        {"hostile", "-rw-r--r-- 1 0 0 1 Jan  1 00:00 bad\rname.txt", false, false, "", false, -1,
         "", false, true},
        {"hostile", "-rw-r--r-- 1 0 0 1 Jan  1 00:00 " + std::string(256, 'n'), false, false, "",
         false, -1, "", false, true},
        // what the parser cannot read: months in other languages, banners
        {"vsftpd 3.0, German locale",
         "-rw-r--r--    1 0        0         1234 M\xc3\xa4r 14 09:26 foto.jpg", false, false, "",
         false, -1, "", false, true},
        {"ProFTPD, French locale",
         "-rw-r--r--   1 ftp      ftp          1234 janv. 14  2021 photo.jpg", false, false, "",
         false, -1, "", false, true},
        {"unknown server", "Welcome to the picture archive", false, false, "", false, -1, "", false,
         true},
        // DOS / IIS, 12 h and 24 h clocks
        {"IIS 10 (MS-DOS style)", "02-03-21  10:15AM       <DIR>          Slides", false, true,
         "Slides", true, -1, "02-03-21  10:15AM"},
        {"IIS 10 (MS-DOS style)", "02-03-21  03:07PM                 1234 report 2021.txt", false,
         true, "report 2021.txt", false, 1234, "02-03-21  03:07PM"},
        {"IIS 10 (MS-DOS style)", "12-13-26  09:41AM               301472 IMG_0412.jpg", false,
         true, "IMG_0412.jpg", false, 301472, "12-13-26  09:41AM"},
        {"IIS 6 (24 h)", "12-31-2020  23:59       <DIR>          Archive", false, true, "Archive",
         true, -1, "12-31-2020  23:59"},
        {"FileZilla Server 0.9 (DOS)", "01-15-2019  08:00                  0 empty.txt", false,
         true, "empty.txt", false, 0, "01-15-2019  08:00"},
        {"IIS 10 (MS-DOS style)", "05-17-20  01:45PM           4294967296 big.avi", false, true,
         "big.avi", false, 4294967296, "05-17-20  01:45PM"},
        // MLSD (pyftpdlib, vsftpd-ext, IIS); the time is the modify fact as
        // given, fractions of a second included
        {"pyftpdlib 1.5 MLSD", "type=dir;modify=20201212214237;perm=elcmd;unique=803g2000; sub dir",
         true, true, "sub dir", true, -1, "20201212214237"},
        {"pyftpdlib 1.5 MLSD",
         "type=file;size=4;modify=20201212214237;perm=radfwMT;unique=803g2001; a#1.jpg", true, true,
         "a#1.jpg", false, 4, "20201212214237"},
        {"IIS 10 MLSD", "Type=file;Size=10;Modify=20210203101500.123; Leading space.png", true,
         true, "Leading space.png", false, 10, "20210203101500.123"},
        {"IIS 10 MLSD", "type=file;size=1;  two.png", true, true, " two.png", false, 1, ""},
        {"pyftpdlib 1.5 MLSD",
         "type=file;size=5368709120;modify=20240101000000;perm=radfwMT;unique=803g2002; big.mp4",
         true, true, "big.mp4", false, 5368709120, "20240101000000"},
        {"any MLSD after OPTS MLST type;modify;", "type=file;modify=20240101000000; nosize.jpg",
         true, true, "nosize.jpg", false, -1, "20240101000000"},
        {"hostile", "type=file;size=-4; negative.jpg", true, true, "negative.jpg", false, -1, ""},
        {"Pure-FTPd MLSD", "type=cdir;sizd=4096;modify=20200101000000;UNIX.mode=0755; .", true,
         false, "", true, -1},
        {"Pure-FTPd MLSD", "type=pdir;sizd=4096;modify=20200101000000;UNIX.mode=0755; ..", true,
         false, "", true, -1},
        {"ProFTPD MLSD", "modify=20200101000000;perm=adfrw;size=3;type=OS.unix=slink:/x; link",
         true, true, "link", false, -1, "20200101000000", true},
        {"hostile (case)", "Type=OS.UNIX=SymLink;Size=9; Up", true, true, "Up", false, -1, "",
         true},
        {"hostile", "type=file;size=1; a\\b.jpg", true, false, "", false, -1, "", false, true},
        {"hostile", "type=file;size=1; " + std::string(256, 'n'), true, false, "", false, -1, "",
         false, true},
        {"pyftpdlib 1.5 MLSD (device)", "type=OS.unix=chr-1/3;perm=r; null", true, false, "", false,
         -1, "", false, true},
        {"unknown server", "200 Welcome", true, false, "", false, -1, "", false, true},
    };
    return table;
}

std::vector<FtpEntry> Expected(bool mlsd) {
    std::vector<FtpEntry> out;
    for (const auto& l : Table()) {
        if (l.mlsd == mlsd && l.parses)
            out.push_back({l.name, l.folder, l.size, l.link, l.modified});
    }
    return out;
}

int LeftOut(bool mlsd) {
    int n = 0;
    for (const auto& l : Table()) n += l.mlsd == mlsd && l.leftOut;
    return n;
}

// The table's lines of one kind as one listing; with `noise`, a garbage line
// after each, counted in `*garbage` unless blank.
std::string Joined(bool mlsd, std::mt19937* noise, int* garbage = nullptr) {
    std::string data;
    for (const auto& l : Table()) {
        if (l.mlsd != mlsd) continue;
        data += l.line + (data.size() % 2 ? "\n" : "\r\n");
        if (!noise) continue;
        // Garbage that no server format can mistake for an entry: random
        // bytes without a line end, blank lines, absurdly long lines.
        int kind = static_cast<int>((*noise)() % 4);
        std::string junk;
        if (kind == 0) junk = "";
        if (kind == 1) junk = std::string(200000 + (*noise)() % 1000, 'A');
        if (kind >= 2) {
            junk = "\x01";  // never blank
            std::size_t n = (*noise)() % 120;
            for (std::size_t i = 0; i < n; ++i) {
                char c = static_cast<char>((*noise)() % 256);
                junk += c == '\n' ? ' ' : c;
            }
        }
        if (garbage && !junk.empty()) ++*garbage;
        data += junk + "\r\n";
    }
    return data;
}

bool Same(const std::vector<FtpEntry>& a, const std::vector<FtpEntry>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].name != b[i].name || a[i].isFolder != b[i].isFolder || a[i].size != b[i].size ||
            a[i].isLink != b[i].isLink || a[i].modified != b[i].modified)
            return false;
    }
    return true;
}

}  // namespace

TEST(ListParser, EachLineOfTheTable) {
    for (const auto& l : Table()) {
        SCOPED_TRACE(std::string(l.source) + ": " + l.line);
        FtpEntry e;
        bool ok = l.mlsd ? ParseMlsdLine(l.line, e) : ParseListLine(l.line, e);
        ok = ok && IsSafeListedName(e.name);
        ASSERT_EQ(ok, l.parses);
        if (!ok) continue;
        EXPECT_EQ(e.name, l.name);
        EXPECT_EQ(e.isFolder, l.folder);
        EXPECT_EQ(e.size, l.size);
        EXPECT_EQ(e.isLink, l.link);
        EXPECT_EQ(e.modified, l.modified);
    }
}

// Each line alone as a listing: an entry, a line that lists nothing, or one
// counted as left out.
TEST(ListParser, EachLineAloneCountsWhatItLeftOut) {
    for (const auto& l : Table()) {
        SCOPED_TRACE(std::string(l.source) + ": " + l.line);
        const ParsedListing parsed = ParseListing(l.line + "\r\n", l.mlsd);
        EXPECT_EQ(parsed.entries.size(), l.parses ? 1u : 0u);
        EXPECT_EQ(parsed.unreadable, l.leftOut ? 1 : 0);
    }
}

TEST(ListParser, TableJoinedAndWithSeededNoise) {
    for (bool mlsd : {false, true}) {
        SCOPED_TRACE(mlsd ? "MLSD" : "LIST");
        const ParsedListing clean = ParseListing(Joined(mlsd, nullptr), mlsd);
        EXPECT_TRUE(Same(clean.entries, Expected(mlsd)));
        EXPECT_EQ(clean.unreadable, LeftOut(mlsd));
        for (unsigned seed = 1; seed <= 50; ++seed) {
            std::mt19937 rng(seed);
            SCOPED_TRACE(seed);
            int garbage = 0;
            const ParsedListing noisy = ParseListing(Joined(mlsd, &rng, &garbage), mlsd);
            ASSERT_TRUE(Same(noisy.entries, Expected(mlsd)));
            ASSERT_EQ(noisy.unreadable, LeftOut(mlsd) + garbage);
        }
    }
}

TEST(ListParser, LongLinesAreSkippedNotTruncated) {
    std::string longName(kMaxListLineLength, 'n');
    std::string data = "-rw-r--r-- 1 0 0 1 Jan  1 00:00 " + longName + "\r\n" +
                       "-rw-r--r-- 1 0 0 1 Jan  1 00:00 short.txt\r\n";
    auto parsed = ParseListing(data, false);
    ASSERT_EQ(parsed.entries.size(), 1u);
    EXPECT_EQ(parsed.entries[0].name, "short.txt");
    EXPECT_EQ(parsed.unreadable, 1);
}

// A name that holds a line feed, as servers send it: written as it is, so
// the rest of the name arrives as a line of its own. Neither half is an
// entry; the whole is counted once, under the name the server gave.
TEST(ListParser, ANameHoldingALineFeedIsOneUnreadableEntry) {
    struct Case {
        const char* source;
        std::string data;
        bool mlsd;
        std::vector<std::string> entries;
        int unreadable;
        std::vector<std::string> names;  // of the entries left out
    };
    const std::string facts = "modify=20261214002010;perm=radfwMT;size=1;type=file;unique=fe00ga";
    const std::string lsFile = "-rw-r--r--   1 root     root            1 Dec 14 00:20 ";
    const std::vector<Case> cases = {
        {"pyftpdlib 1.5 MLSD",
         facts + "90111; z.jpg\r\n" + facts + "90110; a\nnew.jpg\r\n" + facts + "9010f; a.jpg\r\n",
         true,
         {"z.jpg", "a.jpg"},
         1,
         {"a\nnew.jpg"}},
        {"pyftpdlib 1.5 MLSD, a space after the line feed",
         facts + "90110; a\nnew photo.jpg\r\n" + facts + "9010f; a.jpg\r\n",
         true,
         {"a.jpg"},
         1,
         {"a\nnew photo.jpg"}},
        {"pyftpdlib 1.5 LIST",
         lsFile + "a\nnew.jpg\r\n" + lsFile + "a.jpg\r\n",
         false,
         {"a.jpg"},
         1,
         {"a\nnew.jpg"}},
        {"LIST with LF line ends, two line feeds in one name",
         lsFile + "x\ny\nz.jpg\n" + lsFile + "ok.jpg\n",
         false,
         {"ok.jpg"},
         1,
         {"x\ny\nz.jpg"}},
        {"IIS 10 (MS-DOS style)",
         "02-03-21  03:07PM                 1234 a\nb.txt\r\n"
         "02-03-21  03:07PM                    5 c.txt\r\n",
         false,
         {"c.txt"},
         1,
         {"a\nb.txt"}},
        {"a name with a backslash is named too",
         "type=file;size=1; a\\b.jpg\r\n",
         true,
         {},
         1,
         {"a\\b.jpg"}},
        {"lines after a line that is no entry each count alone",
         "Welcome to the picture archive\r\nplease be kind\r\n" + lsFile + "ok.jpg\r\n",
         false,
         {"ok.jpg"},
         2,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const ParsedListing parsed = ParseListing(c.data, c.mlsd);
        std::vector<std::string> names;
        for (const FtpEntry& e : parsed.entries) names.push_back(e.name);
        EXPECT_EQ(names, c.entries);
        EXPECT_EQ(parsed.unreadable, c.unreadable);
        EXPECT_EQ(parsed.unreadableNames, c.names);
    }
}
