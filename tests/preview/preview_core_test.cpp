// The projector preview's fetcher and its cache, against the real loopback
// server (pyftpdlib) and, for what it cannot be made to do, scripted ones.
#include <gtest/gtest.h>
#include <utime.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "core/preview/PreviewFetcher.h"
#include "tests/support/FtpTestServer.h"

using namespace kestrel;
using namespace kestrel::test;
namespace fs = std::filesystem;

namespace {

using Status = PreviewStatus;
using Kind = PreviewFetcher::Kind;

// Bounds of the waits below: far beyond what any step takes on loopback,
// far below what a step that was not cancelled would take on a trickling
// server.
constexpr int kWaitMs = 30000;

FtpSettings Patient() {
    FtpSettings s;
    s.connectTimeoutMs = 5000;
    s.replyTimeoutMs = s.dataIdleTimeoutMs = 10000;
    return s;
}

PreviewTarget TargetOf(const PyFtpServer& server) {
    return {Patient(), server.address(), server.user(), server.password()};
}

// Waits (bounded) until `done` holds.
template <typename Pred>
bool WaitUntil(Pred done, int ms = kWaitMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// What the fetcher delivered, in order, from its thread.
class Deliveries {
public:
    PreviewFetcher::Deliver To() {
        return [this](const PreviewResult& r) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_results.push_back(r);
            m_changed.notify_all();
        };
    }
    // The delivery of request `id`, waiting up to kWaitMs for it.
    std::optional<PreviewResult> Wait(std::uint64_t id) {
        std::unique_lock<std::mutex> lock(m_mutex);
        std::optional<PreviewResult> found;
        m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] {
            for (const auto& r : m_results)
                if (r.id == id) found = r;
            return found.has_value();
        });
        return found;
    }
    std::vector<std::uint64_t> Ids() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::uint64_t> ids;
        for (const auto& r : m_results) ids.push_back(r.id);
        return ids;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<PreviewResult> m_results;
};

// Holds a delivery (the worker) until opened; opened on every way out of a
// test.
class Gate {
public:
    ~Gate() { Open(); }
    void Open() {
        if (!m_open.exchange(true)) m_promise.set_value();
    }
    std::shared_future<void> Opened() const { return m_opened; }

private:
    std::atomic<bool> m_open{false};
    std::promise<void> m_promise;
    std::shared_future<void> m_opened = m_promise.get_future().share();
};

// The key of `path` as the folder's listing gives it (its own connection).
PreviewKey Listed(const PyFtpServer& server, const std::string& path) {
    FtpSession s(Patient());
    std::vector<FtpEntry> entries;
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = path.substr(path.rfind('/') + 1);
    if (!s.Open(server.address(), server.user(), server.password()) || !s.List(folder, entries))
        return {path, -2, "not listed"};
    for (const auto& e : entries)
        if (e.name == name) return {path, e.size, e.modified};
    return {path, -2, "not listed"};
}

PreviewKey Unlisted(const std::string& path) {
    return {path, -1, ""};
}

std::string Bytes(const std::optional<PreviewResult>& r) {
    return r && r->bytes ? *r->bytes : "";
}

std::string Mode(bool mlsd) {
    return mlsd ? "MLSD" : "LIST only";
}

class PreviewFetchTest : public ::testing::TestWithParam<bool> {
protected:
    PyFtpServer::Options Options() const {
        PyFtpServer::Options o;
        o.mlsd = GetParam();
        return o;
    }
};

}  // namespace

// ------------------------------------------------------------------- cache

