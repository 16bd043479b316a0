/*
 * Shows a modal transfer progress dialog while a worker function runs on a thread of its own
 * against a shared TransferState. RunTransfer builds the dialog on its stack, and Start creates
 * the state, arms a 250 ms timer and starts the copy thread. The worker reaches the GUI thread
 * only through the state's notify callback, which posts OnWorkerNews. OnWorkerNews answers pending
 * questions through Serve and calls Finish once the state reports it has finished. Cancel calls
 * Stop on the state, and the dialog closes in Finish after joining the thread. RunTransfer then
 * reports a cancel once the dialog, and so the thread, is gone.
 */
#include "transfer/TransProgressDlg.h"

#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "catalog/UiText.h"
#include "core/catalog/CatalogNumbers.h"
#include "core/text/ByteSize.h"
#include "core/transfer/JobLists.h"
#include "transfer/OverwriteMsg.h"

using namespace kestrel;
namespace cat = kestrel::catalog;

namespace {

// Labels and bytes follow the worker at this pace (at least twice a second).
constexpr int kRefreshMs = 250;
// The speed is taken over this much of the recent past.
constexpr qint64 kSpeedWindowMs = 3000;
// A bar that follows the bytes counts the share done in percent: job sizes
// of any 64-bit count fit the int range of a QProgressBar, and its
// accessible value (the bar's value as it is) reads as the share done.
constexpr int kBarSteps = 100;

// The step of `done` bytes of `total` (not 0), never past the end.
int BarStep(quint64 done, quint64 total) {
    // Example: 250 of 1000 bytes gives step 25; a done count at or past the total gives 100.
    if (done >= total) return kBarSteps;
    // The multiplication is done in long double because done × 100 can overflow a 64-bit integer
    // for very large counts.
    return static_cast<int>(static_cast<long double>(done) * kBarSteps / total);
}

QString Bytes(quint64 n) {
    return QString::fromStdString(kestrel::FormatByteSize(n));
}

QString Duration(quint64 seconds) {
    // Example: 3725 s gives "1:02:05"; 125 s gives "2:05", where minutes have no padding and
    // seconds two digits.
    if (seconds >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(seconds / 3600)
            .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// A label that screen readers read as it changes.
QLabel* StatusLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

void SetStatus(QLabel* label, const QString& text) {
    // Returns early on equal text, so the timer's ticks touch a label and its accessible name only
    // when the text really changes.
    if (label->text() == text) return;
    label->setText(text);
    label->setAccessibleName(text);
}

// The end of a message that names what the job left on the projector and
// could not remove, and older files it could not give their names back
// (nothing when it left nothing).
QString LeftOnProjector(const TransferState& state) {
    QString text;
    for (const std::string& path : state.LeftBehindFiles())
        text += QStringLiteral("\n\n") + CatalogMsg(cat::kLeftOnProjector, {Q(path)});
    for (const auto& [aside, original] : state.OldFilesAside())
        text += QStringLiteral("\n\n") + CatalogMsg(cat::kOldFileAside, {Q(aside), Q(original)});
    return text;
}

}  // namespace

CTransProgressDlg::CTransProgressDlg(QWidget* parent) : QDialog(parent) {
    setModal(true);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowTitle(QStringLiteral("FTP"));
    setAccessibleName(QStringLiteral("FTP"));

    // Every placeholder is a direct child, so that LocalizeWindow reaches it.
    auto* headline = new QLabel(QStringLiteral("107;File transfer in progress..."), this);
    auto* fromLabel = new QLabel(QStringLiteral("108;From:"), this);
    auto* toLabel = new QLabel(QStringLiteral("109;To:"), this);
    m_staticFrom = StatusLabel(this);
    m_staticTo = StatusLabel(this);
    m_staticFrom->setMinimumWidth(fontMetrics().averageCharWidth() * 56);
    m_staticFileBytes = StatusLabel(this);
    m_staticJobBytes = StatusLabel(this);
    m_progress = new QProgressBar(this);
    m_progress->setTextVisible(false);
    m_pCancelButton = new QPushButton(QStringLiteral("125;Cancel"), this);
    connect(m_pCancelButton, &QPushButton::clicked, this, &CTransProgressDlg::reject);
    LocalizeWindow(cat::kGroupUi, this);
    // The accessible names are copied after LocalizeWindow, so they carry the translated texts and
    // not the placeholders.
    for (QLabel* l : {headline, fromLabel, toLabel}) l->setAccessibleName(l->text());
    fromLabel->setBuddy(m_staticFrom);
    toLabel->setBuddy(m_staticTo);
    m_progress->setAccessibleName(headline->text());
    // The '&' marks a keyboard mnemonic in the button text and is removed so that it is not read
    // aloud.
    m_pCancelButton->setAccessibleName(m_pCancelButton->text().remove(QLatin1Char('&')));

    auto* paths = new QGridLayout;
    paths->addWidget(fromLabel, 0, 0);
    paths->addWidget(m_staticFrom, 0, 1);
    paths->addWidget(toLabel, 1, 0);
    paths->addWidget(m_staticTo, 1, 1);
    paths->setColumnStretch(1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_pCancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(headline);
    layout->addLayout(paths);
    layout->addWidget(m_progress);
    layout->addWidget(m_staticFileBytes);
    m_pUnderWayLayout = new QVBoxLayout;
    layout->addLayout(m_pUnderWayLayout);
    layout->addWidget(m_staticJobBytes);
    layout->addLayout(buttons);

    m_pTimer = new QTimer(this);
    m_pTimer->setInterval(kRefreshMs);
    // The timer also calls OnWorkerNews, so a finished state is noticed even without a posted
    // notification.
    connect(m_pTimer, &QTimer::timeout, this, [this] {
        UpdateProgress();
        OnWorkerNews();
    });
}

CTransProgressDlg::~CTransProgressDlg() {
    // Stop comes before the join, so a worker still running is told to end and the thread is
    // joined before the members it uses are destroyed.
    if (m_pState) m_pState->Stop();
    if (m_thread.joinable()) m_thread.join();
}

bool CTransProgressDlg::RunTransfer(QWidget* parent, const FileInfoList& jobs,
                                    const std::string& destBase, bool upload,
                                    const std::vector<std::string>& unreadable,
                                    std::function<void(TransferState&)> worker) {
    bool cancelled = false;
    QString left;
    {
        // The inner scope destroys the dialog, and so joins the copy thread, before the cancel
        // message is shown; LeftOnProjector is read while the state still exists.
        CTransProgressDlg dlg(parent);
        dlg.m_arrFiles = jobs;
        dlg.m_strDestBase = destBase;
        dlg.m_bUpload = upload;
        dlg.m_arrUnreadable = unreadable;
        dlg.Start(std::move(worker));
        // Rejected comes only from Finish after a cancel from this dialog; a stop requested in
        // some other way ends in accept and reports itself in Finish.
        cancelled = dlg.exec() == QDialog::Rejected;
        left = LeftOnProjector(*dlg.State());
    }  // the copy thread has been joined
    if (cancelled)
        AppMessageBox(parent, CatalogMsg(cat::kTransferCancelled) + left, QMessageBox::Ok,
                      QMessageBox::Warning);
    return !cancelled;
}

void CTransProgressDlg::Start(std::function<void(TransferState&)> worker) {
    // The state is built from the same job list as the dialog, so the file indices it reports
    // index m_arrFiles.
    m_pState = std::make_unique<TransferState>(m_arrFiles);
    // Runs on the copy thread: only posts to the GUI thread.
    m_pState->SetNotify([this] {
        QMetaObject::invokeMethod(
            this, [this] { OnWorkerNews(); }, Qt::QueuedConnection);
    });
    // The bar follows the job's bytes where their total is known, else it
    // counts the files ended.
    m_nBarBytes = m_pState->Snapshot().jobTotal;
    // With no known byte total the range is the file count. Example: 7 files give a 0..7 range,
    // and the value counts the files ended.
    m_progress->setRange(0, m_nBarBytes > 0 ? kBarSteps : static_cast<int>(m_arrFiles.size()));
    m_clock.start();
    UpdateProgress();
    m_pTimer->start();
    // The thread starts last, after the state, range, clock and timer are ready; the lambda owns
    // the worker.
    m_thread = std::thread([this, worker = std::move(worker)] { worker(*m_pState); });
}

QString CTransProgressDlg::Destination(std::size_t index) const {
    // `index` must be below m_arrFiles.size(); UpdateFilesUnderWay checks this before calling.
    return Q(DisplayDestination(m_bUpload, m_strDestBase, m_arrFiles[index]));
}

void CTransProgressDlg::UpdateProgress() {
    if (!m_pState) return;
    const TransferState::Progress p = m_pState->Snapshot();
    const std::size_t n = m_arrFiles.size();
    m_progress->setValue(m_nBarBytes > 0 ? BarStep(p.jobDone, m_nBarBytes)
                                         : static_cast<int>(std::min(p.index, n)));
    // At the end the last entry stays shown.
    const std::size_t shown = std::min(p.index, n - 1);
    // The path labels are reset only when the shown entry changes.
    if (n > 0 && shown != m_nShownIndex) {
        m_nShownIndex = shown;
        SetStatus(m_staticFrom, Q(m_arrFiles[shown].m_strPath));
        SetStatus(m_staticTo, Destination(shown));
    }
    const QString fileTotal =
        p.fileSize >= 0 ? Bytes(static_cast<quint64>(p.fileSize)) : QStringLiteral("?");
    SetStatus(m_staticFileBytes, CatalogMsg(cat::kBytesThisFile, {Bytes(p.fileDone), fileTotal}));
    UpdateFilesUnderWay();

    const qint64 now = m_clock.elapsed();
    m_samples.emplace_back(now, p.jobDone);
    // Samples older than 3 s are dropped, but two are always kept, so a stalled transfer still has
    // a span to measure.
    while (m_samples.size() > 2 && now - m_samples.front().first > kSpeedWindowMs)
        m_samples.pop_front();
    QString job = CatalogMsg(cat::kBytesAllFiles, {Bytes(p.jobDone), Bytes(p.jobTotal)});
    const qint64 span = now - m_samples.front().first;
    // Speed is shown only after 500 ms of samples. Example: 4,000,000 bytes over 2000 ms is
    // 2,000,000 B/s; with 6,000,000 bytes left, the time left is 3 s, shown as "0:03" after
    // rounding by +0.5.
    if (span >= 500) {
        const double perSecond = (p.jobDone - m_samples.front().second) * 1000.0 / span;
        const QString left =
            perSecond > 0 && p.jobTotal >= p.jobDone
                ? Duration(static_cast<quint64>((p.jobTotal - p.jobDone) / perSecond + 0.5))
                : QStringLiteral("?");
        job += QStringLiteral("  ") +
               CatalogMsg(cat::kSpeedAndTimeLeft, {Bytes(static_cast<quint64>(perSecond)), left});
    }
    SetStatus(m_staticJobBytes, job);
}

void CTransProgressDlg::UpdateFilesUnderWay() {
    std::vector<TransferState::FileUnderWay> files = m_pState->FilesUnderWay();
    // Fewer than two files clears the list, so every extra line is hidden.
    if (files.size() < 2) files.clear();  // the labels above tell a single file
    // Lines are created when first needed and never removed; lines not in use are hidden and
    // emptied.
    while (m_arrUnderWay.size() < files.size()) {
        QLabel* line = StatusLabel(this);
        m_pUnderWayLayout->addWidget(line);
        m_arrUnderWay.push_back(line);
    }
    for (std::size_t i = 0; i < m_arrUnderWay.size(); ++i) {
        QLabel* line = m_arrUnderWay[i];
        if (i >= files.size()) {
            line->hide();
            SetStatus(line, QString());
            continue;
        }
        const TransferState::FileUnderWay& f = files[i];
        const QString size =
            f.size >= 0 ? Bytes(static_cast<quint64>(f.size)) : QStringLiteral("?");
        // An index outside the job list, for a file the worker added itself, falls back to the
        // destination the worker reported.
        const QString to = f.index < m_arrFiles.size() ? Destination(f.index) : Q(f.destination);
        SetStatus(line, to + QStringLiteral("  ") +
                            CatalogMsg(cat::kBytesThisFile, {Bytes(f.done), size}));
        line->show();
    }
}

void CTransProgressDlg::OnWorkerNews() {
    // m_bServing blocks re-entry, because a question's modal loop still runs the timer and posted
    // news; m_bClosing ignores news after Finish.
    if (!m_pState || m_bServing || m_bClosing) return;
    TransferState::Request request;
    if (m_pState->Pending(request)) {
        Serve(request);
        // A question may have hidden news (the end, the next question).
        QMetaObject::invokeMethod(
            this, [this] { OnWorkerNews(); }, Qt::QueuedConnection);
        return;
    }
    if (m_pState->Finished()) Finish();
}

int CTransProgressDlg::AskOverwrite(const QString& text) {
    COverwriteMsg dlg(this);
    dlg.m_strText = text;
    // exec() returns the COverwriteMsg Result the user chose, from 0 to 3.
    return dlg.exec();
}

void CTransProgressDlg::Serve(const TransferState::Request& request) {
    m_bServing = true;
    UpdateProgress();
    std::string d = request.destination;
    // One trailing slash is removed from folder destinations, but a lone "/" is kept. Example:
    // "/DCIM/trip/" is shown as "/DCIM/trip".
    if (d.size() > 1 && d.back() == '/') d.pop_back();
    const QString dest = Q(d);
    int answer = ANS_COPY;
    switch (request.code) {
        case REQ_OVERWRITE: {
            const QString shown = Q(OverwriteDisplayName(d));
            // A single-file job asks a plain Yes/No; a multi-file job uses the four-button dialog.
            // Once "Yes to all" has been chosen, the answer stays ANS_COPY without asking.
            if (m_arrFiles.size() == 1) {
                const QString text = CatalogMsg(cat::kOverwriteExists, {shown}) +
                                     QStringLiteral("\r\n") +
                                     CatalogMsg(cat::kOverwriteQuestion, {shown});
                answer = AppMessageBox(this, text, QMessageBox::Yes | QMessageBox::No,
                                       QMessageBox::Warning) == QMessageBox::No
                             ? ANS_SKIP
                             : ANS_COPY;
            } else if (!m_bYesToAll) {
                switch (AskOverwrite(CatalogMsg(cat::kOverwriteExists, {shown}))) {
                    case COverwriteMsg::kYes:
                        answer = ANS_COPY;
                        break;
                    case COverwriteMsg::kYesToAll:
                        m_bYesToAll = true;
                        answer = ANS_COPY;
                        break;
                    case COverwriteMsg::kNo:
                        answer = ANS_SKIP;
                        break;
                    default:
                        answer = ANS_STOP;
                        break;
                }
            }
            break;
        }
        // Kind clashes and failed folder creation are only reported; the answer sent stays
        // ANS_COPY.
        case REQ_KIND_CLASH:
            AppMessageBox(this, CatalogMsg(cat::kTransferKindClash, {dest}), QMessageBox::Ok,
                          QMessageBox::Critical);
            break;
        case REQ_COPY_FAILED:
            answer = AppMessageBox(this, CatalogMsg(cat::kCopyFailedQuestion, {dest}),
                                   QMessageBox::Yes | QMessageBox::No,
                                   QMessageBox::Warning) == QMessageBox::No
                         ? ANS_SKIP
                         : ANS_COPY;
            break;
        case REQ_MKDIR_FAILED:
            AppMessageBox(this, CatalogMsg(cat::kMkdirFailed, {dest}), QMessageBox::Ok,
                          QMessageBox::Critical);
            break;
        default:
            break;
    }
    // The flag is cleared before answering, so news posted after the answer is handled.
    m_bServing = false;
    if (answer == ANS_STOP) {
        // Cancel in the overwrite question stops the job as Cancel here does.
        CancelJob();
        m_pState->Answer(ANS_STOP);
        return;
    }
    m_pState->Answer(answer);
}

void CTransProgressDlg::CancelJob() {
    // Runs only once. The Cancel button is disabled, and the dialog stays open until the worker
    // has ended.
    if (m_bCancelled || !m_pState) return;
    m_bCancelled = true;
    m_pState->Stop();
    m_pCancelButton->setEnabled(false);
    // When the state already reports it has finished, no further news is needed to close, so
    // Finish runs here.
    if (m_pState->Finished()) Finish();
}

void CTransProgressDlg::reject() {
    if (m_bClosing) return;
    // Before Start there is no job to stop, so the dialog closes at once.
    if (!m_pState) {
        QDialog::reject();
        return;
    }
    CancelJob();
}

void CTransProgressDlg::Finish() {
    if (m_bClosing) return;
    // m_bClosing is set first, so news and rejects arriving during the message box below are
    // ignored.
    m_bClosing = true;
    m_pTimer->stop();
    if (m_thread.joinable()) m_thread.join();  // it has finished: no wait
    // The last refresh shows the final byte counts before the message.
    UpdateProgress();
    if (m_bCancelled) {
        // After a cancel from this dialog the message is shown by RunTransfer, once the dialog is
        // gone.
        QDialog::reject();
        return;
    }
    const QString left = LeftOnProjector(*m_pState);
    if (m_pState->StopRequested()) {
        AppMessageBox(this, CatalogMsg(cat::kTransferCancelled) + left, QMessageBox::Ok,
                      QMessageBox::Warning);
    } else {
        m_progress->setValue(m_progress->maximum());
        QString text = CatalogMsg(cat::kTransferDone);
        if (!m_arrUnreadable.empty()) {
            text += QStringLiteral("\n\n") + CatalogMsg(cat::kFoldersNotRead);
            for (const std::string& f : m_arrUnreadable) text += QStringLiteral("\n") + Q(f);
        }
        text += left;
        // Warning replaces Information when folders were not read or something was left on the
        // projector.
        const bool clean = m_arrUnreadable.empty() && left.isEmpty();
        AppMessageBox(this, text, QMessageBox::Ok,
                      clean ? QMessageBox::Information : QMessageBox::Warning);
    }
    accept();
}
