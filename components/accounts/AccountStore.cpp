/*
 * Keeps the user accounts in one owner-only text file and answers login questions against it. Load
 * reads and checks the whole file into m_accounts, and any problem leaves the store empty and
 * marked broken. The edit methods change only that in-memory list, and Save writes it back through
 * AtomicFileWriter. Save refuses while the store is broken, so a file that failed to parse is
 * never replaced by an empty one. Passwords are hashed and verified with libsodium's
 * crypto_pwhash_str functions. The name of the logged-in user is kept in one process-wide string
 * apart from any store.
 */
#include "components/accounts/AccountStore.h"

#include <errno.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "core/io/AtomicFileWriter.h"
#include "core/io/UniqueFd.h"

namespace kestrel::accounts {

namespace {

constexpr const char* kHeader = "KestrelAccounts 1";
constexpr const char* kHashPrefix = "$argon2id$";
// A store of a few hundred accounts is a few hundred KiB at most; anything far
// bigger is not ours.
constexpr std::size_t kMaxFileSize = 4 * 1024 * 1024;

// sodium_init runs once, on the first call, and every later call returns that first result.
bool SodiumReady() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::string ErrnoText(int err) {
    return std::strerror(err);
}

// mkdir -p; only the folders created here get mode 0700.
bool MakeDirs(const std::string& dir, std::string& error) {
    // These need no creating and end the recursion over FolderOf.
    if (dir.empty() || dir == "/" || dir == ".") return true;
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        error = "\"" + dir + "\" is not a folder.";
        return false;
    }
    // Parents are created first, so a missing chain such as a/b/c is built from the outermost
    // folder inward.
    if (!MakeDirs(FolderOf(dir), error)) return false;
    // EEXIST is accepted because the folder may have appeared between the stat and the mkdir.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "Cannot create the folder \"" + dir + "\": " + ErrnoText(errno) + ".";
        return false;
    }
    return true;
}

bool ParseRights(const std::string& text, unsigned& rights) {
    // At most 10 digits and no sign, so strtoull cannot overflow. "4294967296" has 10 digits but
    // fails the next check, while "24" gives 24, which is 8|16.
    if (text.empty() || text.size() > 10) return false;
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
    if (v > 0xFFFFFFFFull) return false;
    rights = static_cast<unsigned>(v);
    return true;
}

std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        // When no tab is left, pos is npos and substr takes the rest of the line. "a\t\tc" gives
        // "a", "" and "c", and a line with no tab gives one field.
        auto pos = line.find('\t', start);
        fields.push_back(line.substr(start, pos - start));
        if (pos == std::string::npos) break;
        start = pos + 1;
    }
    return fields;
}

}  // namespace

HashCost HashCost::Interactive() {
    return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}

HashCost HashCost::Minimum() {
    return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN};
}

std::string DefaultStorePath() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    // An absolute XDG_CONFIG_HOME is used as is.
    if (xdg && *xdg == '/') {
        base = xdg;
    } else if (xdg && *xdg) {
        // Resolved now, so that the path shown and the path used stay the
        // same when the current folder changes later.
        std::string cwd(4096, '\0');
        // With XDG_CONFIG_HOME=demo/run/config and the current folder /work, the store is
        // /work/demo/run/config/Kestrel/accounts. If getcwd fails, the relative path is kept.
        base = ::getcwd(&cwd[0], cwd.size()) ? std::string(cwd.c_str()) + "/" + xdg : xdg;
    } else {
        const char* home = std::getenv("HOME");
        // With HOME unset or empty, the base is "./.config", relative to the current folder.
        base = std::string(home && *home ? home : ".") + "/.config";
    }
    return base + "/Kestrel/accounts";
}

