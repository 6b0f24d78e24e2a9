/*
 * Holds the log rows in a vector and presents them to Qt views as a flat, five-column table.
 * Changes go through append and setRows, which wrap them in the model's insert or reset signals
 * and then emit countChanged. Between disableControls and the matching enableControls they change
 * the vector silently and set a flag, and the last enableControls makes up for it with one reset.
 * RowData and ColumnTitle are static so that other models can show the same cells and titles.
 */
#include "eventlog/LogTable.h"

using eventlog::LogRow;

LogTable::LogTable(QObject* parent) : QAbstractTableModel(parent) {}

int LogTable::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell, and cells of a table have no children.
    return parent.isValid() ? 0 : count();
}

int LogTable::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumns;
}

namespace {

QVariant alignment(int column)
{
    return column == int(LogField::Owner) ? QVariant(int(Qt::AlignLeft | Qt::AlignVCenter))
                                          : QVariant(int(Qt::AlignCenter));
}

}  // namespace

QVariant LogTable::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= count())
        return {};
    return RowData(rows_[std::size_t(index.row())], index.column(), role);
}

QVariant LogTable::RowData(const LogRow& r, int column, int role)
{
    if (column < 0 || column >= kColumns)
        return {};
    if (role == Qt::TextAlignmentRole)
        return alignment(column);
    if (role != Qt::DisplayRole)
        return {};
    switch (LogField(column)) {
    case LogField::RefNo:
        return r.RefNo;
    case LogField::DateTime:
        return r.DateTime;
    case LogField::ID:
        return r.ID;
    case LogField::Owner:
        return r.Owner;
    case LogField::Event:
        return r.Event;
    }
    return {};
}

QVariant LogTable::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return QAbstractTableModel::headerData(section, orientation, role);
    return ColumnTitle(section, role);
}

QVariant LogTable::ColumnTitle(int section, int role)
{
    if (section < 0 || section >= kColumns)
        return {};
    if (role == Qt::TextAlignmentRole)
        return alignment(section);
    if (role != Qt::DisplayRole)
        return {};
    // In the order of LogField. The letters outside ASCII are why the titles are read as UTF-8.
    static const char* const titles[kColumns] = {"Abs.Br.", "Vreme", "ID ključa", "Vlasnik ključa", "Događaj"};
    return QString::fromUtf8(titles[section]);
}

const LogRow& LogTable::row(int index) const
{
    static const LogRow none;
    if (index < 0 || index >= count())
        return none;
    // The reference points into the vector, so it is good only until the rows next change.
    return rows_[std::size_t(index)];
}

void LogTable::append(LogRow&& row)
{
    if (suspended_ > 0) {
        rows_.push_back(std::move(row));
        // Views are not told about the row yet; enableControls looks at this flag to decide
        // whether a reset is due.
        changedWhileSuspended_ = true;
        return;
    }
    beginInsertRows({}, count(), count());
    rows_.push_back(std::move(row));
    endInsertRows();
    emit countChanged(count());
}

void LogTable::append(std::vector<LogRow>&& rows)
{
    // With no rows the range below would end before it starts, which beginInsertRows does not
    // allow.
    if (rows.empty())
        return;
    if (suspended_ > 0) {
        rows_.insert(rows_.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
        changedWhileSuspended_ = true;
        return;
    }
    // The range is inclusive: three rows added to ten are announced as 10 to 12.
    beginInsertRows({}, count(), count() + int(rows.size()) - 1);
    rows_.insert(rows_.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    endInsertRows();
    emit countChanged(count());
}

void LogTable::setRows(std::vector<LogRow> rows)
{
    if (suspended_ > 0) {
        rows_ = std::move(rows);
        changedWhileSuspended_ = true;
        return;
    }
    // Row indexes and references from before the reset no longer apply, since the whole vector is
    // replaced.
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
    emit countChanged(count());
}

void LogTable::disableControls()
{
    ++suspended_;
}

void LogTable::enableControls()
{
    // The order of the tests matters: a surplus call returns before the count can go below zero,
    // and an inner resume lowers it but leaves the flag for the outermost one. After two
    // suspensions the first resume gets from 2 to 1 and stops here.
    if (suspended_ == 0 || --suspended_ > 0 || !changedWhileSuspended_)
        return;
    changedWhileSuspended_ = false;
    // The rows are already in place, so nothing happens between the two calls; the reset just
    // makes the views read the table afresh.
    beginResetModel();
    endResetModel();
    emit countChanged(count());
}
