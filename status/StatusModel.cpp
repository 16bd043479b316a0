/*
 * Keeps one row per registered projector and serves it to views as a table. SetTargets rebuilds
 * the rows from the registered list and carries over the id and last status of any row whose name,
 * address and password match. SetStatus and SetStatuses store round results, finding each row by
 * its id. data answers each role from the row: the display and tooltip text, an accessible text
 * led by the column heading, a sort value that is a number in the numeric columns, the problem
 * flag, the id, and an icon in the errors column. A row whose first round has not ended shows only
 * its name and a "not asked" power cell.
 */
#include "status/StatusModel.h"

#include <QApplication>
#include <QStyle>
#include <algorithm>
#include <chrono>

#include "catalog/UiText.h"
#include "core/catalog/CatalogNumbers.h"
#include "status/StatusText.h"

namespace status {

using kestrel::pjlink::Field;
using kestrel::pjlink::ProjectorStatus;

namespace {

// Only name, address and password count; registeredIndex is left out, so a projector that moves in
// the window's list keeps its row and its status.
bool SameTarget(const StatusTarget& a, const StatusTarget& b) {
    return a.projector == b.projector && a.address == b.address && a.password == b.password;
}

// The highest error level over all components, or 0 when the errors field went unanswered; errors
// {0, 1, 2, 0} give 2.
int Worst(const ProjectorStatus& s) {
    return s.Answered(Field::kErrors) ? *std::max_element(s.errors.begin(), s.errors.end()) : 0;
}

}  // namespace

StatusModel::StatusModel(QObject* parent) : QAbstractTableModel(parent) {}

void StatusModel::SetTargets(const std::vector<StatusTarget>& targets) {
    // The same projectors in the same order: the rows (and the selection)
    // stay as they are.
    if (targets.size() == m_rows.size() &&
        std::equal(targets.begin(), targets.end(), m_rows.begin(),
                   [](const StatusTarget& t, const Row& r) { return SameTarget(t, r.target); })) {
        // Nothing that identifies a row changed, so only the other fields (such as
        // registeredIndex) are copied and no reset reaches the views.
        for (std::size_t i = 0; i < targets.size(); ++i) m_rows[i].target = targets[i];
        return;
    }
    std::vector<Row> rows;
    rows.reserve(targets.size());
    // Each old row is reused at most once: two identical targets take the first two matching old
    // rows in order, and a third gets a new id.
    std::vector<bool> taken(m_rows.size(), false);
    for (const StatusTarget& t : targets) {
        Row row;
        for (std::size_t i = 0; i < m_rows.size(); ++i) {
            if (taken[i] || !SameTarget(m_rows[i].target, t)) continue;
            taken[i] = true;
            row = m_rows[i];
            break;
        }
        // A row that matched nothing still has id 0. Ids start at 1 and only grow, so a new row
        // never takes the id of a dropped one, and a late result for a dropped projector finds no
        // row.
        if (row.id == 0) row.id = m_nextId++;
        row.target = t;
        rows.push_back(std::move(row));
    }
    // Any other change resets the whole model, which drops the views' selection; the early return
    // above avoids this when nothing moved.
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

void StatusModel::SetStatus(quint64 id, const ProjectorStatus& status) {
    const int row = RowOf(id);
    // A result for an id that is no longer present (the projector was removed or changed) is
    // dropped.
    if (row < 0) return;
    Row& r = m_rows[static_cast<std::size_t>(row)];
    r.asked = true;
    r.status = status;
    // Every column depends on the status, so the whole row is repainted.
    emit dataChanged(index(row, 0), index(row, kColumnCount - 1));
}

void StatusModel::SetStatuses(const std::vector<std::pair<quint64, ProjectorStatus>>& results) {
    int first = -1, last = -1;
    for (const auto& [id, status] : results) {
        const int row = RowOf(id);
        if (row < 0) continue;
        Row& r = m_rows[static_cast<std::size_t>(row)];
        r.asked = true;
        r.status = status;
        // first and last span the lowest and highest changed rows; results for rows 5 and 2 give
        // one dataChanged over rows 2 to 5, unchanged rows between them included.
        first = first < 0 ? row : std::min(first, row);
        last = std::max(last, row);
    }
    if (first >= 0) emit dataChanged(index(first, 0), index(last, kColumnCount - 1));
}

// A linear search, so SetStatuses costs rows times results.
int StatusModel::RowOf(quint64 id) const {
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].id == id) return static_cast<int>(i);
    return -1;
}

