// kestrel-cli projectors: the projectors registered in the settings file.
#include "cli/Commands.h"
#include "core/catalog/CatalogNumbers.h"

namespace kestrel::cli {

using namespace kestrel::catalog;

int CmdProjectors(CliContext& ctx, const std::vector<std::string>& args) {
    SubArgs a;
    std::string bad;
    if (!ParseSubArgs(args, {}, a, bad))
        return UsageError(ctx, "projectors", Output::Msg(kCliUnknownOption, {bad}));
    if (!a.words.empty()) return UsageError(ctx, "projectors", Output::Msg(kCliWrongArguments));
    const UserInfoList& list = ctx.Registered();
    if (list.empty()) ctx.out().Info(Output::Msg(kCliNoProjectors, {ctx.Options().settingsFile}));
    for (const CUserInfo& p : list) {
        ctx.out().Print(p.m_strProjectorName + "\t" + p.m_strAddress + "\t" + p.m_strUserId + "\t" +
                        std::to_string(p.m_nCommandPort));
        ctx.out().Json(JsonObject()
                           .Str("event", "projector")
                           .Str("name", p.m_strProjectorName)
                           .Str("address", p.m_strAddress)
                           .Str("user", p.m_strUserId)
                           .Int("commandPort", p.m_nCommandPort)
                           .Bool("authentication", p.m_bAuthentication));
    }
    JsonSummary(ctx, "projectors", kExitOk,
                JsonObject().Int("projectors", static_cast<std::int64_t>(list.size())));
    return kExitOk;
}

}  // namespace kestrel::cli
