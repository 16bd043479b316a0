// The size and time of one name, asked of the server for that name alone:
// what a caller needs that has a path but no listing of its folder (a
// slot file names an image path).
#include <charconv>
#include <string_view>

#include "core/ftp/FtpSessionImpl.h"

namespace kestrel {

using namespace ftpimpl;

namespace {

// The text of a one-line "213 <value>" reply, "" when it is not one.
std::string_view Value213(const Reply& r) {
    if (r.code != 213 || r.text.size() < 5 || r.text.find('\n') != std::string::npos) return {};
    std::string_view v(r.text);
    v.remove_prefix(4);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\r')) v.remove_suffix(1);
    return v;
}

// A SIZE value; -1 when it is no number of bytes that fits.
std::int64_t SizeValue(std::string_view digits) {
    std::int64_t value = -1;
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return -1;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return ec == std::errc() && end == digits.data() + digits.size() ? value : -1;
}

}  // namespace

PathKind FtpSession::Impl::Describe(const std::string& abs, FtpEntry& out) {
    if (abs == "/") {
        out.isFolder = true;
        return Known(PathKind::kFolder);
    }
    if (mlsd) {
        if (!Ask({"MLST " + abs})) return PathKind::kUnknown;
        const Reply r = ReplyTo("MLST ");
        if (r.code == 550) return Known(PathKind::kMissing);
        FtpEntry facts;
        if (r.code / 100 == 2 && EntryFromMlst(r, facts)) {
            out.isFolder = facts.isFolder;
            out.isLink = facts.isLink;
            out.size = facts.size;
            out.modified = facts.modified;
            return Known(facts.isFolder ? PathKind::kFolder : PathKind::kFile);
        }
    }
    // SIZE is refused in ASCII mode by some servers (550, as for a
    // missing file): binary first.
    if (!Ask({"TYPE I", "SIZE " + abs, "MDTM " + abs})) return PathKind::kUnknown;
    const Reply size = ReplyTo("SIZE "), time = ReplyTo("MDTM ");
    out.size = SizeValue(Value213(size));
    out.modified = std::string(Value213(time));
    if (size.code == 213 || time.code == 213) return Known(PathKind::kFile);
    // Both refused: a folder (neither has a size or time for one) or
    // nothing; the probe tells them apart.
    const PathKind kind = Probe(abs);
    out.isFolder = kind == PathKind::kFolder;
    return kind;
}

PathKind FtpSession::Describe(const std::string& path, FtpEntry& out) {
    out = FtpEntry{};
    if (!d->CheckOpen() || !d->PathOk(path)) return PathKind::kUnknown;
    const std::string abs = Impl::Absolute(path);
    out.name = abs.substr(abs.rfind('/') + 1);
    return d->Describe(abs, out);
}

}  // namespace kestrel