int StatusModel::rowCount(const QModelIndex& parent) const {
    // A flat table: only the invisible root has children.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int StatusModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QString StatusModel::Text(const Row& row, int column) const {
    if (column == kColProjector) return row.target.projector;
    // Until its first round ends, a row shows its name and a "not asked" power cell; every other
    // cell stays blank.
    if (!row.asked)
        return column == kColPower ? CatalogMsg(kestrel::catalog::kStatusNotAsked) : QString();
    return CellText(column, row.status);
}

// A screen reader hears the column with the value, and a cell left blank
// says why it is blank.
QString StatusModel::AccessibleText(const Row& row, int column) const {
    QString text = Text(row, column);
    if (text.isEmpty()) {
        // The reason for a blank cell follows CellText: when the row is unreachable or its
        // password was refused, the power text says which; otherwise the field got no answer.
        if (!row.asked)
            text = CatalogMsg(kestrel::catalog::kStatusNotAsked);
        else if (!row.status.reachable || row.status.authError)
            text = CellText(kColPower, row.status);
        else
            text = CatalogMsg(kestrel::catalog::kStatusNoAnswer);
    }
    // The column heading, a colon and the value, so each cell reads on its own.
    return ColumnHeading(column) + QStringLiteral(": ") + text;
}

QVariant StatusModel::SortValue(const Row& row, int column) const {
    const ProjectorStatus& s = row.status;
    // Numeric keys only for a row with a real answer: the first lamp's hours, the worst error
    // level, and the answer time in milliseconds since the epoch.
    if (row.asked && s.reachable && !s.authError) {
        if (column == kColLamps && !s.lamps.empty()) return s.lamps.front().hours;
        if (column == kColErrors) return Worst(s);
        if (column == kColAnswered)
            return static_cast<qlonglong>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              s.queriedAt.time_since_epoch())
                                              .count());
    }
    // Any other row sorts these columns at -1, ahead of every real value in ascending order; the
    // remaining columns sort by their text.
    if (column == kColLamps || column == kColErrors || column == kColAnswered) return -1;
    return Text(row, column);
}

QVariant StatusModel::data(const QModelIndex& index, int role) const {
    // Turns away an invalid index or one past the rows or columns.
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= kColumnCount) return {};
    const Row& row = At(index.row());
    const int column = index.column();
    switch (role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole:
            return Text(row, column);
        case Qt::AccessibleTextRole:
            return AccessibleText(row, column);
        case kSortRole:
            return SortValue(row, column);
        case kProblemRole:
            // A row not yet asked never counts as a problem, so the "only problems" filter hides
            // it.
            return row.asked && HasProblem(row.status);
        case kIdRole:
            return row.id;
        case Qt::DecorationRole: {
            // The errors' text says it all; the symbol is for the eye only.
            if (column != kColErrors || !row.asked) return {};
            // Level 2 is an error and 1 a warning, as ErrorsText reads them; no icon when there is
            // neither.
            const int worst = Worst(row.status);
            if (worst == 0) return {};
            return QApplication::style()->standardIcon(worst == 2 ? QStyle::SP_MessageBoxCritical
                                                                  : QStyle::SP_MessageBoxWarning);
        }
        default:
            return {};
    }
}

QVariant StatusModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Vertical headers have no text.
    if (orientation != Qt::Horizontal) return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return ColumnHeading(section);
    return {};
}

}  // namespace status