bool IsValidAccountName(const std::string& name) {
    if (name.empty() || name.size() > kMaxNameLength) return false;
    if (name.front() == ' ' || name.back() == ' ') return false;
    // Tabs and line feeds are rejected here, so a valid name can never break the tab-separated
    // line format that Save writes.
    return std::none_of(name.begin(), name.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

AccountStore::AccountStore(std::string path, HashCost cost)
    : m_path(std::move(path)), m_cost(cost) {}

StoreResult AccountStore::Load() {
    // Every call starts from nothing, so loading a second time never merges old accounts with new
    // ones.
    m_accounts.clear();
    m_broken = true;  // until proven otherwise
    m_loadError.clear();
    // Clears any accounts parsed so far, so a failure part-way through the file never leaves a
    // partial store behind.
    auto fail = [this](std::string text) {
        m_accounts.clear();
        m_loadError = "The account store \"" + m_path + "\" " + text;
        return StoreResult::Fail(m_loadError);
    };
    if (!SodiumReady()) return fail("cannot be used: the password library did not start.");

    // O_NOFOLLOW makes open fail with ELOOP on a symbolic link. O_NONBLOCK keeps a FIFO from
    // blocking the open, and the S_ISREG check below then rejects it.
    UniqueFd fd(::open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.Get() < 0) {
        // A missing file is a valid empty store and is not broken, so the first Add and Save can
        // create it.
        if (errno == ENOENT) {
            m_broken = false;
            return StoreResult::Ok();
        }
        if (errno == ELOOP) return fail("is a symbolic link, which is not accepted.");
        return fail("cannot be read: " + ErrnoText(errno) + ".");
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) return fail("cannot be read: " + ErrnoText(errno) + ".");
    if (!S_ISREG(st.st_mode)) return fail("is not a regular file.");
    // The owner and mode are checked on the opened descriptor, so they describe the same file that
    // is then read.
    if (st.st_uid != ::geteuid()) return fail("belongs to another user.");
    if ((st.st_mode & 077) != 0)
        return fail(
            "may be read or changed by other users; it must be readable by its owner only "
            "(mode 600).");
    // The size is checked here and again while reading, because the file can grow after fstat.
    if (static_cast<std::size_t>(st.st_size) > kMaxFileSize) return fail("is too large.");

    std::string data;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd.Get(), buf, sizeof buf);
        if (n < 0) {
            // A read interrupted by a signal is retried instead of failing the load.
            if (errno == EINTR) continue;
            return fail("cannot be read: " + ErrnoText(errno) + ".");
        }
        if (n == 0) break;
        data.append(buf, static_cast<std::size_t>(n));
        if (data.size() > kMaxFileSize) return fail("is too large.");
    }

    std::istringstream in(data);
    std::string line;
    // Only the exact header line is accepted. A header ending in "\r" fails as an unknown format.
    if (!std::getline(in, line) || line != kHeader) return fail("is damaged (unknown format).");
    int lineNo = 1;
    while (std::getline(in, line)) {
        ++lineNo;
        if (line.empty()) continue;
        auto fields = SplitTabs(line);
        Account a;
        // The hash must begin with "$argon2id$" and be shorter than crypto_pwhash_STRBYTES, so
        // that it fits, with its terminating NUL, in the buffer size libsodium uses for hash
        // strings.
        if (fields.size() != 3 || !IsValidAccountName(fields[0]) ||
            !ParseRights(fields[1], a.rights) || fields[2].rfind(kHashPrefix, 0) != 0 ||
            fields[2].size() >= crypto_pwhash_STRBYTES)
            return fail("is damaged (line " + std::to_string(lineNo) + ").");
        a.name = fields[0];
        a.hash = fields[2];
        // Find searches only the accounts accepted so far, so the second occurrence of a name is
        // the one reported.
        if (Find(a.name)) return fail("is damaged (account \"" + a.name + "\" appears twice).");
        m_accounts.push_back(std::move(a));
    }
    m_broken = false;
    return StoreResult::Ok();
}

StoreResult AccountStore::Save() {
    // The previous load error is appended so the user sees why the store was not read.
    if (m_broken)
        return StoreResult::Fail(
            "The account store was not read correctly, so it is not overwritten. " + m_loadError);
    std::string error;
    const std::string dir = FolderOf(m_path);
    if (!MakeDirs(dir, error)) return StoreResult::Fail(error);

    // Written in the same format that Load parses: the header, then one name, rights and hash line
    // for each account.
    std::string content = std::string(kHeader) + "\n";
    for (const auto& a : m_accounts)
        content += a.name + "\t" + std::to_string(a.rights) + "\t" + a.hash + "\n";

    AtomicFileWriter file(m_path);
    auto failWrite = [&](int err) {
        return StoreResult::Fail("Cannot write the account store \"" + m_path +
                                 "\": " + ErrnoText(err) + ".");
    };
    if (!file.Create())
        return StoreResult::Fail("Cannot write the account store in \"" + dir +
                                 "\": " + ErrnoText(errno) + ".");
    // The mode is set before any hash is written into the file.
    if (!file.SetMode(0600)) return failWrite(errno);
    if (!file.Write(content)) return failWrite(errno);
    switch (file.Commit(AtomicFileWriter::Sync::kFull)) {
        case AtomicFileWriter::CommitResult::kOk:
            break;
        case AtomicFileWriter::CommitResult::kWriteFailed:
            return failWrite(errno);
        case AtomicFileWriter::CommitResult::kReplaceFailed:
            return StoreResult::Fail("Cannot replace the account store \"" + m_path +
                                     "\": " + ErrnoText(errno) + ".");
    }
    return StoreResult::Ok();
}

// A linear search by exact, case-sensitive name. The pointer stays valid only until m_accounts
// next grows or shrinks, for example through Add or Remove.
const Account* AccountStore::Find(const std::string& name) const {
    auto it = std::find_if(m_accounts.begin(), m_accounts.end(),
                           [&](const Account& a) { return a.name == name; });
    return it == m_accounts.end() ? nullptr : &*it;
}

Account* AccountStore::FindMutable(const std::string& name) {
    // Reuses the const search. Casting the result back to non-const is valid because this object
    // is non-const here.
    return const_cast<Account*>(static_cast<const AccountStore*>(this)->Find(name));
}

