#pragma once
// What the log grid shows: the rows of a log table (the last download or the archive) that pass
// the filter, in the table's order, with marker rows among them where the archive knows events
// are missing or the controller's counter started again. Markers stay whatever the filter: they
// say where the record is incomplete.

#include <vector>

#include <QAbstractTableModel>
#include <QDateTime>
#include <QHash>
#include <QMetaObject>
#include <QPointer>

#include "eventlog/LogFilter.h"
#include "eventlog/LogTable.h"

namespace eventlog {

struct LogMarker {
    enum class Kind {
        Overwritten,  // numbers the archive never got: the ring had moved past them
        Missing,      // numbers the archive lacks for no recorded reason (an answer left them out)
        NewEra,       // the controller's counter started again (or its log pointers were rewritten)
    };
    int before = 0;  // index of the table row the marker stands before (the count: at the end)
    Kind kind = Kind::Missing;
    qint64 first = 0;  // missing numbers, first to last
    qint64 last = 0;
    QDateTime when;  // NewEra: the download that found it
    bool operator==(const LogMarker&) const = default;
};

// "… događaji 1–1808 nisu preuzeti (prepisani u uređaju)" and the like.
QString MarkerText(const LogMarker& marker);

}  // namespace eventlog

class LogView : public QAbstractTableModel {
    Q_OBJECT
public:
    // True on marker rows, so that a view can draw them apart.
    static constexpr int MarkerRole = Qt::UserRole + 1;

    explicit LogView(QObject* parent = nullptr);

    // Shows the table's rows (followed as it changes) with the markers, under the current filter.
    void setSource(const LogTable* table, std::vector<eventlog::LogMarker> markers = {});
    const LogTable* source() const { return table_; }

    void setFilter(const eventlog::LogFilter& filter);

    // Event rows shown, and the rows of the table.
    int shownEvents() const { return shownEvents_; }
    int totalEvents() const;

    bool isMarker(int row) const;
    // The shown rows that are markers, in order.
    std::vector<int> markerRows() const;
    // The event of a shown row; nullptr for a marker or outside.
    const eventlog::LogRow* eventAt(int row) const;
    // The table row of a shown row; -1 for a marker or outside.
    int tableRow(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    // Events as the table shows them; a marker's text in column 0, the other columns empty.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

signals:
    void shownChanged(int shownEvents, int totalEvents);

private:
    bool passes(int tableRow) const;
    // Folded texts are shared: a building's log names a few hundred keys many times over.
    void indexRows(int from);
    void rebuild();
    void appendRows(int first, int last);

    QPointer<const LogTable> table_;
    std::vector<QMetaObject::Connection> connections_;
    std::vector<eventlog::LogMarker> markers_;
    eventlog::LogFilter filter_;
    textfold::TextQuery query_;
    // Shown rows: >= 0 a table row, < 0 the marker -1 - value.
    std::vector<int> shown_;
    int shownEvents_ = 0;
    // Search texts: per table row an index into texts_, filled when a text is first searched.
    std::vector<int> rowText_;
    std::vector<textfold::FoldedText> texts_;
    QHash<QString, int> textIds_;
    // Per text: -1 not tested yet under the current words, 0 no, 1 yes.
    mutable std::vector<signed char> textMatch_;
};
