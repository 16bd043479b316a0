#pragma once
// The settings file of registered projectors ("QORINUSRINF" in the working
// directory): seven text lines per projector, in list order, nothing else:
//   name, address, FTP user ID, FTP password, command port, "1"/"0"
//   authentication, authentication password
// Written with LF line ends; LF and CR LF read alike. Fields are stored
// byte for byte (passwords in plain form, as the file format has always
// held them; the file is therefore created readable by its owner only).
#include <string>

#include "core/settings/UserInfo.h"

namespace kestrel {

// Replaces `out` with the records of the file. A file that cannot be opened
// leaves `out` as it is. The two password lines lose only their line end
// ("\n" or "\r\n"), so blanks at a password's end are kept; every other
// line is right-trimmed of white space; port and flag lines read as atoi does (no digits: 0); a
// last record of fewer than seven lines is dropped. A line is cut at a NUL byte, and only its first
// kMaxUserInfoLineBytes bytes are kept (the rest of that line is read and
// dropped), so garbage or a huge file never costs more than that per line.
// Returns 0.
inline constexpr size_t kMaxUserInfoLineBytes = 64 * 1024;
int LoadUserInfoFile(const std::string& path, UserInfoList& out);

// For a change to the file (read, edit, SaveUserInfoFile): reads it as
// LoadUserInfoFile does, but tells a file that is not there (true, `out`
// empty) from one that is there and cannot be read whole (false, with a
// text for the user in *error; `out` as it was), so that a rewrite never
// drops the entries of a file it could not read.
bool LoadUserInfoFileForUpdate(const std::string& path, UserInfoList& out, std::string* error);

// Whether the file at `path` lets users other than its owner read or write
// it (a group or other read or write bit): it holds passwords in plain form.
// *mode (when given) gets its permission bits (07777). False when there is
// no such file or it cannot be looked at.
bool UserInfoFileOpenToOthers(const std::string& path, unsigned* mode);

// Writes the whole list. The file is replaced atomically (a temporary file
// beside it, synced, then renamed over it), so a crash or kill during the
// write leaves either the old or the new file, never a mix; the new file is
// mode 0600. A line break inside a text field would shift every later
// record, so CR and LF in fields are written as blanks. False, with a text
// for the user in *error, when the file cannot be written; the old file
// then stays as it was.
bool SaveUserInfoFile(const std::string& path, const UserInfoList& list, std::string* error);

}  // namespace kestrel