StoreResult AccountStore::HashPassword(const std::string& password, std::string& hash) const {
    if (!SodiumReady()) return StoreResult::Fail("The password library did not start.");
    if (password.empty()) return StoreResult::Fail("The password must not be empty.");
    // crypto_pwhash_str writes a NUL-terminated string with its own random salt and cost into a
    // buffer of this size.
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.data(), password.size(), m_cost.opsLimit,
                          m_cost.memLimit) != 0)
        return StoreResult::Fail("Not enough memory to protect the password.");
    hash = out;
    // The stack copy is zeroed once it has been copied into hash.
    sodium_memzero(out, sizeof out);
    return StoreResult::Ok();
}

StoreResult AccountStore::Add(const std::string& name, const std::string& password,
                              unsigned rights) {
    // A broken store accepts no new accounts.
    if (m_broken) return StoreResult::Fail(m_loadError);
    if (!IsValidAccountName(name))
        return StoreResult::Fail("\"" + name + "\" cannot be used as an account name.");
    if (Find(name)) return StoreResult::Fail("An account named \"" + name + "\" exists already.");
    Account a;
    a.name = name;
    a.rights = rights;
    // The hash is computed before push_back, so a failed hash leaves the store unchanged.
    if (auto r = HashPassword(password, a.hash); !r) return r;
    m_accounts.push_back(std::move(a));
    return StoreResult::Ok();
}

StoreResult AccountStore::Remove(const std::string& name) {
    auto it = std::find_if(m_accounts.begin(), m_accounts.end(),
                           [&](const Account& a) { return a.name == name; });
    if (it == m_accounts.end()) return StoreResult::Fail("There is no account \"" + name + "\".");
    m_accounts.erase(it);
    return StoreResult::Ok();
}

StoreResult AccountStore::Rename(const std::string& oldName, const std::string& newName) {
    Account* a = FindMutable(oldName);
    if (!a) return StoreResult::Fail("There is no account \"" + oldName + "\".");
    // Renaming to the same name succeeds before the name is checked.
    if (oldName == newName) return StoreResult::Ok();
    if (!IsValidAccountName(newName))
        return StoreResult::Fail("\"" + newName + "\" cannot be used as an account name.");
    if (Find(newName))
        return StoreResult::Fail("An account named \"" + newName + "\" exists already.");
    a->name = newName;
    return StoreResult::Ok();
}

StoreResult AccountStore::SetPassword(const std::string& name, const std::string& password) {
    Account* a = FindMutable(name);
    if (!a) return StoreResult::Fail("There is no account \"" + name + "\".");
    std::string hash;
    // The hash goes into a local string first, so a failure keeps the old password.
    if (auto r = HashPassword(password, hash); !r) return r;
    a->hash = std::move(hash);
    return StoreResult::Ok();
}

StoreResult AccountStore::SetRights(const std::string& name, unsigned rights) {
    Account* a = FindMutable(name);
    if (!a) return StoreResult::Fail("There is no account \"" + name + "\".");
    a->rights = rights;
    return StoreResult::Ok();
}

StoreResult AccountStore::KeepsAManager() const {
    // An empty store passes, which allows removing the last account. With rights 8 on every
    // account it fails, and one account with 24 is enough to pass.
    if (m_accounts.empty() ||
        std::any_of(m_accounts.begin(), m_accounts.end(),
                    [](const Account& a) { return (a.rights & kRightManageAccounts) != 0; }))
        return StoreResult::Ok();
    return StoreResult::Fail(
        "At least one account must keep the right to manage accounts (16); nothing was "
        "changed.");
}

bool AccountStore::VerifyPassword(const std::string& name, const std::string& password) const {
    if (m_broken || !SodiumReady()) return false;
    const Account* a = Find(name);
    if (!a) {
        // Spend the time a real verification would take, so that the answer's
        // delay does not tell which user names exist.
        static const std::string dummy = [this] {
            std::string h;
            HashPassword("no such account", h);
            return h;
        }();
        if (!dummy.empty())
            (void)!crypto_pwhash_str_verify(dummy.c_str(), password.data(), password.size());
        return false;
    }
    // Returns 0 only on a match. The cost and salt are read from the stored hash, not from m_cost.
    return crypto_pwhash_str_verify(a->hash.c_str(), password.data(), password.size()) == 0;
}

LoginCheck AccountStore::Check(const std::string& name, const std::string& password,
                               unsigned requiredRights) const {
    if (m_broken) return LoginCheck::StoreBroken;
    if (!VerifyPassword(name, password)) return LoginCheck::Denied;
    // Cannot be null here, because VerifyPassword returned true only for an account it found.
    const Account* a = Find(name);
    // Every required bit must be held. Needing 16, rights 24 pass (24&16 is 16) and rights 8 fail
    // with LacksRight. A required value of 0 always passes.
    if ((a->rights & requiredRights) != requiredRights) return LoginCheck::LacksRight;
    return LoginCheck::Accepted;
}

namespace {
// A function-local static, created on first use and shared by the whole process.
std::string& LoggedInUserStorage() {
    static std::string name;
    return name;
}
}  // namespace

const std::string& LoggedInUser() {
    return LoggedInUserStorage();
}
void SetLoggedInUser(const std::string& name) {
    LoggedInUserStorage() = name;
}

}  // namespace kestrel::accounts
