/*
 * A widget that shows the status of the registered projectors in a sortable, filterable table and
 * sends power and mute commands to the selected rows. When shown, it refreshes at once and then on
 * a timer. Each refresh takes the current targets from the source callback, rebuilds the model's
 * rows and, through the StatusRunner, asks every row that has no round under way. Results come
 * back on the GUI thread and reach the model in batches gathered over kApplyEveryMs, and a
 * finished command starts a fresh round of its row. Hiding the view stops the timer and cancels
 * everything under way.
 */
#include "status/StatusView.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

#include "app/AppSettings.h"
#include "catalog/UiText.h"
#include "core/catalog/CatalogNumbers.h"
#include "registry/AccessibleText.h"
#include "status/StatusRunner.h"
#include "status/StatusText.h"

namespace status {

using namespace kestrel::pjlink;
namespace catalog = kestrel::catalog;

// Sorts by each column's own order, and keeps only the rows with a problem
// while the check box asks for that.
class ProblemFilter : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    // The filter runs again only when the setting changes.
    void SetOnlyProblems(bool only) {
        if (only == m_only) return;
        m_only = only;
        invalidateFilter();
    }

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
        if (!m_only) return true;
        // The problem flag is read from column 0 of the source row.
        return sourceModel()->index(row, 0, parent).data(StatusModel::kProblemRole).toBool();
    }

private:
    bool m_only = false;
};

namespace {
// Results that come within this time of each other are shown together.
constexpr int kApplyEveryMs = 50;

// With autoDefault off, a button that has the focus does not become the default button.
QPushButton* MakeButton(QWidget* parent, int number) {
    auto* b = new QPushButton(CatalogMsg(number), parent);
    b->setAccessibleName(ShownText(b->text()));
    b->setAutoDefault(false);
    return b;
}
}  // namespace

StatusView::StatusView(QWidget* parent) : QWidget(parent) {
    m_model = new StatusModel(this);
    m_proxy = new ProblemFilter(this);
    m_proxy->setSourceModel(m_model);
    // Sorting by kSortRole makes the numeric columns sort as numbers; dynamic sorting re-sorts and
    // re-filters as results arrive.
    m_proxy->setSortRole(StatusModel::kSortRole);
    m_proxy->setDynamicSortFilter(true);
    m_runner = new StatusRunner(this);
    Build();

    connect(m_runner, &StatusRunner::RoundDone, this, &StatusView::OnRoundDone);
    connect(m_runner, &StatusRunner::CommandDone, this, &StatusView::OnCommandDone);
    // Idle comes after the last results are shown.
    connect(m_runner, &StatusRunner::Idle, this, [this] {
        // Results still waiting in the batch reach the model before Idle is passed on.
        ApplyResults();
        emit Idle();
    });
    connect(&m_timer, &QTimer::timeout, this, &StatusView::Refresh);
    // Single-shot: the first result starts it, and later results within kApplyEveryMs join the
    // same batch.
    m_applyTimer.setSingleShot(true);
    connect(&m_applyTimer, &QTimer::timeout, this, &StatusView::ApplyResults);
}

StatusView::~StatusView() {
    m_timer.stop();
    // The runner goes with the view; no result may come back into it.
    disconnect(m_runner, nullptr, this, nullptr);
    m_runner->Cancel();
}

