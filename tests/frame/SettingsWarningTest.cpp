// The main window points out a settings file of registered projectors that
// others may read or change (it holds the FTP passwords), once, in the status
// bar: no box holds up the start.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QStatusBar>

#include "catalog/UiText.h"
#include "core/catalog/CatalogNumbers.h"
#include "core/settings/UserInfoFile.h"
#include "frame/MainFrame.h"

namespace {

QLabel* WarningOf(CMainFrame& f) {
    return f.statusBar()->findChild<QLabel*>(QStringLiteral("settingsFileWarning"));
}

TEST(MainFrameSettings, ASettingsFileOthersMayReadIsPointedOutInTheStatusBar) {
    kestrel::CUserInfo hall;
    hall.m_strProjectorName = "Hall";
    hall.m_strAddress = "127.0.0.1";
    std::string error;
    ASSERT_TRUE(kestrel::SaveUserInfoFile("QORINUSRINF", {hall}, &error)) << error;

    const struct {
        unsigned mode;
        const char* shown;  // nullptr: no warning
    } table[] = {{0600, nullptr}, {0644, "0644"}, {0620, "0620"}, {0400, nullptr}};
    for (const auto& row : table) {
        ASSERT_EQ(::chmod("QORINUSRINF", row.mode), 0);
        CMainFrame f;
        f.show();
        QApplication::processEvents();
        EXPECT_EQ(f.m_arrUserInfo.size(), 1u);  // read as always
        QLabel* label = WarningOf(f);
        if (!row.shown) {
            EXPECT_EQ(label, nullptr) << std::oct << row.mode;
            continue;
        }
        ASSERT_NE(label, nullptr) << std::oct << row.mode;
        const QString text = CatalogMsg(kestrel::catalog::kSettingsFileOpen,
                                        {QStringLiteral("QORINUSRINF"), QLatin1String(row.shown)});
        EXPECT_EQ(label->text(), text);
        EXPECT_EQ(label->toolTip(), text);
        EXPECT_TRUE(label->isVisible());
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        // Never wider than the window lets it be.
        EXPECT_LE(f.minimumSizeHint().width(), 960);
    }
    QFile::remove(QStringLiteral("QORINUSRINF"));
}

}  // namespace
