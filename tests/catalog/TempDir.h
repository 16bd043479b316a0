#pragma once
// A temporary folder that the test process also makes its working
// directory, for the marker files that the catalog looks for there.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

class TempWorkDir {
public:
    TempWorkDir() {
        char tmpl[] = "/tmp/kestrel-cat-XXXXXX";
        m_path = ::mkdtemp(tmpl);
        m_old = std::filesystem::current_path();
        std::filesystem::current_path(m_path);
    }
    ~TempWorkDir() {
        std::error_code ec;
        std::filesystem::current_path(m_old, ec);
        std::filesystem::remove_all(m_path, ec);
    }
    TempWorkDir(const TempWorkDir&) = delete;
    TempWorkDir& operator=(const TempWorkDir&) = delete;

    const std::string& Path() const { return m_path; }
    void Write(const std::string& name, const std::string& content) const {
        std::ofstream(m_path + "/" + name, std::ios::binary) << content;
    }
    void Remove(const std::string& name) const { std::filesystem::remove(m_path + "/" + name); }

private:
    std::string m_path;
    std::filesystem::path m_old;
};