// Each step, then what the cache holds (most recently used first) and its
// bytes. Capacity 10.
TEST(PreviewCacheTest, LeastRecentlyUsedGoFirst) {
    struct Step {
        const char* what;
        char op;  // 'i' insert, 'f' find, 'c' clear
        std::string path;
        std::size_t size;
        std::string held;  // paths, most recently used first
        std::size_t bytes;
        bool found = true;  // of 'f'
    };
    const std::vector<Step> steps = {
        {"a", 'i', "a", 4, "a", 4},
        {"b", 'i', "b", 4, "ba", 8},
        {"a used", 'f', "a", 0, "ab", 8},
        {"c pushes out b, the least recently used", 'i', "c", 4, "ca", 8},
        {"b is gone", 'f', "b", 0, "ca", 8, false},
        {"exactly full", 'i', "d", 2, "dca", 10},
        {"a replaced by more bytes is the newest; c, now the oldest, goes", 'i', "a", 7, "ad", 9},
        {"larger than the whole cache: not kept, nothing else goes", 'i', "e", 11, "ad", 9},
        {"a replaced by bytes larger than the cache: the old ones go too", 'i', "a", 11, "d", 2},
        {"empty bytes are kept", 'i', "z", 0, "zd", 2},
        {"the whole capacity: d, the oldest, goes", 'i', "f", 10, "fz", 10},
        {"clear", 'c', "", 0, "", 0},
        {"after a clear", 'f', "f", 0, "", 0, false},
    };
    PreviewCache cache(10);
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        const PreviewKey key{s.path, 1, "t"};
        if (s.op == 'i') cache.Insert(key, std::make_shared<const std::string>(s.size, 'x'));
        if (s.op == 'f') {
            EXPECT_EQ(cache.Find(key) != nullptr, s.found);
        }
        if (s.op == 'c') cache.Clear();
        EXPECT_EQ(cache.Bytes(), s.bytes);
        EXPECT_EQ(cache.Count(), s.held.size());
        // Each is held. Finding them changes their order (which the steps
        // after an eviction show): finding them again oldest first puts it
        // back.
        std::string found;
        for (char p : s.held) found += cache.Find({std::string(1, p), 1, "t"}) ? p : '-';
        EXPECT_EQ(found, s.held);
        for (auto it = s.held.rbegin(); it != s.held.rend(); ++it)
            cache.Find({std::string(1, *it), 1, "t"});
    }
}

// A key is the path, size and time: a file that changed is another entry.
TEST(PreviewCacheTest, SizeAndTimeArePartOfTheKey) {
    PreviewCache cache(100);
    cache.Insert({"/a.jpg", 3, "20261213094100"}, std::make_shared<const std::string>("old"));
    EXPECT_TRUE(cache.Find({"/a.jpg", 3, "20261213094100"}));
    EXPECT_FALSE(cache.Find({"/a.jpg", 4, "20261213094100"}));
    EXPECT_FALSE(cache.Find({"/a.jpg", 3, "20261213094200"}));
    EXPECT_FALSE(cache.Find({"/b.jpg", 3, "20261213094100"}));
}

// Several threads at once: the bound and the count of bytes hold (a race
// shows under the thread sanitizer).
TEST(PreviewCacheTest, SharedByThreads) {
    PreviewCache cache(1000);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&cache, t] {
            for (int i = 0; i < 2000; ++i) {
                const PreviewKey key{std::to_string((i * 7 + t) % 40), 1, ""};
                if (i % 3 == 0)
                    cache.Insert(key, std::make_shared<const std::string>(10 + i % 90, 'x'));
                else
                    cache.Find(key);
                if (i % 500 == 499 && t == 0) cache.Clear();
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_LE(cache.Bytes(), 1000u);
    std::size_t sum = 0, count = 0;
    for (int k = 0; k < 40; ++k) {
        if (auto b = cache.Find({std::to_string(k), 1, ""})) {
            sum += b->size();
            ++count;
        }
    }
    EXPECT_EQ(cache.Bytes(), sum);
    EXPECT_EQ(cache.Count(), count);
}

// ------------------------------------------------------- fetches that end

// A file is fetched once; asked again it comes from the cache with nothing
// sent. A key without size and time is completed from the server first:
// under MLSD to the key the listing gives, so the cache serves it; without
// MLST, MDTM writes the time otherwise than LIST, so it is fetched once
// more, then served from the cache under its own key.
TEST_P(PreviewFetchTest, FetchedOnceThenFromTheCache) {
    PyFtpServer server(Options());
    ASSERT_TRUE(server.ok());
    fs::create_directories(server.root() / "DCIM");
    const std::string data = PatternBytes(4 << 20);
    WriteFile(server.root() / "DCIM/IMG_0412.jpg", data);
    const PreviewKey listed = Listed(server, "/DCIM/IMG_0412.jpg");
    ASSERT_EQ(listed.size, 4 << 20);
    ASSERT_FALSE(listed.modified.empty());

    Deliveries got;
    PreviewFetcher fetcher(TargetOf(server), {});
    struct Step {
        PreviewKey key;
        Status status;
        int retrs;  // RETR sent so far
    };
    const bool mlsd = GetParam();
    const std::vector<Step> steps = {
        {listed, Status::Fetched, 1},
        {listed, Status::FromCache, 1},
        {Unlisted(listed.path), mlsd ? Status::FromCache : Status::Fetched, mlsd ? 1 : 2},
        {Unlisted(listed.path), Status::FromCache, mlsd ? 1 : 2},
    };
    const int retrBefore = server.Count("CMD RETR");
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(Mode(mlsd) + ", request " + std::to_string(i + 1));
        const auto r = got.Wait(fetcher.Fetch(steps[i].key, Kind::Selection, got.To()));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, steps[i].status) << r->message;
        EXPECT_TRUE(Bytes(r) == data);
        EXPECT_EQ(r->key.size, listed.size);
        if (mlsd) {
            EXPECT_EQ(r->key.modified, listed.modified);
        }
        EXPECT_EQ(server.Count("CMD RETR") - retrBefore, steps[i].retrs);
    }
    EXPECT_EQ(fetcher.ConnectionsOpened(), 1);
    EXPECT_EQ(fetcher.Cache().Count(), mlsd ? 1u : 2u);
}

