#pragma once
// The projector status view (View > Projector status): a sortable table of
// every registered projector as PJLink reports it (power, input, mute, lamp
// hours, errors by component, class, name / maker / model, the time of the
// last answer), a check box that keeps only the projectors with a problem,
// Refresh, Power on, Power off (asked first), Mute on / off for the selected
// rows, and Connect (or a double click), which opens the row's projector in
// the projector pane.
//
// Status rounds run on StatusRunner's workers, never on the GUI thread: when
// the view is shown, on Refresh, and every status/refreshSeconds while it
// shows. Hiding the view (closing it, or the window) cancels what is under
// way.
#include <QTimer>
#include <QWidget>
#include <functional>
#include <vector>

#include "core/pjlink/PjlinkClient.h"
#include "status/StatusModel.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QSortFilterProxyModel;
class QTableView;

namespace status {

class StatusRunner;
class ProblemFilter;

class StatusView : public QWidget {
    Q_OBJECT
public:
    using TargetSource = std::function<std::vector<StatusTarget>()>;

    explicit StatusView(QWidget* parent = nullptr);
    ~StatusView() override;

    // Where the registered projectors come from; asked at every refresh.
    void SetTargetSource(TargetSource source);
    // Timeouts and the state folder of every round and command; unset, they
    // come from the program's settings at each refresh (status/...).
    void SetOptions(const kestrel::pjlink::PjlinkOptions& options);

    // Asks every projector whose round is not already under way.
    void Refresh();
    // Ends every round and command under way.
    void Cancel();
    // Power on, Power off (asks first), Mute on / off of the selected rows.
    void PowerOn();
    void PowerOff();
    void Mute(bool on);
    // Opens the current row's projector in the projector pane.
    void ConnectCurrent();

    QTableView* Table() const { return m_table; }
    StatusModel* Model() const { return m_model; }
    QSortFilterProxyModel* Proxy() const;
    QCheckBox* OnlyProblems() const { return m_onlyProblems; }
    QPushButton* RefreshButton() const { return m_refresh; }
    QPushButton* PowerOnButton() const { return m_powerOn; }
    QPushButton* PowerOffButton() const { return m_powerOff; }
    QPushButton* MuteOnButton() const { return m_muteOn; }
    QPushButton* MuteOffButton() const { return m_muteOff; }
    QPushButton* ConnectButton() const { return m_connect; }
    // The line that tells of commands a projector did not carry out.
    QLabel* Message() const { return m_message; }
    // Rounds and commands under way.
    int Outstanding() const;

signals:
    // Connect on a row: its place in the window's list of projectors.
    void ConnectRequested(int registeredIndex);
    // Every round and command asked for has been delivered (or cancelled).
    void Idle();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void Build();
    kestrel::pjlink::PjlinkOptions OptionsFor(const StatusTarget& target) const;
    void AskRow(const StatusModel::Row& row);
    void SendToSelected(const kestrel::pjlink::PjlinkCommand& command);
    std::vector<quint64> SelectedIds() const;
    void OnRoundDone(quint64 id, const kestrel::pjlink::ProjectorStatus& s);
    void ApplyResults();
    void OnCommandDone(quint64 id, const kestrel::pjlink::CommandResult& r);
    void UpdateButtons();

    TargetSource m_source;
    bool m_hasOptions = false;
    kestrel::pjlink::PjlinkOptions m_options;
    StatusModel* m_model = nullptr;
    ProblemFilter* m_proxy = nullptr;
    StatusRunner* m_runner = nullptr;
    QTableView* m_table = nullptr;
    QCheckBox* m_onlyProblems = nullptr;
    QPushButton *m_refresh = nullptr, *m_powerOn = nullptr, *m_powerOff = nullptr;
    QPushButton *m_muteOn = nullptr, *m_muteOff = nullptr, *m_connect = nullptr;
    QLabel* m_message = nullptr;
    QTimer m_timer;
    std::vector<quint64> m_asking;  // rows whose round is under way
    // Results in, not yet shown: a room of projectors answering together is
    // shown a batch at a time (one sort, one repaint), not row by row.
    std::vector<std::pair<quint64, kestrel::pjlink::ProjectorStatus>> m_results;
    QTimer m_applyTimer;
    QStringList m_failures;  // commands not carried out since the last command
};

}  // namespace status
