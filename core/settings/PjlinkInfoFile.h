#pragma once
// The PJLink side of the registered projectors: for each projector that is
// not asked on its FTP host at the standard port, or whose PJLink asks for a
// password, three text lines beside the projectors' settings file (its path
// with ".pjlink" added: "QORINUSRINF.pjlink"):
//   the projector's registered name (its address when it has none),
//   the PJLink address ("host", "host:port", "[v6]:port"; empty: the host of
//     its FTP address at port 4352),
//   the PJLink password (empty: none).
// The projectors' file keeps its seven lines, as every reader of it expects.
// This file holds passwords in plain form too: written atomically, mode 0600,
// like the projectors' file.
#include <string>
#include <vector>

#include "core/settings/UserInfo.h"

namespace kestrel {

struct PjlinkInfo {
    std::string projector;  // the registered name (or address) it belongs to
    std::string address;    // "" : the FTP host at the standard port
    std::string password;   // "" : none
};
using PjlinkInfoList = std::vector<PjlinkInfo>;

// The file that goes with the projectors' settings file `settingsPath`.
std::string PjlinkInfoPath(const std::string& settingsPath);

// Replaces `out` with the records of the file (none when there is no file).
// Line ends LF or CR LF; a last record of fewer than three lines is dropped;
// lines are bounded as in the projectors' file. False, with a text for the
// user in *error, when the file is there and cannot be read.
bool LoadPjlinkInfoFile(const std::string& path, PjlinkInfoList& out, std::string* error);

// Writes the whole list atomically, mode 0600 (CR and LF in a field become
// blanks). An empty list removes the file. False with *error when it cannot
// be written; the old file then stays as it was.
bool SavePjlinkInfoFile(const std::string& path, const PjlinkInfoList& list, std::string* error);

// The name a registered projector is known by: its name, or its address.
std::string RegisteredNameOf(const CUserInfo& info);

// The PJLink address and password of a registered projector: its record in
// `list`, else the host of its FTP address (no password).
PjlinkInfo PjlinkInfoFor(const CUserInfo& info, const PjlinkInfoList& list);

// The host part of an FTP address ("host", "host:port", "[v6]:port").
std::string HostOfAddress(const std::string& address);

}  // namespace kestrel