// A file changed on the projector (another size, or the same size at
// another time) lists with another key and is fetched again.
TEST_P(PreviewFetchTest, AChangedFileIsFetchedAgain) {
    PyFtpServer server(Options());
    ASSERT_TRUE(server.ok());
    const fs::path file = server.root() / "a.jpg";
    Deliveries got;
    PreviewFetcher fetcher(TargetOf(server), {});
    struct Step {
        const char* what;
        std::string data;
        time_t mtime;
    };
    const std::vector<Step> steps = {
        {"first", "first", 1607852460},
        {"longer", "longer!", 1607852460},
        {"same size, a day later", "LONGER!", 1607852460 + 86400},
    };
    int retrs = server.Count("CMD RETR");
    for (const auto& s : steps) {
        SCOPED_TRACE(Mode(GetParam()) + ": " + s.what);
        WriteFile(file, s.data);
        utimbuf t{s.mtime, s.mtime};
        ASSERT_EQ(utime(file.c_str(), &t), 0);
        const PreviewKey listed = Listed(server, "/a.jpg");
        ASSERT_EQ(listed.size, std::int64_t(s.data.size()));
        const auto r = got.Wait(fetcher.Fetch(listed, Kind::Selection, got.To()));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, Status::Fetched);
        EXPECT_EQ(Bytes(r), s.data);
        EXPECT_EQ(server.Count("CMD RETR"), ++retrs);
    }
}

// Over the limit: not fetched. A size the listing gave decides before
// anything is sent; one the server gives when asked, before the RETR.
TEST_P(PreviewFetchTest, TooLargeIsNotFetched) {
    PyFtpServer server(Options());
    ASSERT_TRUE(server.ok());
    WriteFile(server.root() / "big.jpg", std::string(20 << 20, 'b'));
    const PreviewKey listed = Listed(server, "/big.jpg");
    ASSERT_EQ(listed.size, 20 << 20);
    const int connects = server.Count("CONNECT");
    Deliveries got;
    PreviewFetcher fetcher(TargetOf(server), {});

    auto r = got.Wait(fetcher.Fetch(listed, Kind::Selection, got.To()));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, Status::TooLarge);
    EXPECT_EQ(r->key.size, 20 << 20);
    EXPECT_EQ(server.Count("CONNECT"), connects);

    r = got.Wait(fetcher.Fetch(Unlisted("/big.jpg"), Kind::Selection, got.To()));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, Status::TooLarge);
    EXPECT_EQ(r->key.size, 20 << 20);
    EXPECT_FALSE(r->bytes);
    EXPECT_EQ(server.Count("CMD RETR"), 0);
    EXPECT_EQ(fetcher.Cache().Count(), 0u);
}

// Missing: asked about (a key without size) or refused at the RETR (a
// listing that is out of date).
TEST_P(PreviewFetchTest, AMissingFileIsMissing) {
    PyFtpServer server(Options());
    ASSERT_TRUE(server.ok());
    fs::create_directories(server.root() / "DCIM");
    WriteFile(server.root() / "DCIM/there.jpg", "there");
    Deliveries got;
    PreviewFetcher fetcher(TargetOf(server), {});
    const std::vector<std::pair<PreviewKey, Status>> table = {
        {Unlisted("/DCIM/gone.jpg"), Status::Missing},
        {{"/DCIM/gone.jpg", 5, "20261213094100"}, Status::Missing},
        {Unlisted("/nowhere/gone.jpg"), Status::Missing},
        {Unlisted("/DCIM"), Status::Failed},
        {Unlisted("/DCIM/there.jpg"), Status::Fetched},
    };
    for (const auto& [key, status] : table) {
        SCOPED_TRACE(Mode(GetParam()) + ": " + key.path + " " + std::to_string(key.size));
        const auto r = got.Wait(fetcher.Fetch(key, Kind::Selection, got.To()));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, status) << r->message;
    }
    EXPECT_EQ(fetcher.ConnectionsOpened(), 1);
}

