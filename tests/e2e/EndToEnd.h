#pragma once
// The world of the end-to-end tests: a temporary working folder, a projector
// (pyftpdlib and the command channel peer on loopback) and the real main
// window, with the steps a new user takes to register and connect.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/AppSettings.h"
#include "catalog/UiText.h"
#include "components/devicecommand/CommandPeer.h"
#include "core/ftp/FtpSession.h"
#include "core/settings/UserInfoFile.h"
#include "frame/FrameStrings.h"
#include "frame/MainFrame.h"
#include "local/LocalPcView.h"
#include "projector/KestrelView.h"
#include "registry/AddPJCommandDlg.h"
#include "registry/AddPJGenralDlg.h"
#include "registry/Conn2PJAddDlg.h"
#include "registry/ConnectDlg2.h"
#include "tests/support/FtpTestServer.h"
#include "transfer/BusyWait.h"

namespace fs = std::filesystem;
using kestrel::CommandPeer;
using kestrel::test::PyFtpServer;
using kestrel::test::ReadFile;
using kestrel::test::TempDir;
using kestrel::test::WriteFile;
using namespace frame;

// A failed comparison shows texts as they read.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

constexpr std::uint16_t kSessionCommand = 0x3520;
constexpr int kDialogWaitMs = 10000;

// Plays the user in the next modal dialog of type T: waits (bounded) until
// it is the active modal window, then runs `act`, which must close it. A
// dialog that `act` leaves open is rejected, so a failing step cannot hang
// the run. `*opened` tells whether the dialog came up.
template <class T>
std::shared_ptr<bool> WhenModal(std::function<void(T&)> act) {
    auto opened = std::make_shared<bool>(false);
    auto* timer = new QTimer;
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act, opened, clock] {
        QPointer<T> dlg = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!dlg && clock->elapsed() < kDialogWaitMs) return;
        timer->stop();
        timer->deleteLater();
        if (!dlg) return;
        *opened = true;
        act(*dlg);
        if (dlg && dlg->isVisible()) {
            ADD_FAILURE() << "dialog left open: " << dlg->metaObject()->className();
            dlg->reject();
        }
    });
    timer->start();
    return opened;
}

// Records every message box and answers it: Yes to questions, OK otherwise.
class MessageBoxes {
public:
    MessageBoxes() {
        SetMessageBoxHook([this](const MessageBoxRequest& r) {
            seen.push_back(r);
            return r.buttons.testFlag(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
        });
    }
    ~MessageBoxes() { SetMessageBoxHook({}); }
    std::vector<QString> Texts() const {
        std::vector<QString> t;
        for (const auto& r : seen) t.push_back(r.text);
        return t;
    }
    std::vector<MessageBoxRequest> seen;
};

inline std::vector<std::string> ChildTexts(const QTreeWidgetItem* item) {
    std::vector<std::string> texts;
    for (int i = 0; item && i < item->childCount(); ++i)
        texts.push_back(item->child(i)->text(0).toStdString());
    return texts;
}

void ClickItem(QTreeWidget& tree, QTreeWidgetItem* item) {
    ASSERT_NE(item, nullptr);
    tree.scrollToItem(item);
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, tree.visualItemRect(item).center());
}

// What the user types into the add dialog.
struct NewProjector {
    QString name;
    QString address;
    bool port9715 = true;  // the command page's second choice
    QString ftpPassword;   // empty: keep the default the dialog fills in
};

