// The slide-show list file: what is written, and a table of real files as
// they come back from projectors and editors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/slideshow/SlideShowList.h"

using kestrel::FormatSlideShowList;
using kestrel::ParseSlideShowList;

namespace {
// Every case in the table below is built from this header, so each one differs from a saved list
// only where its label says.
const std::string kHeader = "[Qorin Slide Show List File]";
}

// The header is followed by CR LF like every row, so two rows give three CR LF pairs, and an empty
// list is the header line alone; nothing is written after the last row's line end.
TEST(SlideShowListFormat, HeaderThenOneCrLfLinePerRowAndNothingAfter) {
    EXPECT_EQ(FormatSlideShowList({"/A/a.jpg", "/b.png"}),
              "[Qorin Slide Show List File]\r\n/A/a.jpg\r\n/b.png\r\n");
    EXPECT_EQ(FormatSlideShowList({}), "[Qorin Slide Show List File]\r\n");
    // Bytes that are not UTF-8 (a projector's own code page) pass unchanged.
    const std::string latin1 = "/DCIM/caf\xe9.jpg";
    // The expected text is assembled from the same bytes rather than written as a literal, so any
    // change to the row's bytes in the output shows as a mismatch.
    EXPECT_EQ(FormatSlideShowList({latin1}), kHeader + "\r\n" + latin1 + "\r\n");
}

// The header must be the very first line and must match whole and in the same case, with spaces or
// tabs around it allowed. Rows are trimmed and blank lines are dropped, and a last row with no
// line end still counts.
TEST(SlideShowListParse, TableOfRealFiles) {
    // 1 + 300 + 4 = 305 characters, well past 259, so a row cut at a fixed path length would fail
    // this case.
    const std::string longRow = "/" + std::string(300, 'x') + ".jpg";
    struct Case {
        const char* what;
        std::string content;
        bool isList;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"as saved (CR LF)", kHeader + "\r\n/A/a.jpg\r\n/b.png\r\n", true, {"/A/a.jpg", "/b.png"}},
        {"LF only (edited elsewhere)",
         kHeader + "\n/A/a.jpg\n/b.png\n",
         true,
         {"/A/a.jpg", "/b.png"}},
        {"blanks around the header", "  \t" + kHeader + " \t\r\n/a.jpg\r\n", true, {"/a.jpg"}},
        {"blanks around a row", kHeader + "\r\n  /a b.jpg\t \r\n", true, {"/a b.jpg"}},
        {"header in other case", "[qorin slide show list file]\r\n/a.jpg\r\n", false, {}},
        {"header with a word missing", "[Qorin Slide Show List]\r\n/a.jpg\r\n", false, {}},
        {"empty file", "", false, {}},
        {"blank first line", "\r\n" + kHeader + "\r\n/a.jpg\r\n", false, {}},
        {"header alone", kHeader + "\r\n", true, {}},
        {"header without line end", kHeader, true, {}},
        {"last row without line end", kHeader + "\r\n/a.jpg\r\n/b.png", true, {"/a.jpg", "/b.png"}},
        {"row over 259 characters stays whole",
         kHeader + "\r\n" + longRow + "\r\n/c.jpg\r\n",
         true,
         {longRow, "/c.jpg"}},
        {"blank lines name nothing",
         kHeader + "\r\n/a.jpg\r\n\r\n   \r\n/b.jpg\r\n\r\n",
         true,
         {"/a.jpg", "/b.jpg"}},
        {"a picture, not a list", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), false, {}},
    };
    for (const Case& c : cases) {
        // The vector already holds one row, so each case shows that parsing appends after existing
        // rows, and that on a rejected file it adds nothing and keeps what was there.
        std::vector<std::string> rows = {"/kept.jpg"};
        EXPECT_EQ(ParseSlideShowList(c.content, rows), c.isList) << c.what;
        std::vector<std::string> expected = {"/kept.jpg"};
        expected.insert(expected.end(), c.rows.begin(), c.rows.end());
        EXPECT_EQ(rows, expected) << c.what;
    }
}

// The rows include a 401-character row and a byte that is not UTF-8, so the round trip covers both
// long rows and raw bytes.
TEST(SlideShowListParse, WhatIsWrittenReadsBackTheSame) {
    const std::vector<std::string> rows = {"/A/a.jpg", "/b.png", "/" + std::string(400, 'y'),
                                           "/DCIM/caf\xe9.jpg"};
    std::vector<std::string> back;
    ASSERT_TRUE(ParseSlideShowList(FormatSlideShowList(rows), back));
    EXPECT_EQ(back, rows);
}
