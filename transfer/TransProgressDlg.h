#pragma once
// The progress dialog of a transfer. It starts the copy worker on its own
// thread, follows it (a bar of the job's bytes, or of its files where no
// byte total is known, From/To, bytes, speed, time left, and while the
// worker copies several files at once one line for each), puts the
// worker's questions to the user on the GUI thread, and closes when the
// worker has ended: by itself after the completion or stop message, or,
// after Cancel, once the worker has stopped (the window keeps painting
// meanwhile; nothing blocks the GUI thread). The worker is joined on every
// path, at the latest when the dialog is destroyed.
//
// exec() gives Accepted when the dialog closed by itself (it has shown
// message 15 or 124), Rejected after the user's Cancel (the caller shows 124).
// Either message names every file the worker left on the projector and could
// not remove (TransferState::LeftBehind).
#include <QDialog>
#include <QElapsedTimer>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/transfer/FileInfo.h"
#include "core/transfer/TransferState.h"

class QLabel;
class QProgressBar;
class QVBoxLayout;
class QPushButton;
class QTimer;

class CTransProgressDlg : public QDialog {
    Q_OBJECT
public:
    explicit CTransProgressDlg(QWidget* parent = nullptr);
    ~CTransProgressDlg() override;

    // Set before Start.
    kestrel::FileInfoList m_arrFiles;  // the job list
    std::string m_strDestBase;         // destination base
    bool m_bUpload = true;
    // Folders that could not be listed while the job list was built; the
    // completion message names them.
    std::vector<std::string> m_arrUnreadable;

    // A whole transfer as a drop runs it: the dialog over `parent`, `worker`
    // on the copy thread, and after the user's Cancel the stop message once
    // the worker has ended. False when the user cancelled.
    static bool RunTransfer(QWidget* parent, const kestrel::FileInfoList& jobs,
                            const std::string& destBase, bool upload,
                            const std::vector<std::string>& unreadable,
                            std::function<void(kestrel::TransferState& state)> worker);

    // Starts `worker` on the copy thread. It must run the job on `state`
    // (the dialog's own, made from m_arrFiles) and end with state.Finish().
    void Start(std::function<void(kestrel::TransferState& state)> worker);
    kestrel::TransferState* State() const { return m_pState.get(); }

    QProgressBar* m_progress = nullptr;
    QLabel* m_staticFrom = nullptr;
    QLabel* m_staticTo = nullptr;
    QLabel* m_staticFileBytes = nullptr;
    QLabel* m_staticJobBytes = nullptr;
    QPushButton* m_pCancelButton = nullptr;
    // While more than one file is under way: one visible line per file, its
    // destination and its bytes (the text is also the accessible name).
    std::vector<QLabel*> m_arrUnderWay;

public slots:
    void reject() override;  // Cancel, Escape and the close box

protected:
    // The overwrite question of a job of more than one entry (COverwriteMsg):
    // 0 yes, 1 yes to all, 2 no, 3 cancel.
    virtual int AskOverwrite(const QString& text);

private:
    void OnWorkerNews();
    void Serve(const kestrel::TransferState::Request& request);
    void Finish();
    void CancelJob();
    void UpdateProgress();
    void UpdateFilesUnderWay();
    QString Destination(std::size_t index) const;

    std::unique_ptr<kestrel::TransferState> m_pState;
    std::thread m_thread;
    QTimer* m_pTimer = nullptr;
    QVBoxLayout* m_pUnderWayLayout = nullptr;
    bool m_bYesToAll = false;
    bool m_bServing = false;    // a question is on screen
    bool m_bCancelled = false;  // the user cancelled; closing once the worker has ended
    bool m_bClosing = false;
    std::size_t m_nShownIndex = static_cast<std::size_t>(-1);
    // The job's byte total the bar follows; 0: the bar counts files.
    quint64 m_nBarBytes = 0;
    QElapsedTimer m_clock;
    std::deque<std::pair<qint64, quint64>> m_samples;  // (ms, job bytes) for the speed
};
