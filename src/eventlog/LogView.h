#pragma once
// What the log grid shows: the rows of a log table (the last download) that pass the filter, in
// the table's order, with marker rows among them where events are known to be missing or the
// controller's counter started again. Markers stay whatever the filter: they say where the
// record is incomplete. LogGridModel is what the grid and its window see of any such model; the
// archive's, which reads its rows from the archive as they are shown, is ArchiveView.

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <QAbstractTableModel>
#include <QDateTime>
#include <QHash>
#include <QMetaObject>
#include <QPointer>

#include "eventlog/LogFilter.h"
#include "eventlog/LogOrder.h"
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

// The grid's columns and titles are cdsLogs'; a marker's text stands in column 0, spanning all.
class LogGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // True on marker rows, so that a view can draw them apart.
    static constexpr int MarkerRole = Qt::UserRole + 1;

    using QAbstractTableModel::QAbstractTableModel;

    virtual void setFilter(const eventlog::LogFilter& filter) = 0;
    // A click on a column title; column -1 is reading order again.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    const eventlog::LogOrder& order() const { return order_; }
    // Event rows shown, and the events there are to show.
    virtual int shownEvents() const = 0;
    virtual int totalEvents() const = 0;
    virtual bool isMarker(int row) const = 0;
    // The shown rows that are markers, in order.
    virtual std::vector<int> markerRows() const = 0;
    // The event of a shown row; no value for a marker or outside.
    virtual std::optional<eventlog::LogRow> event(int row) const = 0;
    // The first and last day of the events (whatever the filter); no value without a dated one.
    virtual std::optional<std::pair<QDate, QDate>> dateSpan() const = 0;
    // Every shown row in order, for an export: a marker's text or an event (the other nullptr);
    // false from the visitor stops there. False when the rows could not be read.
    using RowVisitor = std::function<bool(const QString* marker, const eventlog::LogRow* event)>;
    virtual bool visitRows(const RowVisitor& visit) const;
    // Why the rows could not be read, for the operator.
    virtual QString readProblem() const { return {}; }

    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

signals:
    void shownChanged(int shownEvents, int totalEvents);

protected:
    // A marker row's data.
    static QVariant MarkerData(const eventlog::LogMarker& marker, int column, int role);
    // Shows the rows in order_, which has just changed.
    virtual void applyOrder() = 0;

    eventlog::LogOrder order_;
};

class LogView : public LogGridModel {
    Q_OBJECT
public:
    explicit LogView(QObject* parent = nullptr);

    // Shows the table's rows (followed as it changes) with the markers, under the current filter.
    void setSource(const LogTable* table, std::vector<eventlog::LogMarker> markers = {});
    const LogTable* source() const { return table_; }

    void setFilter(const eventlog::LogFilter& filter) override;

    int shownEvents() const override { return shownEvents_; }
    int totalEvents() const override;

    bool isMarker(int row) const override;
    std::vector<int> markerRows() const override;
    std::optional<eventlog::LogRow> event(int row) const override;
    std::optional<std::pair<QDate, QDate>> dateSpan() const override;
    // The event of a shown row; nullptr for a marker or outside.
    const eventlog::LogRow* eventAt(int row) const;
    // The table row of a shown row; -1 for a marker or outside.
    int tableRow(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    // Events as the table shows them; a marker's text in column 0, the other columns empty.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

protected:
    void applyOrder() override { rebuild(); }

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
