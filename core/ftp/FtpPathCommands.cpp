// Commands on paths through the control connection, and the probe of one
// name.
#include <cctype>
#include <string_view>

#include "core/ftp/FtpSessionImpl.h"

namespace kestrel {

using namespace ftpimpl;

// Commands (checked by the caller) through CURLOPT_QUOTE, in order, on
// the control connection. The leading '*' keeps libcurl from treating a
// refusal as a transfer failure (which would also drop the control
// connection) and makes it go on with the next command; the replies are
// read from the transcript instead.
CURLcode FtpSession::Impl::RunQuote(const std::vector<std::string>& commands,
                                    const std::function<bool()>& reached) {
    Slist list;
    for (const auto& c : commands) {
        // Appending returns the list's head (a new one for the first).
        curl_slist* head = curl_slist_append(list.get(), ("*" + c).c_str());
        if (!head) return CURLE_OUT_OF_MEMORY;
        if (!list) list.reset(head);
    }
    return Run(
        [&] {
            BaseOptions(urlBase + "/");
            curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
            curl_easy_setopt(easy, CURLOPT_QUOTE, list.get());
        },
        reached);
}

// Makes `r` the reply LastResponse and LastReplyCode report.
void FtpSession::Impl::Answered(const Reply& r) {
    lastResponse = r.text;
    lastReplyCode = r.code;
}

// One command through CURLOPT_QUOTE; a refusal (4xx, 5xx) is a failure.
bool FtpSession::Impl::Quote(const std::string& command, Reply* reply) {
    if (!CheckOpen()) return false;
    if (HasControlChars(command) || command.empty()) return Fail(ftperr::kInvalidName);
    CURLcode rc = RunQuote({command}, [&] { return Sent(command); });
    Reply r = ReplyTo(command);
    if (reply) *reply = r;
    if (r.code == 0) return Fail(rc != CURLE_OK ? MapError(rc) : ftperr::kConnectionAborted);
    Answered(r);
    if (r.code == 421 || outOfStep) return Fail(ftperr::kConnectionAborted);
    if (r.code >= 400) return Fail(ftperr::kExtendedError);
    lastError = 0;
    return true;
}

// The outcome of RNFR + RNTO from their replies. libcurl sends RNTO even
// after a refused RNFR; the refusal then decides, and is the reply
// reported (the RNTO's "503 bad sequence" says nothing).
FtpSession::RenameResult FtpSession::Impl::RenameOutcome(CURLcode rc) {
    using R = FtpSession::RenameResult;
    const Reply from = ReplyTo("RNFR "), to = ReplyTo("RNTO ");
    const Reply& decisive = from.code == 350 ? to : from;
    if (decisive.code == 0 || decisive.code == 421) {
        // No answer, or the server is closing the connection (421):
        // nothing was refused.
        if (decisive.code == 421 || rc == CURLE_OK)
            Fail(ftperr::kConnectionAborted);
        else
            Fail(MapError(rc));
        return R::Failed;
    }
    Answered(decisive);
    if (from.code == 350 && to.code / 100 == 2) {
        lastError = 0;
        return R::Done;
    }
    Fail(ftperr::kExtendedError);
    return NotImplemented(decisive.code) ? R::Unsupported : R::Refused;
}

// The fact line of an MLST reply (the one line that starts with a space)
// as an entry; false when the reply held none with a type of ours. Its
// name is the path as the server wrote it.
bool FtpSession::Impl::EntryFromMlst(const Reply& r, FtpEntry& entry) {
    std::size_t start = 0;
    while (start < r.text.size()) {
        std::size_t end = r.text.find('\n', start);
        if (end == std::string::npos) end = r.text.size();
        std::string_view line(r.text.data() + start, end - start);
        start = end + 1;
        if (line.empty() || line[0] != ' ') continue;
        if (ParseMlsdLine(line.substr(1), entry)) return true;
    }
    return false;
}

// What MLST said of `abs`: kUnknown when its reply held no fact line
// with a type of ours.
PathKind FtpSession::Impl::KindFromMlst(const Reply& r) {
    FtpEntry e;
    if (!EntryFromMlst(r, e)) return PathKind::kUnknown;
    return e.isFolder ? PathKind::kFolder : PathKind::kFile;
}

// Quoted commands whose replies Probe reads; false (LastError set) when
// the connection failed or the replies cannot be trusted.
bool FtpSession::Impl::Ask(const std::vector<std::string>& commands) {
    CURLcode rc = RunQuote(commands, [&] { return Sent(commands.back()); });
    const Reply last = ReplyTo(commands.back());
    if (last.code == 0) return Fail(rc != CURLE_OK ? MapError(rc) : ftperr::kConnectionAborted);
    Answered(last);
    if (last.code == 421 || outOfStep) return Fail(ftperr::kConnectionAborted);
    return true;
}

PathKind FtpSession::Impl::Known(PathKind kind) {
    lastError = 0;
    return kind;
}

PathKind FtpSession::Impl::Probe(const std::string& abs) {
    // The root has no parent to tell an empty folder from nothing.
    if (abs == "/") return Known(PathKind::kFolder);
    if (mlsd) {
        if (!Ask({"MLST " + abs})) return PathKind::kUnknown;
        const Reply r = ReplyTo("MLST ");
        if (r.code == 550) return Known(PathKind::kMissing);
        if (r.code / 100 == 2) {
            PathKind kind = KindFromMlst(r);
            if (kind != PathKind::kUnknown) return Known(kind);
        }
    }
    // SIZE is refused in ASCII mode by some servers (550, as for a
    // missing file): binary first.
    if (!Ask({"TYPE I", "SIZE " + abs})) return PathKind::kUnknown;
    const int size = ReplyTo("SIZE ").code;
    if (size == 213) return Known(PathKind::kFile);
    // A listing of the name: a file's own line, a folder's content, or
    // nothing.
    ParsedListing named;
    if (!Listing(abs, false, named)) {
        // Both refused the name: it is not there.
        if (size == 550 && lastReplyCode == 550) return Known(PathKind::kMissing);
        return PathKind::kUnknown;
    }
    const std::string base = abs.substr(abs.rfind('/') + 1);
    if (!named.entries.empty()) {
        if (named.unreadable == 0 && named.entries.size() == 1 && named.entries[0].name == base &&
            !named.entries[0].isFolder) {
            return Known(PathKind::kFile);
        }
        return Known(PathKind::kFolder);
    }
    if (named.unreadable > 0 || size != 550) return Known(PathKind::kUnknown);
    // An empty folder lists as empty too, and SIZE refuses folders: the
    // parent's listing tells the two apart.
    const std::size_t slash = abs.rfind('/');
    ParsedListing parent;
    if (!Listing(slash == 0 ? "/" : abs.substr(0, slash), mlsd, parent)) {
        return PathKind::kUnknown;
    }
    for (const auto& e : parent.entries) {
        if (e.name == base) return Known(e.isFolder ? PathKind::kFolder : PathKind::kFile);
    }
    return Known(PathKind::kMissing);
}

std::string FtpSession::CurrentDirectory() {
    if (!d->CheckOpen()) return "";
    if (d->entryPathValid) return d->entryPath;
    std::string reply;
    if (!Command("PWD", &reply)) return "";
    auto q1 = reply.find('"');
    if (q1 == std::string::npos) return "";
    std::string dir;
    for (std::size_t i = q1 + 1; i < reply.size(); ++i) {
        if (reply[i] == '"') {
            if (i + 1 < reply.size() && reply[i + 1] == '"') {
                dir += '"';
                ++i;
                continue;
            }
            d->entryPath = dir;
            d->entryPathValid = true;
            return dir;
        }
        dir += reply[i];
    }
    return "";
}

bool FtpSession::CreateDirectory(const std::string& path) {
    if (!d->CheckOpen() || !d->PathOk(path)) return false;
    return d->Quote("MKD " + Impl::Absolute(path), nullptr);
}

bool FtpSession::DeleteFile(const std::string& path) {
    if (!d->CheckOpen() || !d->PathOk(path)) return false;
    return d->Quote("DELE " + Impl::Absolute(path), nullptr);
}

bool FtpSession::RemoveDirectory(const std::string& path) {
    if (!d->CheckOpen() || !d->PathOk(path)) return false;
    return d->Quote("RMD " + Impl::Absolute(path), nullptr);
}

FtpSession::RenameResult FtpSession::Rename(const std::string& from, const std::string& to) {
    if (!d->CheckOpen() || !d->PathOk(from) || !d->PathOk(to)) return RenameResult::Failed;
    // Nothing is renamed before RNFR is accepted, so a connection found dead
    // until then may be renewed and the pair sent again.
    CURLcode rc = d->RunQuote({"RNFR " + Impl::Absolute(from), "RNTO " + Impl::Absolute(to)},
                              [&] { return d->ReplyTo("RNFR ").code == 350; });
    return d->RenameOutcome(rc);
}

PathKind FtpSession::Probe(const std::string& path) {
    if (!d->CheckOpen() || !d->PathOk(path)) return PathKind::kUnknown;
    return d->Probe(Impl::Absolute(path));
}

bool FtpSession::Command(const std::string& command, std::string* reply) {
    Reply r;
    bool ok = d->Quote(command, &r);
    if (reply) *reply = r.text;
    std::string verb = command.substr(0, command.find(' '));
    for (auto& c : verb) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (verb == "CWD" || verb == "CDUP" || verb == "XCWD" || verb == "XCUP") {
        d->entryPathValid = false;
    }
    return ok;
}

}  // namespace kestrel
