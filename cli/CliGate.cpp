// The account gate of kestrel-cli: the same account and right the window's
// login asks for, before anything is sent anywhere.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "cli/CliCommon.h"
#include "components/accounts/AccountStore.h"
#include "core/catalog/CatalogNumbers.h"
#include "core/io/UniqueFd.h"

namespace kestrel::cli {

namespace {

// The first line of a password file that only its owner (the caller) may
// read or write. 0 with `password` set, else the catalog number of the reason.
int ReadPasswordFile(const std::string& path, std::string& password) {
    // Non-blocking, so that a FIFO put in the file's place cannot hold us.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.Get() < 0) return catalog::kCliPasswordFileRead;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) return catalog::kCliPasswordFileRead;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        return catalog::kCliPasswordFileMode;
    std::string content;
    char buf[512];
    while (content.size() < 8192) {
        const ssize_t n = ::read(fd.Get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return catalog::kCliPasswordFileRead;
        if (n == 0) break;
        content.append(buf, static_cast<std::size_t>(n));
        if (content.find('\n') != std::string::npos) break;
    }
    const std::size_t end = content.find('\n');
    password = content.substr(0, end);
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return 0;
}

}  // namespace

int RunAccountGate(CliContext& ctx) {
    using accounts::LoginCheck;
    std::string name = ctx.Options().account;
    if (name.empty()) {
        const char* env = std::getenv(kAccountVariable);
        if (env) name = env;
    }
    if (name.empty()) return Fail(ctx, kExitGate, Output::Msg(catalog::kCliNoAccount));

    std::string password;
    const std::string& file = ctx.Options().accountPasswordFile;
    if (!file.empty()) {
        const int why = ReadPasswordFile(file, password);
        if (why != 0) return Fail(ctx, kExitGate, Output::Msg(why, {file}));
    } else if (!ctx.ReadSecretLine("Password for " + name + ": ", password)) {
        if (ctx.Stop()) return kExitSignal;
        return Fail(ctx, kExitGate, Output::Msg(catalog::kCliNoPassword));
    }

    accounts::AccountStore store;
    store.Load();
    switch (store.Check(name, password, accounts::kRightUseProgram)) {
        case LoginCheck::Accepted:
            accounts::SetLoggedInUser(name);
            return kExitOk;
        case LoginCheck::LacksRight:
            return Fail(ctx, kExitGate, Output::Msg(catalog::kCliLacksRight, {name}));
        case LoginCheck::StoreBroken:
            return Fail(ctx, kExitGate, Output::Msg(catalog::kCliStoreBroken, {store.LoadError()}));
        case LoginCheck::Denied:
            break;
    }
    return Fail(ctx, kExitGate, Output::Msg(catalog::kCliLoginDenied));
}

}  // namespace kestrel::cli