// One test's world: a temporary working folder (the settings file lives
// there), the projector (FTP server and command peer) and the main window.
class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(work.isValid());
        ASSERT_EQ(chdir(work.path().toLocal8Bit().constData()), 0);
        // A new user: an empty settings file of registered projectors.
        WriteFile(fs::path(work.path().toStdString()) / "QORINUSRINF", "");
        settings::kConnectTimeoutMs.Set(3000);
        settings::kReplyTimeoutMs.Set(3000);
        settings::kDataIdleTimeoutMs.Set(3000);
        settings::kCommandTimeoutMs.Set(2000);

        ASSERT_TRUE(server.ok());
        fs::create_directories(server.root() / "DCIM" / "sub");
        fs::create_directories(server.root() / "RAM");
        WriteFile(server.root() / "DCIM" / "a.jpg", "jpeg");
        WriteFile(server.root() / "DCIM" / "b.png", "png");

        // The command channel goes to the address's host on the registered
        // port, and the dialog offers only 23 and 9715.
        for (int port : {9715, 23}) {
            CommandPeer::Options o;
            o.port = port;
            auto candidate = std::make_unique<CommandPeer>(o);
            if (candidate->Start()) {
                peer = std::move(candidate);
                break;
            }
        }

        frame = std::make_unique<CMainFrame>();
        LocalizeMenu(54, frame->menuBar());  // as start-up does
        frame->SetProgramDir(work.path());
        frame->resize(1100, 750);
        frame->show();
        QApplication::setActiveWindow(frame.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
    }

    void TearDown() override {
        frame.reset();  // tells the projector the session ended, if one is open
        ASSERT_EQ(chdir("/"), 0);
    }

    NewProjector Projector(const QString& name) const {
        NewProjector p;
        p.name = name;
        p.address = QString::fromStdString(server.address());
        p.port9715 = !peer || peer->Port() == 9715;
        return p;
    }

    // Projector > Connect; Add; type the projector; OK; pick it; OK.
    void RegisterAndConnect(const NewProjector& p) {
        bool addOpened = false, connectOk = false;
        auto opened = WhenModal<CConnectDlg2>([&](CConnectDlg2& dlg) {
            const int before = dlg.m_list->rowCount();
            auto addShown = WhenModal<CConn2PJAddDlg>([&](CConn2PJAddDlg& add) {
                QTest::keyClicks(add.m_generalPage->m_editName, p.name);
                QTest::keyClicks(add.m_generalPage->m_editAddress, p.address);
                if (!p.ftpPassword.isEmpty()) {
                    add.m_generalPage->m_editPassword->selectAll();
                    QTest::keyClicks(add.m_generalPage->m_editPassword, p.ftpPassword);
                }
                QTabBar* tabs = add.m_tab->tabBar();
                QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
                QComboBox* port = add.m_commandPage->m_comboPort;
                EXPECT_EQ(port->count(), 2);
                port->setFocus();
                QTest::keyClick(port, p.port9715 ? Qt::Key_Down : Qt::Key_Up);
                EXPECT_EQ(port->currentText(), p.port9715 ? "9715" : "23");
                QTest::mouseClick(add.m_btnOk, Qt::LeftButton);
            });
            QTest::mouseClick(dlg.m_btnAdd, Qt::LeftButton);
            addOpened = *addShown;
            if (dlg.m_list->rowCount() != before + 1) return;
            const int row = before;
            const QRect r = dlg.m_list->visualRect(dlg.m_list->model()->index(row, 0));
            QTest::mouseClick(dlg.m_list->viewport(), Qt::LeftButton, {}, r.center());
            connectOk = dlg.m_btnOk->isEnabled();
            QTest::mouseClick(dlg.m_btnOk, Qt::LeftButton);
        });
        QAction* connect = frame->CommandAction(ID_PJ_CONNECT);
        ASSERT_TRUE(connect->isEnabled());
        connect->trigger();
        ASSERT_TRUE(*opened) << "the connect dialog did not open";
        ASSERT_TRUE(addOpened) << "the add dialog did not open";
        EXPECT_TRUE(connectOk);
        // The offscreen platform has no window manager to hand the activation
        // back to the main window when the dialogs close.
        QApplication::setActiveWindow(frame.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
    }

    CKestrelView& Pj() { return *frame->GetProjectorView(); }

    // Opens "/" with the keyboard, as a user does: down from the projector
    // item to "/", then Right.
    void OpenSlashWithKeyboard() {
        CKestrelView& pj = Pj();
        ClickItem(pj, pj.m_hProjectorItem);
        ASSERT_EQ(pj.currentItem(), pj.m_hProjectorItem);
        QTest::keyClick(&pj, Qt::Key_Down);
        ASSERT_EQ(pj.currentItem(), pj.m_hSlashItem);
        QTest::keyClick(&pj, Qt::Key_Right);
        ASSERT_TRUE(pj.m_hSlashItem->isExpanded());
    }

    // Clicks the folder at `path` and opens it with Right, as a user does.
    void Open(const std::string& path) {
        QTreeWidgetItem* item = Pj().FindItemByPath(path);
        ASSERT_NE(item, nullptr) << path;
        ClickItem(Pj(), item);
        QTest::keyClick(&Pj(), Qt::Key_Right);
        ASSERT_TRUE(item->isExpanded()) << path;
    }
    void Select(const std::string& path) {
        QTreeWidgetItem* item = Pj().FindItemByPath(path);
        ASSERT_NE(item, nullptr) << path;
        ClickItem(Pj(), item);
        ASSERT_EQ(Pj().SelectedItem(), item);
    }

    void ExpectNotConnected() {
        CKestrelView& pj = Pj();
        ASSERT_EQ(pj.topLevelItemCount(), 1);
        EXPECT_EQ(pj.topLevelItem(0)->text(0), CatalogMsg(2));
        EXPECT_EQ(pj.topLevelItem(0)->childCount(), 0);
        EXPECT_FALSE(pj.m_bConnected);
        EXPECT_TRUE(frame->CommandAction(ID_PJ_CONNECT)->isEnabled());
        EXPECT_FALSE(frame->CommandAction(ID_PJ_DISCONNECT)->isEnabled());
    }

    QTemporaryDir work;
    PyFtpServer server{[] {
        PyFtpServer::Options o;
        o.user = "lumenbase";
        o.password = "lumenbase";
        return o;
    }()};
    std::unique_ptr<CommandPeer> peer;  // outlives the window, which talks to it last
    std::unique_ptr<CMainFrame> frame;
};

}  // namespace
