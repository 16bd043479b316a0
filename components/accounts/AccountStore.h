#pragma once
// The account store: who may use the program and with which rights.
//
// One text file, by default $XDG_CONFIG_HOME/Kestrel/accounts (or
// ~/.config/Kestrel/accounts). Its first line is "KestrelAccounts 1"; every
// further line is one account, three fields separated by tabs:
//     name <TAB> rights (decimal bitmask) <TAB> Argon2id hash string
// Passwords exist only as crypto_pwhash_str hashes (salt and cost inside).
//
// The file must belong to the user and be readable by nobody else (0600);
// anything else is refused, because a store others can write could let them
// in. It is rewritten atomically: a temporary file in the same folder,
// flushed to disk, then renamed over the old one.
//
// No Qt here: the login dialog, the user configuration dialog and the
// AcctEdit program all sit on top of this.
#include <cstddef>
#include <string>
#include <vector>

namespace kestrel::accounts {

// The right to use Kestrel itself; the program asks for it at every login.
inline constexpr unsigned kRightUseProgram = 8;
// The right to see and change the accounts (the account editor asks for an
// account holding it, except while the store is still empty).
inline constexpr unsigned kRightManageAccounts = 16;

// Longest account name accepted, in bytes.
inline constexpr std::size_t kMaxNameLength = 64;

struct Account {
    std::string name;
    unsigned rights = 0;
    std::string hash;  // crypto_pwhash_str output, "$argon2id$..."
};

// Cost of a new password hash. Verification always uses the cost stored in
// the hash itself, so lowering it only affects hashes made from now on.
struct HashCost {
    unsigned long long opsLimit;
    std::size_t memLimit;
    static HashCost Interactive();  // libsodium's interactive limits (the default)
    static HashCost Minimum();      // the least libsodium accepts; for tests only
};

// Success, or what went wrong in words for the user.
struct StoreResult {
    bool ok = true;
    std::string error;
    explicit operator bool() const { return ok; }
    static StoreResult Ok() { return {}; }
    static StoreResult Fail(std::string text) { return {false, std::move(text)}; }
};

enum class LoginCheck {
    Accepted,     // account exists, password verifies, holds every required right
    Denied,       // unknown user or wrong password (deliberately not told apart)
    LacksRight,   // correct credentials, but not the required right
    StoreBroken,  // the store could not be read: nobody gets in
};

// Path of the user's account store (reads XDG_CONFIG_HOME / HOME each call).
// A relative XDG_CONFIG_HOME is taken from the current folder (the demo's
// "XDG_CONFIG_HOME=demo/run/config AcctEdit ..." relies on it).
std::string DefaultStorePath();

// A name is usable when it is 1..kMaxNameLength bytes, has no control
// characters (tabs, line feeds) and does not start or end with a blank.
bool IsValidAccountName(const std::string& name);

class AccountStore {
public:
    explicit AccountStore(std::string path = DefaultStorePath(),
                          HashCost cost = HashCost::Interactive());

    const std::string& Path() const { return m_path; }

    // Reads the file. A missing file is an empty store (not an error). A file
    // that cannot be read, has the wrong owner or mode, or does not parse
    // leaves the store empty and "broken": Check() then refuses everyone and
    // Save() refuses to overwrite it.
    StoreResult Load();
    bool IsBroken() const { return m_broken; }
    const std::string& LoadError() const { return m_loadError; }

    // Writes the whole store atomically, creating the folder (0700) and the
    // file (0600) when needed.
    StoreResult Save();

    const std::vector<Account>& Accounts() const { return m_accounts; }
    const Account* Find(const std::string& name) const;

    // In-memory edits; call Save() to keep them.
    StoreResult Add(const std::string& name, const std::string& password, unsigned rights);
    StoreResult Remove(const std::string& name);
    StoreResult Rename(const std::string& oldName, const std::string& newName);
    StoreResult SetPassword(const std::string& name, const std::string& password);
    StoreResult SetRights(const std::string& name, unsigned rights);

    // A store that holds accounts needs one that may manage them, or nobody
    // could ever change it again: the failure text for a change that would
    // leave none, or Ok.
    StoreResult KeepsAManager() const;

    // True when `password` is the password of account `name`. Takes about the
    // same time whether or not the account exists.
    bool VerifyPassword(const std::string& name, const std::string& password) const;

    // The login decision. requiredRights is a bitmask; every bit must be held.
    LoginCheck Check(const std::string& name, const std::string& password,
                     unsigned requiredRights) const;

private:
    StoreResult HashPassword(const std::string& password, std::string& hash) const;
    Account* FindMutable(const std::string& name);

    std::string m_path;
    HashCost m_cost;
    std::vector<Account> m_accounts;
    bool m_broken = false;
    std::string m_loadError;
};

// Who logged in through the login dialog in this process (empty before).
// The user configuration dialog changes this account's password.
const std::string& LoggedInUser();
void SetLoggedInUser(const std::string& name);

}  // namespace kestrel::accounts
