#pragma once
// The rows of the projector status view: every registered projector with
// where its PJLink is asked and the result of its last status round. Each
// row has an id that stays while the projector stays registered as it is, so
// a result that comes after the list changed finds its row, or none.
#include <QAbstractTableModel>
#include <string>
#include <utility>
#include <vector>

#include "core/pjlink/PjlinkClient.h"

namespace status {

// A registered projector as the view asks it.
struct StatusTarget {
    QString projector;         // the registered name (its address when it has none)
    int registeredIndex = -1;  // its place in the window's list of projectors
    std::string address;       // PJLink "host", "host:port"...
    std::string password;      // PJLink password; "" for none
};

class StatusModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Role {
        kSortRole = Qt::UserRole + 1,  // what the column sorts by
        kProblemRole,                  // bool: the last round found a problem
        kIdRole,                       // quint64: the row's id
    };

    struct Row {
        quint64 id = 0;
        StatusTarget target;
        bool asked = false;  // a round has ended for it
        kestrel::pjlink::ProjectorStatus status;
    };

    explicit StatusModel(QObject* parent = nullptr);

    // The registered projectors as they are now: rows of projectors that
    // stay (same name, address and password) keep their id and status.
    void SetTargets(const std::vector<StatusTarget>& targets);
    // The result of a round of the row `id` (ignored when it is gone).
    void SetStatus(quint64 id, const kestrel::pjlink::ProjectorStatus& status);
    // Several results at once, told to the views as one change.
    void SetStatuses(
        const std::vector<std::pair<quint64, kestrel::pjlink::ProjectorStatus>>& results);
    // The row of `id`, or -1.
    int RowOf(quint64 id) const;
    const Row& At(int row) const { return m_rows[static_cast<std::size_t>(row)]; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QString Text(const Row& row, int column) const;
    QString AccessibleText(const Row& row, int column) const;
    QVariant SortValue(const Row& row, int column) const;

    std::vector<Row> m_rows;
    quint64 m_nextId = 1;
};

}  // namespace status
