/*
 * Caches preview bytes by key within a byte budget, dropping the least recently used entries
 * first. m_entries maps each key to its bytes and to its place in m_order, a list that holds the
 * most recent key at the front. Every public member takes m_mutex, so one cache can be shared
 * across threads.
 */
#include "core/preview/PreviewCache.h"

namespace kestrel {

PreviewCache::PreviewCache(std::size_t capacityBytes) : m_capacity(capacityBytes) {}

std::shared_ptr<const std::string> PreviewCache::Find(const PreviewKey& key) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_entries.find(key);
    if (it == m_entries.end()) return nullptr;
    // splice moves the key to the front without invalidating the iterator stored in the entry.
    m_order.splice(m_order.begin(), m_order, it->second.place);
    return it->second.bytes;
}

void PreviewCache::Insert(const PreviewKey& key, std::shared_ptr<const std::string> bytes) {
    if (!bytes) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_entries.find(key);
    if (it != m_entries.end()) {
        // A new value replaces the old one, whose size leaves the total first.
        m_bytes -= it->second.bytes->size();
        m_order.erase(it->second.place);
        m_entries.erase(it);
    }
    // Kept, it would push everything else out and then not fit either.
    if (bytes->size() > m_capacity) return;
    m_order.push_front(key);
    m_bytes += bytes->size();
    m_entries.emplace(key, Entry{std::move(bytes), m_order.begin()});
    DropToFit();
}

void PreviewCache::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.clear();
    m_order.clear();
    m_bytes = 0;
}

std::size_t PreviewCache::Bytes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bytes;
}

std::size_t PreviewCache::Count() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.size();
}

// With m_mutex held.
void PreviewCache::DropToFit() {
    // Drops from the back, the least recently used, until the total fits. The entry just put at
    // the front fits on its own, since larger ones are refused before.
    while (m_bytes > m_capacity && !m_order.empty()) {
        auto it = m_entries.find(m_order.back());
        m_bytes -= it->second.bytes->size();
        m_entries.erase(it);
        m_order.pop_back();
    }
}

}  // namespace kestrel