void StatusView::Build() {
    const QString title = CatalogMsg(catalog::kStatusTitle);
    setAccessibleName(title);
    m_onlyProblems = new QCheckBox(CatalogMsg(catalog::kStatusOnlyProblems), this);
    m_onlyProblems->setAccessibleName(ShownText(m_onlyProblems->text()));
    m_refresh = MakeButton(this, catalog::kStatusRefresh);
    m_powerOn = MakeButton(this, catalog::kStatusPowerOn);
    m_powerOff = MakeButton(this, catalog::kStatusPowerOff);
    m_muteOn = MakeButton(this, catalog::kStatusMuteOn);
    m_muteOff = MakeButton(this, catalog::kStatusMuteOff);
    m_connect = MakeButton(this, catalog::kStatusConnect);

    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("ProjectorStatusTable"));
    m_table->setAccessibleName(title);
    m_table->setModel(m_proxy);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setTabKeyNavigation(false);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setSortingEnabled(true);
    // The table opens sorted by projector name.
    m_table->sortByColumn(kColProjector, Qt::AscendingOrder);

    m_message = new QLabel(this);
    m_message->setWordWrap(true);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_message->setAccessibleName(title);

    auto* top = new QHBoxLayout;
    top->addWidget(m_onlyProblems);
    top->addStretch();
    for (QPushButton* b : {m_refresh, m_powerOn, m_powerOff, m_muteOn, m_muteOff, m_connect})
        top->addWidget(b);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_message);
    // Tab moves from the check box through the buttons to the table.
    setTabOrder(m_onlyProblems, m_refresh);
    setTabOrder(m_connect, m_table);

    connect(m_onlyProblems, &QCheckBox::toggled, this,
            [this](bool on) { m_proxy->SetOnlyProblems(on); });
    connect(m_refresh, &QPushButton::clicked, this, &StatusView::Refresh);
    connect(m_powerOn, &QPushButton::clicked, this, &StatusView::PowerOn);
    connect(m_powerOff, &QPushButton::clicked, this, &StatusView::PowerOff);
    connect(m_muteOn, &QPushButton::clicked, this, [this] { Mute(true); });
    connect(m_muteOff, &QPushButton::clicked, this, [this] { Mute(false); });
    connect(m_connect, &QPushButton::clicked, this, &StatusView::ConnectCurrent);
    connect(m_table, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
        // The double-clicked cell becomes current, because ConnectCurrent acts on the current
        // index.
        m_table->setCurrentIndex(index);
        ConnectCurrent();
    });
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &StatusView::UpdateButtons);
    connect(m_table->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &StatusView::UpdateButtons);
    // A model reset clears the selection, so the buttons are updated as well.
    connect(m_proxy, &QAbstractItemModel::modelReset, this, &StatusView::UpdateButtons);
    UpdateButtons();
}

QSortFilterProxyModel* StatusView::Proxy() const {
    return m_proxy;
}

int StatusView::Outstanding() const {
    return m_runner->Outstanding();
}

void StatusView::SetTargetSource(TargetSource source) {
    m_source = std::move(source);
}

void StatusView::SetOptions(const PjlinkOptions& options) {
    m_options = options;
    m_hasOptions = true;
}

PjlinkOptions StatusView::OptionsFor(const StatusTarget& target) const {
    PjlinkOptions options = m_options;
    // Without options set by SetOptions, the timeouts come from the settings, read again at each
    // ask; the password is always the target's own.
    if (!m_hasOptions) {
        options.connectTimeoutMs = settings::kStatusConnectTimeoutMs.Get();
        options.replyTimeoutMs = settings::kStatusReplyTimeoutMs.Get();
    }
    options.password = target.password;
    return options;
}

void StatusView::AskRow(const StatusModel::Row& row) {
    m_asking.push_back(row.id);
    // The row id is the runner's key, so RoundDone finds its row even after the rows were rebuilt;
    // m_asking records it until then.
    m_runner->Query(row.id, {row.target.address}, OptionsFor(row.target));
}

void StatusView::Refresh() {
    // Without a source, the rows stay as they are.
    if (m_source) m_model->SetTargets(m_source());
    for (int i = 0; i < m_model->rowCount(); ++i) {
        const StatusModel::Row& row = m_model->At(i);
        // A row with a round under way is skipped, so a slow projector is not asked again on every
        // tick.
        if (std::find(m_asking.begin(), m_asking.end(), row.id) == m_asking.end()) AskRow(row);
    }
}

void StatusView::Cancel() {
    m_runner->Cancel();
    // Cancelled rounds never deliver, so their ids are forgotten here; results already received
    // are still applied.
    m_asking.clear();
    ApplyResults();
}

