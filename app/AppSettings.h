#pragma once
// The program's own settings, each declared once with its default. Kept with
// QSettings under "Local AppWizard-Generated Applications" / "Kestrel".
#include <QSettings>
#include <QString>
#include <QVariant>

#include "core/ftp/FtpSession.h"

template <typename T>
struct SettingKey {
    const char* key;
    T defaultValue;

    T Get() const {
        QSettings s(QStringLiteral("Local AppWizard-Generated Applications"),
                    QStringLiteral("Kestrel"));
        return s.value(QLatin1String(key), QVariant::fromValue(defaultValue)).template value<T>();
    }
    void Set(const T& value) const {
        QSettings s(QStringLiteral("Local AppWizard-Generated Applications"),
                    QStringLiteral("Kestrel"));
        s.setValue(QLatin1String(key), QVariant::fromValue(value));
    }
};

namespace settings {
// FTP user ID and password given to new and discovered projectors.
inline const SettingKey<QString> kDefaultFtpUser{"ftp/defaultUser", QStringLiteral("lumenbase")};
inline const SettingKey<QString> kDefaultFtpPassword{"ftp/defaultPassword",
                                                     QStringLiteral("lumenbase")};
inline const SettingKey<bool> kFtpPassive{"ftp/passive", false};
inline const SettingKey<int> kConnectTimeoutMs{"network/connectTimeoutMs", 5000};
inline const SettingKey<int> kReplyTimeoutMs{"network/replyTimeoutMs", 15000};
inline const SettingKey<int> kDataIdleTimeoutMs{"network/dataIdleTimeoutMs", 15000};
inline const SettingKey<int> kListTimeoutMs{"network/listTimeoutMs", 60000};
inline const SettingKey<int> kMinRateBytesPerSec{"network/minRateBytesPerSec", 1024};
inline const SettingKey<int> kMinRateWindowMs{"network/minRateWindowMs", 30000};
inline const SettingKey<int> kCommandTimeoutMs{"network/commandTimeoutMs", 3000};
// kestrel-cli: a projector whose command channel was not told that a session
// starts is an error (exit 3) instead of a warning.
inline const SettingKey<bool> kRequireAnnounce{"network/requireAnnounce", false};
// How many files a transfer copies at once, each on its own connection to
// the projector (the pane's included); a projector that takes fewer
// connections is used with those it takes.
inline const SettingKey<int> kParallelCopies{"transfer/parallel", 2};
// The main window's size and place, and where the panes' splitter stands,
// as they were when the program last ended (empty: never saved).
inline const SettingKey<QByteArray> kWindowGeometry{"window/geometry", QByteArray()};
inline const SettingKey<QByteArray> kSplitterState{"window/splitter", QByteArray()};
// The preview under the panes: whether it shows, and its height in pixels.
inline const SettingKey<bool> kPreviewShown{"window/previewShown", true};
inline const SettingKey<int> kPreviewHeight{"window/previewHeight", 220};
// Projector files larger than this are not fetched for a preview; fetched
// ones are kept in memory up to the cache's size (least recently used go
// first).
inline const SettingKey<qint64> kPreviewMaxFetchBytes{"preview/maxFetchBytes", 16 << 20};
inline const SettingKey<qint64> kPreviewCacheBytes{"preview/cacheBytes", 64 << 20};
// How long a network wait lasts before its busy window (with Cancel) shows.
inline const SettingKey<int> kBusyDelayMs{"ui/busyWindowDelayMs", 500};
inline const SettingKey<QString> kDiscoveryAddress{"discovery/searchAddress",
                                                   QStringLiteral("255.255.255.255")};
inline const SettingKey<int> kDiscoveryWaitMs{"discovery/waitMs", 3000};
// Projector status over PJLink: the bounds of one query round, and how often
// the window's status view asks again while it shows.
inline const SettingKey<int> kStatusConnectTimeoutMs{"status/connectTimeoutMs", 3000};
inline const SettingKey<int> kStatusReplyTimeoutMs{"status/replyTimeoutMs", 5000};
inline const SettingKey<int> kStatusRefreshSeconds{"status/refreshSeconds", 60};
}  // namespace settings

// FTP layer settings from the program's settings.
inline kestrel::FtpSettings FtpSettingsFromApp() {
    kestrel::FtpSettings s;
    s.passive = settings::kFtpPassive.Get();
    s.connectTimeoutMs = settings::kConnectTimeoutMs.Get();
    s.replyTimeoutMs = settings::kReplyTimeoutMs.Get();
    s.dataIdleTimeoutMs = settings::kDataIdleTimeoutMs.Get();
    s.listTimeoutMs = settings::kListTimeoutMs.Get();
    s.minRateBytesPerSec = settings::kMinRateBytesPerSec.Get();
    s.minRateWindowMs = settings::kMinRateWindowMs.Get();
    return s;
}

// The number of files a transfer copies at once (at least one).
inline int ParallelCopiesFromApp() {
    const int copies = settings::kParallelCopies.Get();
    return copies < 1 ? 1 : copies;
}
