// The PJLink side of the registered projectors: the file beside the
// projectors' settings file, and what a projector without a record gets.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/settings/PjlinkInfoFile.h"

namespace fs = std::filesystem;
using namespace kestrel;

namespace {

struct Folder {
    Folder() {
        char tmpl[] = "/tmp/kestrel-pjlink-info-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~Folder() { fs::remove_all(path); }
    fs::path path;
};

std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

CUserInfo Registered(const std::string& name, const std::string& address) {
    CUserInfo r;
    r.m_strProjectorName = name;
    r.m_strAddress = address;
    return r;
}

TEST(PjlinkInfoFile, WrittenWholeAndPrivateAndReadBack) {
    Folder dir;
    const std::string file = PjlinkInfoPath((dir.path / "QORINUSRINF").string());
    EXPECT_EQ(file, (dir.path / "QORINUSRINF.pjlink").string());
    PjlinkInfoList list;
    std::string error;
    ASSERT_TRUE(LoadPjlinkInfoFile(file, list, &error)) << error;  // none yet: no records
    EXPECT_TRUE(list.empty());

    const PjlinkInfoList written = {{"Hall A", "10.0.0.5:4353", "pj pw "},
                                    {"Hall\nB", "", "two\r\nlines"}};
    ASSERT_TRUE(SavePjlinkInfoFile(file, written, &error)) << error;
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(Read(file), "Hall A\n10.0.0.5:4353\npj pw \nHall B\n\ntwo  lines\n");
    ASSERT_TRUE(LoadPjlinkInfoFile(file, list, &error)) << error;
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].password, "pj pw ");  // a password keeps its blanks
    EXPECT_EQ(list[1].projector, "Hall B");

    // CR LF read as LF; a cut-off last record is no record.
    std::ofstream(file, std::ios::binary) << "Hall A\r\n\r\nsecret\r\nHall B\r\n10.0.0.9\r\n";
    ASSERT_TRUE(LoadPjlinkInfoFile(file, list, &error)) << error;
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].address, "");
    EXPECT_EQ(list[0].password, "secret");

    ASSERT_TRUE(SavePjlinkInfoFile(file, {}, &error)) << error;  // nothing left: no file
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(fs::is_empty(dir.path));  // no temporary file either
}

TEST(PjlinkInfoFile, AProjectorWithoutARecordIsAskedOnItsFtpHost) {
    const PjlinkInfoList list = {{"Hall A", "", "pw"}, {"10.0.0.7:2121", "10.0.0.8:4400", ""}};
    struct Case {
        CUserInfo info;
        std::string address, password;
    };
    const Case cases[] = {
        {Registered("Hall A", "10.0.0.5:2121"), "10.0.0.5", "pw"},  // a record without address
        {Registered("Hall B", "10.0.0.6"), "10.0.0.6", ""},         // no record
        {Registered("", "10.0.0.7:2121"), "10.0.0.8:4400", ""},     // known by its address
        {Registered("Hall V6", "[fd00::5]:21"), "[fd00::5]", ""},
        {Registered("Hall N", "projector-n.example:21"), "projector-n.example", ""},
    };
    for (const Case& c : cases) {
        const PjlinkInfo p = PjlinkInfoFor(c.info, list);
        EXPECT_EQ(p.address, c.address) << c.info.m_strAddress;
        EXPECT_EQ(p.password, c.password) << c.info.m_strAddress;
        EXPECT_EQ(p.projector, RegisteredNameOf(c.info));
    }
}

}  // namespace