INSTANTIATE_TEST_SUITE_P(Listings, PreviewFetchTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Mlsd" : "ListOnly"; });

// A server that gives no size and no time: the bytes are held to the limit
// as they come, and reading stops once it is passed.
TEST(PreviewFetchUnknownSizeTest, ReadingStopsPastTheLimit) {
    const std::vector<std::pair<std::size_t, Status>> table = {
        {999, Status::Fetched},
        {1000, Status::Fetched},
        {1001, Status::TooLarge},
        {3 << 20, Status::TooLarge},
    };
    for (const auto& [size, status] : table) {
        SCOPED_TRACE(size);
        const std::string data = PatternBytes(size);
        ScriptedFtpServer server([&](ScriptedConnection& c) {
            c.Serve([&](ScriptedConnection& c, const std::string& verb, const std::string&) {
                if (verb == "SIZE" || verb == "MDTM") return c.Reply(502, "No");
                if (verb != "RETR") return false;
                c.Reply(150, "Here it comes");
                if (c.OpenData()) {
                    c.SendData(data);
                    c.CloseData();
                }
                return c.Reply(226, "Done");
            });
        });
        PreviewLimits limits;
        limits.maxFetchBytes = 1000;
        Deliveries got;
        PreviewFetcher fetcher({Patient(), server.address(), "u", "p"}, limits);
        const auto r = got.Wait(fetcher.Fetch(Unlisted("/x.jpg"), Kind::Selection, got.To()));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, status) << r->message;
        EXPECT_EQ(Bytes(r), status == Status::Fetched ? data : "");
        // What was fetched tells the size.
        EXPECT_EQ(r->key.size, status == Status::Fetched ? std::int64_t(size) : -1);
    }
}

// ---------------------------------------------- the connection of its own

// Unused for idleCloseMs, the connection is closed (QUIT); the next fetch
// opens a new one.
TEST(PreviewConnectionTest, ClosedWhenIdleAndOpenedAgain) {
    PyFtpServer server;
    ASSERT_TRUE(server.ok());
    WriteFile(server.root() / "a.jpg", "a");
    WriteFile(server.root() / "b.jpg", "b");
    PreviewLimits limits;
    limits.idleCloseMs = 300;
    Deliveries got;
    PreviewFetcher fetcher(TargetOf(server), limits);
    auto r = got.Wait(fetcher.Fetch(Unlisted("/a.jpg"), Kind::Selection, got.To()));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, Status::Fetched);
    EXPECT_TRUE(WaitUntil([&] { return server.Count("CMD QUIT") == 1; }));
    r = got.Wait(fetcher.Fetch(Unlisted("/b.jpg"), Kind::Background, got.To()));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, Status::Fetched);
    EXPECT_EQ(Bytes(r), "b");
    EXPECT_EQ(fetcher.ConnectionsOpened(), 2);
    EXPECT_EQ(server.Count("CONNECT"), 2);
}

// A login that fails is Failed with its reason, and the next request tries
// again.
TEST(PreviewConnectionTest, AFailedLoginIsTriedAgainByTheNextRequest) {
    PyFtpServer server;
    ASSERT_TRUE(server.ok());
    WriteFile(server.root() / "a.jpg", "a");
    PreviewTarget target = TargetOf(server);
    target.password = "wrong";
    Deliveries got;
    PreviewFetcher fetcher(target, {});
    for (int i = 0; i < 2; ++i) {
        const auto r = got.Wait(fetcher.Fetch(Unlisted("/a.jpg"), Kind::Selection, got.To()));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, Status::Failed);
        EXPECT_EQ(r->error, ftperr::kLoginFailure);
        EXPECT_FALSE(r->message.empty());
    }
    EXPECT_EQ(server.Count("CONNECT"), 2);
    EXPECT_EQ(fetcher.ConnectionsOpened(), 0);
}

// ------------------------------------------- cancelling on a slow projector

