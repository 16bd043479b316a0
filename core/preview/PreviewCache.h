#pragma once
// Bytes of fetched projector files, in memory, bounded in bytes: the least
// recently used go first. An entry is known by the file's path, size and
// time as the listing gave them, so a file changed on the projector is
// fetched again. Safe to use from several threads.
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

namespace kestrel {

struct PreviewKey {
    std::string path;        // absolute projector path
    std::int64_t size = -1;  // bytes as listed; -1 unknown
    std::string modified;    // the time as listed (FtpEntry::modified); "" unknown

    bool operator<(const PreviewKey& o) const {
        return std::tie(path, size, modified) < std::tie(o.path, o.size, o.modified);
    }
    bool operator==(const PreviewKey& o) const {
        return path == o.path && size == o.size && modified == o.modified;
    }
};

class PreviewCache {
public:
    explicit PreviewCache(std::size_t capacityBytes);

    // The bytes, made the most recently used; null when not held.
    std::shared_ptr<const std::string> Find(const PreviewKey& key);
    // Keeps `bytes` under `key` (replacing what it held), then drops the
    // least recently used until the total fits. Bytes larger than the whole
    // capacity are not kept.
    void Insert(const PreviewKey& key, std::shared_ptr<const std::string> bytes);
    void Clear();
    std::size_t Bytes() const;
    std::size_t Count() const;

private:
    using Order = std::list<PreviewKey>;  // front: most recently used
    struct Entry {
        std::shared_ptr<const std::string> bytes;
        Order::iterator place;
    };
    void DropToFit();

    const std::size_t m_capacity;
    mutable std::mutex m_mutex;
    Order m_order;
    std::map<PreviewKey, Entry> m_entries;
    std::size_t m_bytes = 0;
};

}  // namespace kestrel
