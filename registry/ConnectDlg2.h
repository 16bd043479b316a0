#pragma once
// The connect dialog: the registered projectors, add/edit/delete, discovery,
// and the choice of the projector to connect to.
#include <QDialog>
#include <functional>

#include "core/settings/PjlinkInfoFile.h"
#include "core/settings/UserInfo.h"

class QPushButton;
class QTableWidget;

class CConnectDlg2 : public QDialog {
    Q_OBJECT
public:
    // Fills the three result buffers of a discovery (addresses 256 x 4,
    // names 256 x 65, extra 256 x 32) and returns the number of projectors
    // found. The default runs the discovery dialog modally.
    using DiscoveryRunner = std::function<int(unsigned char* addresses, char* names, char* extra)>;
    // Runs a child dialog modally and returns its result; the default is
    // exec(). Tests drive the add/edit dialog through it.
    using DialogRunner = std::function<int(QDialog& dialog)>;

    static constexpr int kMaxDiscovered = 256;
    static constexpr int kNameSize = 65;
    static constexpr int kExtraSize = 32;

    // Works on its own copy of `list`; the caller takes m_arrUserInfo back
    // whatever exec() returns, and reads m_nSelected after Accepted.
    explicit CConnectDlg2(const kestrel::UserInfoList& list, QWidget* parent = nullptr);
    ~CConnectDlg2() override;

    void SetDiscoveryRunner(DiscoveryRunner runner) { m_runDiscovery = std::move(runner); }
    void SetDialogRunner(DialogRunner runner) { m_runDialog = std::move(runner); }

    QTableWidget* m_list = nullptr;
    kestrel::UserInfoList m_arrUserInfo;
    // The PJLink records of the projectors (set before exec(), taken back
    // like m_arrUserInfo): a record follows its projector's renaming and
    // goes with it; a projector asked on its FTP host at the standard port
    // without a password needs none.
    kestrel::PjlinkInfoList m_arrPjlinkInfo;
    std::vector<char> m_pjtNames;             // 256 x 65
    std::vector<char> m_pjtExtra;             // 256 x 32, not read
    std::vector<unsigned char> m_pjtAddress;  // 256 x 4
    int m_nSelected = -1;
    QPushButton* m_btnDelete = nullptr;
    QPushButton* m_btnEdit = nullptr;
    QPushButton* m_btnOk = nullptr;
    QPushButton* m_btnClose = nullptr;
    QPushButton* m_btnDiscovery = nullptr;
    QPushButton* m_btnAdd = nullptr;

    void RefillList();
    void OnClickList();
    void OnChoose();
    void RunDiscovery();
    void OnAdd() { EditEntry(1); }
    void OnEdit() { EditEntry(0); }
    void OnDelete();
    // mode 1: add a new entry; mode 0: edit the selected one.
    void EditEntry(int mode);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* e) override;

private:
    int SelectedIndex() const;
    // Drops the record of `name` unless another projector is still
    // registered under it.
    void ForgetPjlinkInfo(const std::string& name);
    void KeepPjlinkInfo(const kestrel::PjlinkInfo& info);

    DiscoveryRunner m_runDiscovery;
    DialogRunner m_runDialog;
    bool m_bColumnsSized = false;
};
