#pragma once
// One entry of a transfer or listing list. Lists keep every folder before its
// contents.
#include <cstdint>
#include <string>
#include <vector>

namespace kestrel {

struct CFileInfo {
    std::string m_strPath;  // full path: projector path or local path
    std::string m_strBase;  // relative path = m_strPath minus the first size() chars of this
    bool m_bFile = false;   // true for a file, false for a folder
    // Bytes of a file as the local file system or the projector's listing
    // gave them; -1 when unknown (folders, listings without sizes).
    std::int64_t m_nSize = -1;

    // Entries are the same when path, base and kind are; the size is what
    // was seen of them, not part of what they are.
    bool operator==(const CFileInfo& o) const {
        return m_strPath == o.m_strPath && m_strBase == o.m_strBase && m_bFile == o.m_bFile;
    }
};

using FileInfoList = std::vector<CFileInfo>;

}  // namespace kestrel