void StatusView::OnRoundDone(quint64 id, const ProjectorStatus& s) {
    const auto it = std::find(m_asking.begin(), m_asking.end(), id);
    // Removes only one entry for this id.
    if (it != m_asking.end()) m_asking.erase(it);
    m_results.emplace_back(id, s);
    // The timer is started only when idle, so the first result of a batch waits at most
    // kApplyEveryMs.
    if (!m_applyTimer.isActive()) m_applyTimer.start(kApplyEveryMs);
}

void StatusView::ApplyResults() {
    // Called by the timer, by Idle and by Cancel; stopping the timer lets a direct call take the
    // batch in its place.
    m_applyTimer.stop();
    if (m_results.empty()) return;
    m_model->SetStatuses(m_results);
    m_results.clear();
}

std::vector<quint64> StatusView::SelectedIds() const {
    std::vector<quint64> ids;
    // selectedRows gives one proxy index per selected row; the id makes it independent of sorting
    // and filtering.
    for (const QModelIndex& index : m_table->selectionModel()->selectedRows())
        ids.push_back(index.data(StatusModel::kIdRole).toULongLong());
    return ids;
}

void StatusView::SendToSelected(const PjlinkCommand& command) {
    // A new command clears the failures of the previous one.
    m_failures.clear();
    m_message->clear();
    for (quint64 id : SelectedIds()) {
        const int row = m_model->RowOf(id);
        // A row that has gone since it was selected is skipped.
        if (row < 0) continue;
        const StatusTarget& target = m_model->At(row).target;
        m_runner->Command(id, {target.address}, command, OptionsFor(target));
    }
}

void StatusView::PowerOn() {
    SendToSelected(PjlinkCommand::PowerOn());
}

void StatusView::PowerOff() {
    const std::size_t count = SelectedIds().size();
    // With nothing selected, no question is asked; the count fills %1 of the question.
    if (count == 0) return;
    if (AppMessageBox(this, CatalogMsg(catalog::kStatusPowerOffQuestion, {QString::number(count)}),
                      QMessageBox::Yes | QMessageBox::No,
                      QMessageBox::Question) != QMessageBox::Yes)
        return;
    SendToSelected(PjlinkCommand::PowerOff());
}

void StatusView::Mute(bool on) {
    SendToSelected(PjlinkCommand::Mute(true, true, on));
}

void StatusView::OnCommandDone(quint64 id, const CommandResult& r) {
    const int row = m_model->RowOf(id);
    // A command whose row has gone is ignored, and no round is asked.
    if (row < 0) return;
    if (!r.done) {
        // Each failure adds a line, so the message lists every failure since the last command went
        // out.
        m_failures << CommandFailureText(m_model->At(row).target.projector, r);
        m_message->setText(m_failures.join(QLatin1Char('\n')));
    }
    // The projector's state has changed (or it said why not): ask again. A
    // command lets the next round through at once.
    AskRow(m_model->At(row));
}

void StatusView::ConnectCurrent() {
    const QModelIndex current = m_table->currentIndex();
    if (!current.isValid()) return;
    // The current index belongs to the proxy; the id maps it to the model's row.
    const int row = m_model->RowOf(current.data(StatusModel::kIdRole).toULongLong());
    if (row < 0) return;
    // Emits the projector's place in the window's list.
    emit ConnectRequested(m_model->At(row).target.registeredIndex);
}

void StatusView::UpdateButtons() {
    const bool any = m_table->selectionModel()->hasSelection();
    for (QPushButton* b : {m_powerOn, m_powerOff, m_muteOn, m_muteOff}) b->setEnabled(any);
    // Connect acts on the current index; the other buttons act on the selection.
    m_connect->setEnabled(m_table->currentIndex().isValid());
}

void StatusView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    Refresh();
    // The setting is raised to at least 1 second, so a 0 or negative value still gives a working
    // timer.
    const int seconds = std::max(1, settings::kStatusRefreshSeconds.Get());
    m_timer.start(seconds * 1000);
}

void StatusView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_timer.stop();
    // No rounds run while the view is hidden; the next show refreshes at once.
    Cancel();
}

}  // namespace status
