#pragma once
// The archive in the log grid, read as it is shown: the grid asks for rows by position, and the
// model reads the page of rows around one from the archive, so that an archive of millions of
// events opens at once and only the pages on the screen are held.
//
// Positions come from the archive's runs (keys archived without a hole) cut at its blocks, with
// the markers between them; the filter is answered per block from its tallies and days, and only
// blocks that the filter cuts through are counted from their events. The view shows the archive
// as it was when it last read its layout: events are never changed or removed there, so every
// page read later agrees with it. When another program has written to the archive meanwhile, the
// model notices at its next read and reads the archive again.

#include <list>
#include <unordered_map>
#include <vector>

#include "eventlog/EventArchive.h"
#include "eventlog/LogFilter.h"
#include "eventlog/LogView.h"

class ArchiveView : public LogGridModel {
    Q_OBJECT
public:
    explicit ArchiveView(QObject* parent = nullptr);
    ~ArchiveView() override;

    // Shows the archive's events (nothing for nullptr). The archive must stay open while it is
    // shown. False when it could not be read (its problemText() says why); nothing is shown then.
    bool setArchive(eventlog::EventArchive* archive);
    eventlog::EventArchive* archive() const { return archive_; }
    // Reads the archive again, so that what was added since shows.
    bool refresh();

    void setFilter(const eventlog::LogFilter& filter) override;
    int shownEvents() const override;
    int totalEvents() const override;
    bool isMarker(int row) const override;
    std::vector<int> markerRows() const override;
    std::optional<eventlog::LogRow> event(int row) const override;
    std::optional<std::pair<QDate, QDate>> dateSpan() const override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // Streamed from the archive, a run at a time, so that an export of millions of rows holds
    // no more of them than a screen's worth.
    bool visitRows(const RowVisitor& visit) const override;
    QString readProblem() const override { return archive_ ? archive_->problemText() : QString(); }

signals:
    // A read of the archive failed, told once until the next good reading; the rows it would
    // have brought show empty.
    void readFailed(const QString& text);

protected:
    // By number the rows are the layout's, read the other way when descending; any other order
    // is made by the archive, which then gives the rows by position.
    void applyOrder() override;

private:
    // A marker, or the shown events of one run within one block.
    struct Item {
        qint64 start = 0;  // position of its first row
        qint64 rows = 0;   // rows it shows now
        int marker = -1;   // index into markers_; -1 for events
        qint64 first = 0;  // keys of the events
        qint64 last = 0;
        bool whole = true;  // every event of it is shown: row k is the key first + k
    };
    struct Entry {
        int marker = -1;
        eventlog::LogRow row;
    };
    using Page = std::vector<Entry>;

    bool readLayout();
    bool countRows();
    bool placeSorted();
    bool sorted() const { return !order_.byNumber(); }
    // The layout's position of a shown row (not when sorted).
    qint64 natural(qint64 row) const { return order_.reversed() ? rows_ - 1 - row : row; }
    std::vector<qint64> chosenClasses(bool* narrowed);
    void place();
    void showNothing();
    const Item* itemAt(qint64 row) const;
    const Entry& entry(int row) const;
    Page readPage(qint64 index) const;
    void readFailedOnce() const;
    void clear();

    eventlog::EventArchive* archive_ = nullptr;
    eventlog::LogFilter filter_;
    textfold::TextQuery query_;
    eventlog::EventQuery eventQuery_;
    eventlog::ArchiveLayout layout_;
    std::vector<eventlog::LogMarker> markers_;
    std::vector<Item> items_;
    qint64 rows_ = 0;
    // Sorted other than by number: the keys of the rows shown, in order.
    std::vector<qint64> sortedKeys_;
    qint64 shown_ = 0;
    qint64 total_ = 0;
    // Classes as read so far, their folded texts made when a text is first searched.
    std::vector<eventlog::ArchiveClass> classes_;
    std::vector<textfold::FoldedText> folded_;

    // The pages last read, the most recent first.
    mutable std::list<std::pair<qint64, Page>> pages_;
    mutable std::unordered_map<qint64, std::list<std::pair<qint64, Page>>::iterator> pageOf_;
    mutable bool failureTold_ = false;
    mutable bool refreshPending_ = false;
};