namespace {

// A projector that trickles: a large file would take minutes, a small one
// comes at once.
struct Trickling {
    static constexpr int kRate = 64 * 1024;
    PyFtpServer server{[] {
        PyFtpServer::Options o;
        o.sendBytesPerSec = kRate;
        return o;
    }()};
    const std::string small = PatternBytes(1000, 7);
    Trickling() {
        WriteFile(server.root() / "large.jpg", std::string(8 << 20, 'L'));  // about 2 minutes
        WriteFile(server.root() / "small.jpg", small);
        WriteFile(server.root() / "b1.jpg", PatternBytes(256 << 10, 1));  // a few seconds
        WriteFile(server.root() / "b2.jpg", "b2");
    }
    // Waits until the server has been asked for `n` RETRs and a fetch is
    // under way.
    bool Retrieving(const PreviewFetcher& fetcher, int n) {
        return WaitUntil(
            [&] { return server.Count("CMD RETR") >= n && fetcher.FetchesUnderWay() == 1; });
    }
};

}  // namespace

// A Selection request during a fetch cancels it at once: the new one is
// delivered long before the trickling file could have come whole, and
// never ran beside it.
TEST(PreviewCancelTest, ASelectionCancelsTheFetchUnderWay) {
    Trickling t;
    ASSERT_TRUE(t.server.ok());
    Deliveries got;
    PreviewFetcher fetcher(TargetOf(t.server), {});
    const auto large = fetcher.Fetch(Unlisted("/large.jpg"), Kind::Selection, got.To());
    ASSERT_TRUE(t.Retrieving(fetcher, 1));
    const auto small = fetcher.Fetch(Unlisted("/small.jpg"), Kind::Selection, got.To());
    const auto r = got.Wait(small);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, Status::Fetched) << r->message;
    EXPECT_EQ(Bytes(r), t.small);
    const auto cancelled = got.Wait(large);
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->status, Status::Cancelled);
    EXPECT_FALSE(cancelled->bytes);
    EXPECT_EQ(got.Ids(), (std::vector<std::uint64_t>{large, small}));
    EXPECT_EQ(fetcher.MostAtOnce(), 1);
    EXPECT_EQ(fetcher.Cache().Count(), 1u);
}

// A Selection request still waiting is cancelled by a newer one without
// ever being sent; CancelSelection cancels the one under way and leaves
// the Background ones. (The first delivery holds the worker while the
// requests after it are made, so the second one surely waits.)
TEST(PreviewCancelTest, ANewerSelectionCancelsAWaitingOneAndCancelSelectionTheRunningOne) {
    Trickling t;
    ASSERT_TRUE(t.server.ok());
    Deliveries got;
    std::atomic<bool> holding{false};
    PreviewFetcher fetcher(TargetOf(t.server), {});
    Gate gate;  // after the fetcher: opened before it goes
    std::shared_future<void> released = gate.Opened();
    auto deliver = got.To();
    const auto held = fetcher.Fetch(Unlisted("/small.jpg"), Kind::Selection,
                                    [&holding, released, deliver](const PreviewResult& r) {
                                        holding = true;
                                        released.wait();
                                        deliver(r);
                                    });
    ASSERT_TRUE(WaitUntil([&] { return holding.load(); }));
    const auto waiting = fetcher.Fetch(Unlisted("/b1.jpg"), Kind::Selection, got.To());
    const auto newest = fetcher.Fetch(Unlisted("/large.jpg"), Kind::Selection, got.To());
    const auto background = fetcher.Fetch(Unlisted("/b2.jpg"), Kind::Background, got.To());
    gate.Open();
    ASSERT_TRUE(t.Retrieving(fetcher, 2));
    fetcher.CancelSelection();
    const std::vector<std::pair<std::uint64_t, Status>> expected = {
        {held, Status::Fetched},
        {waiting, Status::Cancelled},
        {newest, Status::Cancelled},
        {background, Status::Fetched},
    };
    for (const auto& [id, status] : expected) {
        const auto r = got.Wait(id);
        ASSERT_TRUE(r) << id;
        EXPECT_EQ(r->status, status) << id;
    }
    EXPECT_EQ(got.Ids(), (std::vector<std::uint64_t>{held, waiting, newest, background}));
    EXPECT_EQ(t.server.Count("CMD RETR /b1.jpg"), 0);
    EXPECT_EQ(t.server.Count("CMD RETR /large.jpg"), 1);
    EXPECT_EQ(fetcher.MostAtOnce(), 1);
}

