/*
 * Keeps one projector's lock and its cached last result on disk. Acquire opens or creates the lock
 * file and holds flock on it; LoadRecent, Store and Forget do nothing unless that lock is held.
 * The status file beside it is an asker line with a salted MD5 of the password, followed by
 * StoredText's lines, which ReadStoredText parses back strictly. StateKey turns host and port into
 * the stem of both file names.
 */
#include "core/pjlink/ProjectorLock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "core/io/AtomicFileWriter.h"
#include "core/io/StateFolder.h"
#include "core/net/SocketIo.h"
#include "core/pjlink/Md5.h"

namespace kestrel::pjlink {

namespace {

// The first line of the stored text; text that starts otherwise is not read.
constexpr const char* kMagic = "kestrel-pjlink-status 1";
// The longest single wait between two flock tries.
constexpr int kLockRetryMs = 20;

std::int64_t EpochMs(std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

std::string Join(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

// Stored text is one line per value: no line ends inside one.
std::string OneLine(std::string s) {
    // Line ends and NUL become spaces, so a value such as a projector name cannot add or break a
    // line of the stored text.
    std::replace_if(
        s.begin(), s.end(), [](char c) { return c == '\n' || c == '\r' || c == '\0'; }, ' ');
    return s;
}

bool ToInt(const std::string& s, long long& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    // The whole string must be a number: errno reports overflow and any trailing byte fails, so
    // "12x" and "" are refused.
    out = std::strtoll(s.c_str(), &end, 10);
    return errno == 0 && end && *end == '\0';
}

}  // namespace

std::string DefaultStateFolder() {
    return StateFolder("pjlink");
}

std::string StateKey(const std::string& host, int port) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : host) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        // A leading dot is escaped, so no key starts with '.': host ".x" gives "%2Ex".
        if (plain && !(out.empty() && c == '.')) {
            out += static_cast<char>(c);
        } else {
            // Each other byte becomes '%' and two uppercase hex digits: ':' gives "%3A", and '%'
            // itself gives "%25".
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out + "_" + std::to_string(port);
}

std::string StoredText(const ProjectorStatus& s) {
    // Fields are written in one fixed order, one key=value line each; ReadStoredText accepts them
    // in any order.
    std::string t = std::string(kMagic) + "\n";
    auto put = [&](const char* key, const std::string& value) {
        t += key;
        t += '=';
        t += OneLine(value);
        t += '\n';
    };
    put("queriedAt", std::to_string(EpochMs(s.queriedAt)));
    put("reachable", s.reachable ? "1" : "0");
    put("authError", s.authError ? "1" : "0");
    put("power", std::to_string(static_cast<int>(s.power)));
    put("input", s.input);
    put("mute", std::string(s.videoMuted ? "1" : "0") + (s.audioMuted ? "1" : "0"));
    std::string errors;
    // Each error state is one digit, clamped to 0 to 9 so it stays one character.
    for (int e : s.errors) errors += static_cast<char>('0' + std::clamp(e, 0, 9));
    put("errors", errors);
    std::vector<std::string> lamps;
    for (const Lamp& l : s.lamps)
        lamps.push_back(std::to_string(l.hours) + ":" + std::to_string(l.on));
    put("lamps", Join(lamps));
    put("class", s.pjlinkClass);
    put("name", s.name);
    put("maker", s.maker);
    put("model", s.model);
    put("info", s.info);
    put("inputs", Join(s.inputs));
    std::string fields;
    // One digit per field state, in the order of status.fields.
    for (FieldState f : s.fields) fields += static_cast<char>('0' + static_cast<int>(f));
    put("fields", fields);
    put("error", s.errorText);
    return t;
}

bool ReadStoredText(std::string_view text, ProjectorStatus& out) {
    ProjectorStatus s;
    std::size_t pos = text.find('\n');
    if (pos == std::string_view::npos || text.substr(0, pos) != kMagic) return false;
    int seen = 0;
    // Lines are read up to the last newline and text after it is ignored. A file cut short loses
    // its last line and then fails the count below.
    for (std::size_t start = pos + 1, nl; (nl = text.find('\n', start)) != std::string_view::npos;
         start = nl + 1) {
        const std::string line(text.substr(start, nl - start));
        const std::size_t eq = line.find('=');
        // A line without '=', a key not known below, or a known key whose value fails its check
        // rejects the whole text.
        if (eq == std::string::npos) return false;
        const std::string key = line.substr(0, eq), v = line.substr(eq + 1);
        long long n = 0;
        ++seen;
        if (key == "queriedAt" && ToInt(v, n)) {
            s.queriedAt = std::chrono::system_clock::time_point(std::chrono::milliseconds(n));
        } else if (key == "reachable" || key == "authError") {
            (key == "reachable" ? s.reachable : s.authError) = v == "1";
        } else if (key == "power" && ToInt(v, n) && n >= -1 && n <= 3) {
            s.power = static_cast<Power>(n);
        } else if (key == "input") {
            s.input = v;
        } else if (key == "mute" && v.size() == 2) {
            s.videoMuted = v[0] == '1';
            s.audioMuted = v[1] == '1';
        } else if (key == "errors" && v.size() == 6) {
            for (int i = 0; i < 6; ++i) s.errors[i] = v[i] - '0';
        } else if (key == "lamps") {
            // Pairs of hours:on separated by spaces; any pair that does not read as two integers
            // rejects the text. An empty value leaves no lamps.
            std::size_t i = 0;
            while (i < v.size()) {
                std::size_t sp = v.find(' ', i);
                if (sp == std::string::npos) sp = v.size();
                const std::string lamp = v.substr(i, sp - i);
                const std::size_t colon = lamp.find(':');
                long long hours = 0, on = 0;
                if (colon == std::string::npos || !ToInt(lamp.substr(0, colon), hours) ||
                    !ToInt(lamp.substr(colon + 1), on))
                    return false;
                s.lamps.push_back({static_cast<int>(hours), static_cast<int>(on)});
                i = sp + 1;
            }
        } else if (key == "class") {
            s.pjlinkClass = v;
        } else if (key == "name" || key == "maker" || key == "model" || key == "info") {
            (key == "name"    ? s.name
             : key == "maker" ? s.maker
             : key == "model" ? s.model
                              : s.info) = v;
        } else if (key == "inputs") {
            std::size_t i = 0;
            while (i < v.size()) {
                std::size_t sp = v.find(' ', i);
                if (sp == std::string::npos) sp = v.size();
                if (sp > i) s.inputs.push_back(v.substr(i, sp - i));
                i = sp + 1;
            }
        } else if (key == "fields" && v.size() == s.fields.size()) {
            for (std::size_t i = 0; i < v.size(); ++i) {
                const int f = v[i] - '0';
                if (f < 0 || f > static_cast<int>(FieldState::kBadReply)) return false;
                s.fields[i] = static_cast<FieldState>(f);
            }
        } else if (key == "error") {
            s.errorText = v;
        } else {
            return false;
        }
    }
    // StoredText writes sixteen keys, so a text with more or fewer lines than that is refused.
    if (seen != 16) return false;  // every key above, once
    out = std::move(s);
    return true;
}

ProjectorLock::ProjectorLock(std::string folder, std::string key)
    : m_folder(std::move(folder)), m_key(std::move(key)) {}

ProjectorLock::Result ProjectorLock::Acquire(std::chrono::steady_clock::time_point deadline,
                                             const AbortFlag* abort) {
    // Any failure to make the folder or open the file is kNoFolder, which the caller takes as a
    // reason to go on without the lock.
    if (m_folder.empty() || !MakePrivateFolders(m_folder)) return Result::kNoFolder;
    const std::string path = m_folder + "/" + m_key + ".lock";
    // Created 0600 if missing and never truncated; O_NOFOLLOW refuses a symbolic link in its
    // place.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.Valid()) return Result::kNoFolder;
    // flock has no deadline of its own: try, then sleep on the abort flag's
    // descriptor for a short while, until the deadline.
    for (;;) {
        if (Raised(abort)) return Result::kCancelled;
        if (::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0) break;
        // EWOULDBLOCK means another holder has the lock and EINTR is simply tried again; any other
        // error gives up.
        if (errno != EWOULDBLOCK && errno != EINTR) return Result::kNoFolder;
        const int left = net::MsLeft(deadline);
        if (left <= 0) return Result::kTimedOut;
        // Without an abort flag the descriptor is -1, which poll ignores, so this is a plain sleep
        // of up to 20 ms. With a flag, raising it ends the sleep at once, and the loop then
        // returns kCancelled.
        pollfd p{abort ? abort->WaitFd() : -1, POLLIN, 0};
        ::poll(&p, 1, std::min(left, kLockRetryMs));
    }
    // The descriptor moves into m_lock, so the lock lasts as long as this object.
    m_lock = std::move(fd);
    return Result::kLocked;
}

bool ProjectorLock::LoadRecent(int minGapMs, const std::string& password,
                               ProjectorStatus& status) const {
    // A gap of zero or less means no result is recent enough.
    if (!m_lock.Valid() || minGapMs <= 0) return false;
    UniqueFd fd(::open(StatusPath().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.Valid()) return false;
    std::string text;
    char buf[4096];
    for (ssize_t got; (got = ReadSome(fd.Get(), buf, sizeof buf)) > 0;) {
        text.append(buf, static_cast<std::size_t>(got));
        // More than 64 KiB is taken as not a status file Store wrote.
        if (text.size() > 64 * 1024) return false;
    }
    // Only an asker with the password of the stored round gets its result:
    // one with another (say, a wrong) password must not be given what only
    // the right one could learn.
    const std::size_t nl = text.find('\n');
    // The first line is asker=<salt>:<hex MD5 of salt then password>. The digest is recomputed
    // with the caller's password and must match.
    if (text.compare(0, 6, "asker=") != 0 || nl == std::string::npos) return false;
    const std::string asker = text.substr(6, nl - 6);
    const std::size_t colon = asker.find(':');
    if (colon == std::string::npos ||
        asker.substr(colon + 1) != Md5Hex(asker.substr(0, colon) + password))
        return false;
    ProjectorStatus stored;
    if (!ReadStoredText(std::string_view(text).substr(nl + 1), stored)) return false;
    // A negative age (a time ahead of the clock) is refused, as is one at or past the gap. With a
    // gap of 5000 ms, a result stored 4999 ms ago is used and one stored 5000 ms ago is not.
    const auto age = std::chrono::system_clock::now() - stored.queriedAt;
    if (age < std::chrono::milliseconds(0) || age >= std::chrono::milliseconds(minGapMs))
        return false;
    status = std::move(stored);
    return true;
}

void ProjectorLock::Store(const ProjectorStatus& status, const std::string& password) const {
    if (!m_lock.Valid()) return;
    // The password itself is never written: a salted digest tells the next
    // asker's from another.
    std::random_device random;
    char salt[17];
    // Two random 32-bit values as 16 hex digits, plus the terminator, fill the 17 bytes.
    std::snprintf(salt, sizeof salt, "%08x%08x", random(), random());
    const std::string asker = std::string("asker=") + salt + ":" + Md5Hex(salt + password) + "\n";
    AtomicFileWriter writer(StatusPath());
    // A failed open or write returns without committing, so the file is replaced only through
    // Commit.
    if (!writer.Open(0600) || !writer.Write(asker + StoredText(status))) return;
    writer.Commit(AtomicFileWriter::Sync::kData);
}

void ProjectorLock::Forget() const {
    // Does nothing unless the lock is held; the result of unlink is not checked, so a missing file
    // is no concern.
    if (m_lock.Valid()) ::unlink(StatusPath().c_str());
}

}  // namespace kestrel::pjlink
