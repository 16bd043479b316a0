/*
 * Lets the user search for projectors and hands the list on to the caller. StartSearch runs one
 * ProjectorSearch on a worker thread with its own copy of the options. The worker stores its
 * results and error under m_workerMutex and queues OnWorkerDone to the GUI thread, which joins it
 * in CollectWorker and redraws the list. done() and the destructor cancel a running search and
 * join it, so the dialog never ends with the worker still running. GetPjtList copies the listed
 * results into the caller's buffers only after the dialog closed with OK.
 */
#include "DiscDlg.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/AppSettings.h"

using kestrel::pjlink::FoundProjector;

namespace {
QString AddressText(const FoundProjector& p) {
    return QStringLiteral("%1.%2.%3.%4")
        .arg(p.address[0])
        .arg(p.address[1])
        .arg(p.address[2])
        .arg(p.address[3]);
}
}  // namespace

CDiscDlg::CDiscDlg(bool modal, QWidget* parent) : QDialog(parent) {
    setModal(modal);
    setWindowTitle(tr("Projector discovery"));
    setAccessibleName(windowTitle());

    // The settings give the search address and wait; the ports and the name timeout keep the
    // defaults of SearchOptions.
    m_options.searchAddress = settings::kDiscoveryAddress.Get().toStdString();
    m_options.waitMs = settings::kDiscoveryWaitMs.Get();

    m_status = new QLabel(tr("Press Search to look for projectors on the network."), this);
    m_status->setAccessibleName(tr("Search status"));

    m_list = new QTreeWidget(this);
    m_list->setColumnCount(3);
    m_list->setHeaderLabels({tr("Address"), tr("Name"), tr("MAC address")});
    m_list->setRootIsDecorated(false);
    // Rows are only shown, never picked: GetPjtList hands over every listed projector.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setAccessibleName(tr("Projectors found"));
    m_list->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_status->setBuddy(m_list);

    m_searchButton = new QPushButton(tr("&Search"), this);
    m_searchButton->setAccessibleName(tr("Search"));
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(m_searchButton, QDialogButtonBox::ActionRole);
    QPushButton* ok = buttons->addButton(QDialogButtonBox::Ok);
    ok->setAccessibleName(tr("OK"));
    QPushButton* close = buttons->addButton(QDialogButtonBox::Close);
    close->setAccessibleName(tr("Close"));
    connect(m_searchButton, &QPushButton::clicked, this, &CDiscDlg::StartSearch);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_status);
    layout->addWidget(m_list, 1);
    layout->addWidget(buttons);
    resize(480, 320);
}

CDiscDlg::~CDiscDlg() {
    // Cancel comes first so that Run stops waiting on the network; otherwise the join could last
    // for the whole search wait plus the name queries.
    if (m_search) m_search->Cancel();
    if (m_worker.joinable()) m_worker.join();
}

void CDiscDlg::SetSearchOptions(const kestrel::pjlink::SearchOptions& options) {
    m_options = options;
}

void CDiscDlg::SetResults(std::vector<FoundProjector> results) {
    // The same cap as a search, so the list never holds more entries than GetPjtList can hand
    // over.
    if (results.size() > kestrel::pjlink::kMaxProjectors)
        results.resize(kestrel::pjlink::kMaxProjectors);
    m_results = std::move(results);
    ShowResults();
}

void CDiscDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // m_autoStarted makes the automatic search run once, not on every later showing of the dialog.
    if (m_bListMode == 1 && !m_autoStarted) {
        m_autoStarted = true;
        StartSearch();
    }
}

void CDiscDlg::StartSearch() {
    // A joinable worker means a search is running, so a second click is ignored instead of
    // starting another search.
    if (m_worker.joinable()) return;
    m_searchButton->setEnabled(false);
    m_status->setText(tr("Searching for projectors…"));
    m_search = std::make_unique<kestrel::pjlink::ProjectorSearch>();
    kestrel::pjlink::ProjectorSearch* search = m_search.get();
    // The copy keeps a SetSearchOptions call made during the search away from the worker. The raw
    // pointer stays valid because m_search is reset only after the join in CollectWorker.
    const kestrel::pjlink::SearchOptions options = m_options;
    m_worker = std::thread([this, search, options] {
        std::string error;
        auto found = search->Run(options, &error);
        {
            std::lock_guard<std::mutex> lock(m_workerMutex);
            m_workerResults = std::move(found);
            m_workerError = std::move(error);
        }
        // Queued to the GUI thread; dropped if the dialog is gone by then
        // (the destructor joins this thread first).
        QMetaObject::invokeMethod(
            this, [this] { OnWorkerDone(); }, Qt::QueuedConnection);
    });
}

void CDiscDlg::OnWorkerDone() {
    // A search cancelled by done() was collected there already.
    if (!m_worker.joinable()) return;
    CollectWorker();
    emit searchFinished();
}

void CDiscDlg::CollectWorker() {
    // The join comes before the shared fields are read, so the worker has written them and
    // finished.
    m_worker.join();
    m_search.reset();
    std::string error;
    {
        std::lock_guard<std::mutex> lock(m_workerMutex);
        m_results = std::move(m_workerResults);
        // A moved-from vector has unspecified contents; clearing it leaves it empty for the next
        // search.
        m_workerResults.clear();
        error = std::move(m_workerError);
    }
    ShowResults();
    // This replaces the count that ShowResults just set, so the user sees why the list is empty.
    if (!error.empty())
        m_status->setText(
            tr("The search could not be sent: %1").arg(QString::fromStdString(error)));
    m_searchButton->setEnabled(true);
}

void CDiscDlg::ShowResults() {
    m_list->clear();
    for (const FoundProjector& p : m_results) {
        auto* item = new QTreeWidgetItem(m_list);
        item->setText(0, AddressText(p));
        item->setText(1, QString::fromStdString(p.name));
        item->setText(2, QString::fromStdString(p.mac));
    }
    m_status->setText(tr("%n projector(s) found.", nullptr, static_cast<int>(m_results.size())));
}

void CDiscDlg::done(int result) {
    // Cancelling and collecting here, on the GUI thread, makes the results final before exec()
    // returns. The queued OnWorkerDone then finds no worker and does nothing.
    if (m_worker.joinable()) {
        m_search->Cancel();
        CollectWorker();
        emit searchFinished();
    }
    m_accepted = result == QDialog::Accepted;
    QDialog::done(result);
}

int CDiscDlg::GetPjtList(unsigned char* addresses, char* names, char* extra) {
    // The list reaches the caller only after OK; Close or Escape yields 0 entries, whatever was
    // found.
    if (!m_accepted) return 0;
    return kestrel::pjlink::FillPjtBuffers(m_results, addresses, names, extra);
}
