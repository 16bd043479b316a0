#include "core/slideshow/SlideShowSession.h"

#include <vector>

#include "core/transfer/FileCopy.h"

namespace kestrel {

CFtpSession::CFtpSession(FtpSettings settings) : m_settings(std::move(settings)) {}

CFtpSession::~CFtpSession() = default;

bool CFtpSession::Connect() {
    m_hFtpConnect = std::make_unique<FtpSession>(m_settings);
    m_hFtpConnect->SetAbortFlag(&m_bCancel);
    if (m_hFtpConnect->Open(m_strAddress, m_strUserId, m_strFtpPassword)) {
        m_nLastError = 0;
        return true;
    }
    m_nLastError = m_hFtpConnect->LastError();
    m_hFtpConnect.reset();
    return false;
}

void CFtpSession::Disconnect() {
    if (m_hFtpConnect) m_hFtpConnect->Close();
    m_hFtpConnect.reset();
}

bool CFtpSession::IsConnected() const {
    return m_hFtpConnect != nullptr;
}

int CFtpSession::Failed(int code) {
    // A copy that failed before the network was used (a local file that
    // cannot be read, a folder in the way) leaves no code of its own.
    m_nLastError = code ? code : kUnknownFailure;
    return -1;
}

std::string CFtpSession::LastErrorText() const {
    std::string text = FtpErrorText(m_nLastError);
    if (m_nLastError == ftperr::kExtendedError && m_hFtpConnect) {
        const std::string reply = m_hFtpConnect->LastResponse();
        if (!reply.empty()) text += " " + reply;
    }
    if (text.empty()) text = "The operation could not be completed.";
    return text;
}

int CFtpSession::ListDirectory(const std::string& path, bool includeFiles) {
    m_entries.clear();
    if (!m_hFtpConnect) return Failed(ftperr::kInvalidHandle);
    std::vector<FtpEntry> listing;
    // Links are told apart (a server may show a link to a folder as a
    // folder) and are never entered: a link shows as a file.
    ListDetail detail;
    detail.checkLinks = true;
    if (!m_hFtpConnect->List(path, listing, &detail)) {
        if (m_hFtpConnect->LastError() == ftperr::kNoMoreFiles) {
            m_nLastError = 0;
            return 0;
        }
        return Failed(m_hFtpConnect->LastError());
    }
    for (const FtpEntry& e : listing) {
        const bool folder = e.isFolder && !e.isLink;
        if (!folder && !includeFiles) continue;
        CFileInfo info;
        info.m_strBase = e.name;
        info.m_bFile = !folder;
        info.m_nSize = e.size;
        m_entries.push_back(std::move(info));
    }
    m_nLastError = 0;
    return static_cast<int>(listing.size());
}

int CFtpSession::PutFile(const std::string& localPath, const std::string& remotePath) {
    if (!m_hFtpConnect) return Failed(ftperr::kInvalidHandle);
    FtpSession& s = *m_hFtpConnect;
    // The copy uses our cancel flag as its stop flag and leaves the session
    // without an abort flag when it returns: it is set again after.
    const int rc = UploadFile(s, localPath, remotePath, false, m_bCancel, [&s] { s.Reconnect(); });
    s.SetAbortFlag(&m_bCancel);
    if (rc == kCopied) {
        m_nLastError = 0;
        return 0;
    }
    return Failed(s.LastError());
}

int CFtpSession::GetFile(const std::string& remotePath, const std::string& localPath) {
    if (!m_hFtpConnect) return Failed(ftperr::kInvalidHandle);
    FtpSession& s = *m_hFtpConnect;
    const int rc = DownloadFile(s, remotePath, localPath, m_bCancel);
    s.SetAbortFlag(&m_bCancel);
    if (rc == kCopied) {
        m_nLastError = 0;
        return 0;
    }
    return Failed(s.LastError());
}

}  // namespace kestrel
