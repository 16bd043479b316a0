#pragma once
// Discovery: finds projectors on the network (PJLink Class 2 search) and
// hands the results over in fixed buffers.
//
// The search runs on a worker thread while the dialog stays responsive; the
// worker never touches a widget and posts its results to the GUI thread.
// Closing the dialog cancels a running search and waits for the worker.
#include <QDialog>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ProjectorSearch.h"

class QLabel;
class QPushButton;
class QTreeWidget;
class QShowEvent;

class CDiscDlg : public QDialog {
    Q_OBJECT
public:
    CDiscDlg(bool modal, QWidget* parent = nullptr);
    ~CDiscDlg() override;

    // Set to 1 by the caller before the dialog is shown: list mode, the
    // search starts as soon as the dialog appears. With 0 the user starts it
    // with Search.
    unsigned char m_bListMode = 0;

    // After exec(): fills entries 0..n-1 of the three buffers and returns n
    // (0..256): 4 address bytes per entry (first octet first), a
    // NUL-terminated name of at most 64 bytes per 65-byte entry (empty when
    // unnamed), 32 bytes per entry of `extra` (the MAC text the projector
    // answered with, NUL-terminated). 0 unless the dialog ended with OK.
    int GetPjtList(unsigned char* addresses, char* names, char* extra);

    // Where and how long to search. By default the program's settings
    // (discovery search address and wait) with the PJLink ports.
    void SetSearchOptions(const kestrel::pjlink::SearchOptions& options);
    const kestrel::pjlink::SearchOptions& SearchOptions() const { return m_options; }

    // The projectors of the last finished search, as listed.
    const std::vector<kestrel::pjlink::FoundProjector>& Results() const { return m_results; }
    // Replaces the list, as a finished search would.
    void SetResults(std::vector<kestrel::pjlink::FoundProjector> results);

    void StartSearch();
    bool IsSearching() const { return m_worker.joinable(); }

signals:
    // A search ended (finished or cancelled) and its results are listed.
    void searchFinished();

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    void OnWorkerDone();
    void CollectWorker();
    void ShowResults();

    kestrel::pjlink::SearchOptions m_options;
    std::vector<kestrel::pjlink::FoundProjector> m_results;
    bool m_accepted = false;
    bool m_autoStarted = false;

    std::unique_ptr<kestrel::pjlink::ProjectorSearch> m_search;
    std::thread m_worker;
    std::mutex m_workerMutex;  // guards the two fields below
    std::vector<kestrel::pjlink::FoundProjector> m_workerResults;
    std::string m_workerError;

    QLabel* m_status = nullptr;
    QTreeWidget* m_list = nullptr;
    QPushButton* m_searchButton = nullptr;
};
