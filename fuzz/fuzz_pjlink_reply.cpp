// What a PJLink projector sends comes from any device on the network. The
// bytes go through the line splitter in pieces (the first byte picks the
// piece size, as recv might cut them), every line is read as the greeting
// and as the reply to each query. Beyond not crashing: no line is longer
// than the limit, every field holds only what it may, and what is stored for
// the next asker reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/pjlink/PjlinkReply.h"
#include "core/pjlink/ProjectorLock.h"

using namespace kestrel::pjlink;

namespace {

void Check(const ProjectorStatus& s) {
    for (const std::string* text : {&s.name, &s.maker, &s.model, &s.info}) {
        if (text->size() > 128) std::abort();
        for (char c : *text)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) std::abort();
    }
    if (s.lamps.size() > 8 || s.inputs.size() > LineSplitter::kMaxLine / 3) std::abort();
    for (const Lamp& l : s.lamps)
        if (l.hours < 0 || l.on < -1 || l.on > 1) std::abort();
    for (int e : s.errors)
        if (e < 0 || e > 2) std::abort();
    if (s.input.size() > 2 || s.pjlinkClass.size() > 1) std::abort();
    ProjectorStatus back;
    if (!ReadStoredText(StoredText(s), back) || StoredText(back) != StoredText(s)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] % 64;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const std::size_t n = size - 1;
    LineSplitter lines;
    ProjectorStatus status;
    std::string line;
    for (std::size_t off = 0; off < n; off += piece) {
        lines.Feed(bytes + off, std::min(piece, n - off));
        for (LineSplitter::Next next; (next = lines.Take(line)) != LineSplitter::Next::kNeedMore;) {
            if (next == LineSplitter::Next::kTooLong) continue;
            if (line.empty() || line.size() > LineSplitter::kMaxLine) std::abort();
            const Greeting g = ParseGreeting(line);
            if (g.random.size() > 32 || (g.kind != Greeting::Kind::kAuth && !g.random.empty()))
                std::abort();
            for (int f = 0; f < static_cast<int>(Field::kCount); ++f) {
                const Reply r = ParseReply(line, QueryWord(static_cast<Field>(f)));
                if (r.kind != ReplyKind::kValue && !r.value.empty()) std::abort();
                ApplyReply(status, static_cast<Field>(f), r);
            }
        }
    }
    Check(status);
    return 0;
}
