// Listings: MLSD or LIST, complete only when the server says so, and the
// links a server hides in MLSD.
#include <algorithm>
#include <map>

#include "core/ftp/FtpSessionImpl.h"

namespace kestrel {

using namespace ftpimpl;

std::size_t FtpSession::Impl::ListWriteCb(char* ptr, std::size_t size, std::size_t n, void* user) {
    (void)ptr;
    auto* self = static_cast<Impl*>(user);
    self->Touch();
    // The bytes themselves were kept by the debug callback.
    return self->listingTooBig ? 0 : size * n;
}

// Lists `abs` with MLSD or LIST into `parsed`. True only when the server
// completed the listing (226 or 250 after the data): libcurl takes a 450
// to LIST for "no files" and reports success, so the final reply is
// read from the transcript.
bool FtpSession::Impl::Listing(const std::string& abs, bool useMlsd, ParsedListing& parsed) {
    parsed = {};
    const char* verb = useMlsd ? "MLSD" : "LIST";
    const int savedLimit = operationLimitMs;
    operationLimitMs = settings.listTimeoutMs;
    listing = true;
    CURLcode rc = Run(
        [&] {
            sink.clear();
            listingTooBig = false;
            BaseOptions(Url(abs, true));
            if (useMlsd) curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "MLSD");
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::ListWriteCb);
            curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
        },
        [] { return false; });
    operationLimitMs = savedLimit;
    listing = false;
    std::string data;
    data.swap(sink);
    if (rc != CURLE_OK) return Fail(MapError(rc));
    const Reply final = FinalReplyTo(verb);
    if (final.code == 0) return Fail(ftperr::kConnectionAborted);
    Answered(final);
    if (final.code != 226 && final.code != 250) return Fail(ftperr::kExtendedError);
    parsed = ParseListing(data, useMlsd);
    lastError = 0;
    return true;
}

bool FtpSession::List(const std::string& path, std::vector<FtpEntry>& out, ListDetail* detail) {
    out.clear();
    if (detail) {
        detail->unreadable = 0;
        detail->unreadableNames.clear();
    }
    if (!d->CheckOpen() || !d->PathOk(path)) return false;
    const std::string abs = Impl::Absolute(path);
    ParsedListing parsed;
    if (!d->Listing(abs, d->mlsd, parsed)) return false;
    if (detail && detail->checkLinks && d->mlsd) {
        // Some servers follow links in MLSD (a link to a folder is a
        // "type=dir") but show them as links in LIST, and leave out of MLSD
        // a link they cannot follow (its target is gone). A walk must know
        // every entry: a delete that missed one would empty the folder and
        // then fail to remove it.
        ParsedListing plain;
        if (!d->Listing(abs, false, plain)) return false;
        std::map<std::string, const FtpEntry*> listed;
        for (const auto& e : plain.entries) listed.emplace(e.name, &e);
        for (auto& e : parsed.entries) {
            auto it = listed.find(e.name);
            if (it == listed.end()) continue;
            if (it->second->isLink) {
                e.isLink = true;
                e.isFolder = false;
                e.size = -1;
            }
            listed.erase(it);
        }
        // What LIST shows and MLSD left out is an entry all the same.
        for (const auto& e : plain.entries)
            if (listed.count(e.name)) parsed.entries.push_back(e);
        // A line of that LIST that could not be read may be a link's; a
        // name MLSD could not give either is the same entry, counted once.
        parsed.unreadable += plain.unreadable;
        for (std::string& name : plain.unreadableNames) {
            const auto& named = parsed.unreadableNames;
            if (std::find(named.begin(), named.end(), name) == named.end())
                parsed.unreadableNames.push_back(std::move(name));
            else
                --parsed.unreadable;
        }
    }
    if (detail) {
        detail->unreadable = parsed.unreadable;
        detail->unreadableNames = std::move(parsed.unreadableNames);
    }
    out = std::move(parsed.entries);
    if (out.empty() && parsed.unreadable == 0) return d->Fail(ftperr::kNoMoreFiles);
    d->lastError = 0;
    return true;
}

}  // namespace kestrel
