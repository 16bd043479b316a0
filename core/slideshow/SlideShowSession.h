#pragma once
// CFtpSession: the slide-show editor's own FTP session with the projector of
// the current connection (address, user ID and password given by the
// caller), shared by the editor and its open/save dialogs. Each operation
// is meant to run off the GUI thread; Cancel may be called from any thread
// and makes the running operation return soon.
#include <atomic>
#include <memory>
#include <string>

#include "core/ftp/FtpSession.h"
#include "core/transfer/FileInfo.h"

namespace kestrel {

class CFtpSession {
public:
    explicit CFtpSession(FtpSettings settings = {});
    ~CFtpSession();
    CFtpSession(const CFtpSession&) = delete;
    CFtpSession& operator=(const CFtpSession&) = delete;

    // Logs in to m_strAddress with m_strUserId and m_strFtpPassword.
    bool Connect();
    // Ends the connection (QUIT: a network wait).
    void Disconnect();
    bool IsConnected() const;

    // Lists folder `path` into m_entries (m_strBase the name, m_bFile the
    // kind, m_nSize where known) in the server's order: folders always,
    // files when `includeFiles`. Result: the number of entries seen, files
    // and folders (0 for an empty folder), or -1 when the folder could not
    // be listed (m_entries is then empty).
    int ListDirectory(const std::string& path, bool includeFiles);
    // Stores local file `localPath` as `remotePath`. An existing file is
    // replaced only by the complete new one. 0 stored, -1 not (LastError,
    // or Cancelled()).
    int PutFile(const std::string& localPath, const std::string& remotePath);
    // Fetches `remotePath` into `localPath`, replacing it only when the copy
    // is complete. 0 fetched, -1 not.
    int GetFile(const std::string& remotePath, const std::string& localPath);

    // The code of the last failure (ftperr), and a text for the user.
    int LastError() const { return m_nLastError; }
    std::string LastErrorText() const;

    void Cancel() { m_bCancel.store(true, std::memory_order_release); }
    void ResetCancel() { m_bCancel.store(false, std::memory_order_release); }
    bool Cancelled() const { return m_bCancel.load(std::memory_order_acquire); }

    std::string m_strAddress;
    std::string m_strUserId;
    std::string m_strFtpPassword;
    FileInfoList m_entries;

    // LastError of a failure the FTP layer gave no code for.
    static constexpr int kUnknownFailure = -1;

private:
    int Failed(int code);

    FtpSettings m_settings;
    std::unique_ptr<FtpSession> m_hFtpConnect;
    AbortFlag m_bCancel;
    int m_nLastError = 0;
};

}  // namespace kestrel
