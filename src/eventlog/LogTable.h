#pragma once
// cdsLogs: the rows of a log read, in reading order, as the Qt model of its grid. Built for
// 8192 rows at once: while its display is suspended, appends cost no notification and the last
// resume tells the views once.

#include <vector>

#include <QAbstractTableModel>

#include "eventlog/EventRecord.h"

enum class LogField { RefNo = 0, DateTime = 1, ID = 2, Owner = 3, Event = 4 };

class LogTable : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kColumns = 5;

    explicit LogTable(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    // Display: the number and the four texts. Columns 0, 1, 2 and 4 are centred.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // "Abs.Br.", "Vreme", "ID ključa", "Vlasnik ključa", "Događaj".
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // A column's title (display role) or its alignment; nothing outside the five columns.
    static QVariant ColumnTitle(int section, int role = Qt::DisplayRole);
    // A row's cell as the grid shows it: display and alignment.
    static QVariant RowData(const eventlog::LogRow& row, int column, int role);

    int count() const { return int(rows_.size()); }
    const eventlog::LogRow& row(int index) const;  // an empty row outside the table
    const std::vector<eventlog::LogRow>& rows() const { return rows_; }

    void reserve(int rows) { rows_.reserve(std::size_t(rows)); }
    void append(eventlog::LogRow&& row);
    // Appends all rows with one notification.
    void append(std::vector<eventlog::LogRow>&& rows);
    // Replaces all rows (one model reset).
    void setRows(std::vector<eventlog::LogRow> rows);
    void clear() { setRows({}); }

    // Suspends the display for bulk changes (nestable); the last resume resets the model once
    // when rows came meanwhile.
    void disableControls();
    void enableControls();
    bool controlsDisabled() const { return suspended_ > 0; }

signals:
    void countChanged(int count);

private:
    std::vector<eventlog::LogRow> rows_;
    int suspended_ = 0;
    bool changedWhileSuspended_ = false;
};