// A Background fetch a Selection request interrupts runs again after it,
// before the Background requests that came after it, and is delivered
// once, whole.
TEST(PreviewCancelTest, ABackgroundFetchSurvivesASelection) {
    Trickling t;
    ASSERT_TRUE(t.server.ok());
    Deliveries got;
    PreviewFetcher fetcher(TargetOf(t.server), {});
    const auto b1 = fetcher.Fetch(Unlisted("/b1.jpg"), Kind::Background, got.To());
    const auto b2 = fetcher.Fetch(Unlisted("/b2.jpg"), Kind::Background, got.To());
    ASSERT_TRUE(t.Retrieving(fetcher, 1));
    const auto selection = fetcher.Fetch(Unlisted("/small.jpg"), Kind::Selection, got.To());
    const auto r1 = got.Wait(b1);
    const auto r2 = got.Wait(b2);
    ASSERT_TRUE(r1 && r2);
    EXPECT_EQ(r1->status, Status::Fetched) << r1->message;
    EXPECT_EQ(Bytes(r1), PatternBytes(256 << 10, 1));
    EXPECT_EQ(r2->status, Status::Fetched);
    EXPECT_EQ(got.Ids(), (std::vector<std::uint64_t>{selection, b1, b2}));
    EXPECT_EQ(t.server.Count("CMD RETR /b1.jpg"), 2);
    EXPECT_EQ(fetcher.MostAtOnce(), 1);
}

// Disconnect cancels the fetch under way and every waiting request, keeps
// nothing of them, empties the cache and closes the connection: the next
// request opens a new one and fetches again.
TEST(PreviewCancelTest, DisconnectCancelsEverythingAndEmptiesTheCache) {
    Trickling t;
    ASSERT_TRUE(t.server.ok());
    Deliveries got;
    PreviewFetcher fetcher(TargetOf(t.server), {});
    auto r = got.Wait(fetcher.Fetch(Unlisted("/small.jpg"), Kind::Selection, got.To()));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, Status::Fetched);
    EXPECT_EQ(fetcher.Cache().Count(), 1u);

    const auto large = fetcher.Fetch(Unlisted("/large.jpg"), Kind::Background, got.To());
    const auto waiting = fetcher.Fetch(Unlisted("/b2.jpg"), Kind::Background, got.To());
    ASSERT_TRUE(t.Retrieving(fetcher, 2));
    fetcher.Disconnect();
    EXPECT_EQ(fetcher.Cache().Count(), 0u);
    for (auto id : {large, waiting}) {
        r = got.Wait(id);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, Status::Cancelled);
    }
    EXPECT_EQ(t.server.Count("CMD RETR /b2.jpg"), 0);
    EXPECT_EQ(fetcher.Cache().Count(), 0u);

    r = got.Wait(fetcher.Fetch(Unlisted("/small.jpg"), Kind::Selection, got.To()));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, Status::Fetched);
    EXPECT_EQ(fetcher.ConnectionsOpened(), 2);
}

// The destructor ends the fetch under way at once (its transfer, or a
// login to a server that never answers), delivers nothing more, and
// returns.
TEST(PreviewCancelTest, DestroyedMidTransferOrMidLogin) {
    Trickling t;
    ASSERT_TRUE(t.server.ok());
    ScriptedFtpServer silent([](ScriptedConnection& c) { c.WaitForClose(); });
    FtpSettings slow = Patient();
    slow.connectTimeoutMs = slow.replyTimeoutMs = 120000;
    struct Case {
        const char* what;
        PreviewTarget target;
        std::function<bool(const PreviewFetcher&)> underWay;
    };
    const std::vector<Case> cases = {
        {"mid-transfer", TargetOf(t.server),
         [&](const PreviewFetcher& f) { return t.Retrieving(f, 1); }},
        {"mid-login",
         {slow, silent.address(), "u", "p"},
         [&](const PreviewFetcher& f) {
             return WaitUntil([&] { return silent.connections() == 1 && f.FetchesUnderWay(); });
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Deliveries got;
        auto fetcher = std::make_unique<PreviewFetcher>(c.target, PreviewLimits{});
        fetcher->Fetch(Unlisted("/large.jpg"), Kind::Selection, got.To());
        fetcher->Fetch(Unlisted("/small.jpg"), Kind::Background, got.To());
        ASSERT_TRUE(c.underWay(*fetcher));
        auto ended = std::async(std::launch::async, [&] { fetcher.reset(); });
        EXPECT_EQ(ended.wait_for(std::chrono::milliseconds(kWaitMs)), std::future_status::ready);
        ended.wait();
        EXPECT_TRUE(got.Ids().empty());
    }
}
