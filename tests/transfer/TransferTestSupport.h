#pragma once
// What the transfer tests share: FTP settings with short bounds, and the
// names in a folder (to see that nothing else was left behind).
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/ftp/FtpSession.h"

namespace kestrel::test {

inline FtpSettings Fast() {
    FtpSettings s;
    s.connectTimeoutMs = 2000;
    s.replyTimeoutMs = 2000;
    s.dataIdleTimeoutMs = 2000;
    return s;
}

inline std::vector<std::string> Names(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace kestrel::test
