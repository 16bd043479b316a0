#pragma once
// One registered projector: what the connect dialog lists and the settings
// file stores.
#include <string>
#include <vector>

namespace kestrel {

struct CUserInfo {
    std::string m_strUserId;         // FTP user ID
    std::string m_strAddress;        // "host", "host:port" or "[v6]:port"
    std::string m_strFtpPassword;    // FTP password
    int m_nCommandPort = 0;          // command channel port: 23 or 9715
    bool m_bAuthentication = false;  // command channel uses authentication
    std::string m_strAuthPassword;   // command channel password
    std::string m_strProjectorName;  // shown in lists and as the tree's top item

    bool operator==(const CUserInfo& o) const {
        return m_strUserId == o.m_strUserId && m_strAddress == o.m_strAddress &&
               m_strFtpPassword == o.m_strFtpPassword && m_nCommandPort == o.m_nCommandPort &&
               m_bAuthentication == o.m_bAuthentication &&
               m_strAuthPassword == o.m_strAuthPassword &&
               m_strProjectorName == o.m_strProjectorName;
    }
    bool operator!=(const CUserInfo& o) const { return !(*this == o); }
};

using UserInfoList = std::vector<CUserInfo>;

}  // namespace kestrel
