/*
 * Presents an archive as grid rows while holding only a few pages of events. readLayout cuts the
 * stored runs into items with markers between them, countRows works out how many rows each item
 * has under the filter, and place turns those counts into row positions. data and event go through
 * entry, which reads pages on demand and keeps the latest used. When the order is not by number,
 * sortedKeys_ takes the place of the items and no markers are shown. The page cache must be
 * emptied whenever filter, order or layout changes, as its pages are known by position alone.
 */
#include "eventlog/ArchiveView.h"

#include <algorithm>
#include <limits>
#include <map>

#include <QMetaObject>

#include "eventlog/LogOrder.h"
#include "eventlog/LogTable.h"

using namespace eventlog;

namespace {

// With 64 pages held, at most 8192 rows stay in memory after a read.
constexpr qint64 kPageRows = 128;
// Pages held: a few screens of rows either way of the one shown.
constexpr std::size_t kPagesHeld = 64;

qint64 blockOf(qint64 key)
{
    // A block is all keys that differ only in their low kBlockBits bits, so it spans 2^kBlockBits
    // consecutive keys.
    return key >> kBlockBits;
}

// Whether one recorded gap holds all of first..last: gaps sorted by era and first number, and
// for each the highest last number of its era up to it, so that a lookup is one bisection.
class GapIndex {
public:
    // Keeps a reference, so the vector must outlive the index and stay unchanged.
    explicit GapIndex(const std::vector<ArchiveGap>& gaps) : gaps_(gaps)
    {
        // Gaps 1..50 and 10..20 give the reaches 50 and 50. A lookup of 30..40 lands on the second
        // gap and is still found, thanks to the first.
        reach_.reserve(gaps_.size());
        for (std::size_t i = 0; i < gaps_.size(); ++i)
            reach_.push_back(i > 0 && gaps_[i - 1].era == gaps_[i].era ? std::max(reach_[i - 1], gaps_[i].last)
                                                                       : gaps_[i].last);
    }
    bool holds(int era, qint64 first, qint64 last) const
    {
        // Finds the last gap that starts at or before first. Those ahead of it in the same era
        // start no later, so if the furthest of them reaches last, that single gap holds the whole
        // span.
        const auto after = std::upper_bound(
            gaps_.begin(), gaps_.end(), std::pair(era, first),
            [](const std::pair<int, qint64>& k, const ArchiveGap& g) { return k < std::pair(g.era, g.first); });
        if (after == gaps_.begin())
            return false;
        const std::size_t i = std::size_t(after - gaps_.begin()) - 1;
        // The gap found may belong to an earlier era, whose numbers say nothing about this one.
        return gaps_[i].era == era && reach_[i] >= last;
    }

private:
    const std::vector<ArchiveGap>& gaps_;
    std::vector<qint64> reach_;
};

enum class DayFit { Inside, Outside, Partly };

// How a block's events meet the date limits: all within, none, or some (counted from them).
DayFit Fit(const ArchiveBlock* block, const EventQuery& query)
{
    // Without limits undated events count too, so the block's tallies are not consulted.
    if (!query.fromDay && !query.toDay)
        return DayFit::Inside;
    // Without tallies for the block nothing can be ruled in or out, so its events are counted.
    if (!block)
        return DayFit::Partly;
    if (!block->firstDay)
        return DayFit::Outside;  // no event there has a time, and a date limit needs one
    const qint64 from = query.fromDay.value_or(std::numeric_limits<qint64>::min());
    const qint64 to = query.toDay.value_or(std::numeric_limits<qint64>::max());
    // from > to needs its own test: a block of days 5 to 10 with the limits 8 to 7 passes both
    // other comparisons.
    if (*block->lastDay < from || *block->firstDay > to || from > to)
        return DayFit::Outside;
    // One undated event is enough to rule out Inside, since it cannot meet a date limit.
    if (block->undated == 0 && *block->firstDay >= from && *block->lastDay <= to)
        return DayFit::Inside;
    return DayFit::Partly;
}

int Clamped(qint64 n)
{
    // Row counts in Qt are int. Stopping one short of the maximum leaves room for a count plus
    // one.
    return int(std::clamp<qint64>(n, 0, std::numeric_limits<int>::max() - 1));
}

}  // namespace

ArchiveView::ArchiveView(QObject* parent) : LogGridModel(parent) {}

ArchiveView::~ArchiveView() = default;

void ArchiveView::clear()
{
    // Leaves archive_ and the filter alone. The classes must go along with the rest, because their
    // ids mean something only within one archive.
    layout_ = {};
    markers_.clear();
    items_.clear();
    classes_.clear();
    folded_.clear();
    rows_ = shown_ = total_ = 0;
    sortedKeys_.clear();
    pages_.clear();
    pageOf_.clear();
}

bool ArchiveView::setArchive(EventArchive* archive)
{
    beginResetModel();
    clear();
    // Only the pointer is kept and nothing here deletes the archive, so the caller must keep it
    // alive while the view uses it.
    archive_ = archive;
    bool ok = true;
    if (archive_) {
        archive_->changedElsewhere();
        // Layout and counts are read in one go, and counting is skipped when the layout could not
        // be read.
        ok = archive_->readTogether([this] { return readLayout() && countRows(); });
        if (!ok) {
            // Dropping the archive leaves an empty view; the caller learns of the failure from the
            // return value, not from readFailed.
            clear();
            archive_ = nullptr;
        }
    }
    failureTold_ = false;
    endResetModel();
    emit shownChanged(shownEvents(), totalEvents());
    return ok;
}

bool ArchiveView::refresh()
{
    // Cleared before reading, so that a change noticed by a later page read can queue another
    // refresh.
    refreshPending_ = false;
    if (!archive_)
        return false;
    beginResetModel();
    pages_.clear();
    pageOf_.clear();
    archive_->changedElsewhere();
    const bool ok = archive_->readTogether([this] { return readLayout() && countRows(); });
    // A successful read arms the message again; until then further failures stay silent.
    if (ok)
        failureTold_ = false;
    else
        showNothing();
    endResetModel();
    emit shownChanged(shownEvents(), totalEvents());
    return ok;
}

void ArchiveView::setFilter(const LogFilter& filter)
{
    if (filter == filter_)
        return;
    // Stored even without an archive: the next setArchive counts with it.
    filter_ = filter;
    query_ = textfold::TextQuery(filter.text);
    if (!archive_)
        return;
    beginResetModel();
    pages_.clear();
    pageOf_.clear();
    // Counted against the archive as it is now; what another program wrote comes along.
    const bool ok =
        archive_->readTogether([this] { return (!archive_->changedElsewhere() || readLayout()) && countRows(); });
    if (!ok)
        showNothing();
    endResetModel();
    emit shownChanged(shownEvents(), totalEvents());
}

// The items in key order: between runs, a marker where numbers are missing or an era begins;
// each run cut where a block ends, so that a block's tallies answer for its items.
bool ArchiveView::readLayout()
{
    // Read into a local first, so that a failure leaves the layout in use untouched.
    ArchiveLayout layout;
    if (!archive_->readLayout(&layout))
        return false;
    layout_ = std::move(layout);
    markers_.clear();
    items_.clear();
    total_ = 0;
    // Refers to layout_.gaps, so it has to be built after the new layout has been moved in.
    const GapIndex recorded(layout_.gaps);
    auto eraInfo = [this](int era) -> const ArchiveEra* {
        // The bisection relies on the eras being in ascending order.
        const auto it = std::lower_bound(layout_.eras.begin(), layout_.eras.end(), era,
                                         [](const ArchiveEra& e, int wanted) { return e.era < wanted; });
        return it != layout_.eras.end() && it->era == era ? &*it : nullptr;
    };
    auto addMarker = [this](LogMarker m) {
        // The events ahead of the marker, counted without regard to the filter.
        m.before = Clamped(total_);
        markers_.push_back(m);
        Item item;
        // A value of 0 or more tells a marker from a span of events and is its index in markers_.
        item.marker = int(markers_.size()) - 1;
        items_.push_back(item);
    };
    // -1 stands for no era yet, so the first one gets no NewEra marker.
    int era = -1;
    qint64 expected = 1;
    for (const ArchiveRun& run : layout_.runs) {
        const int runEra = KeyEra(run.first);
        if (runEra != era) {
            const ArchiveEra* info = eraInfo(runEra);
            if (era >= 0) {
                LogMarker m;
                m.kind = LogMarker::Kind::NewEra;
                m.when = info ? info->started : QDateTime();
                addMarker(m);
            }
            era = runEra;
            // Counting starts at the era's own first number, so the numbers below it are not
            // reported as missing.
            expected = info ? std::max<qint64>(info->firstNumber, 1) : 1;
        }
        const qint64 firstNumber = KeyNumber(run.first);
        // After a run that ends at 120, one that starts at 151 yields a marker for 121 to 150.
        if (firstNumber > expected) {
            LogMarker m;
            m.first = expected;
            m.last = firstNumber - 1;
            m.kind = recorded.holds(era, m.first, m.last) ? LogMarker::Kind::Overwritten : LogMarker::Kind::Missing;
            addMarker(m);
        }
        // The larger value is kept, so a run that ends earlier cannot move the expected number
        // back.
        expected = std::max(expected, KeyNumber(run.last) + 1);
        // If blocks were 16 keys long, a run 10..35 would become the items 10..15, 16..31 and
        // 32..35.
        for (qint64 from = run.first; from <= run.last;) {
            const qint64 blockEnd = ((blockOf(from) + 1) << kBlockBits) - 1;
            Item item;
            item.first = from;
            item.last = std::min(run.last, blockEnd);
            item.rows = item.last - item.first + 1;
            items_.push_back(item);
            total_ += item.rows;
            from = item.last + 1;
        }
    }
    return true;
}

// The classes the filter's event and text let through; *narrowed false when that is every one.
std::vector<qint64> ArchiveView::chosenClasses(bool* narrowed)
{
    *narrowed = false;
    if (filter_.event == kAllEvents && query_.isEmpty())
        return {};
    std::vector<ArchiveClass> more;
    // Only classes beyond the last one held are asked for and appended, so the positions that
    // folded_ relies on do not shift.
    if (archive_->readClasses(classes_.empty() ? 0 : classes_.back().id, &more))
        classes_.insert(classes_.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    std::vector<qint64> chosen;
    for (std::size_t i = 0; i < classes_.size(); ++i) {
        const ArchiveClass& c = classes_[i];
        if (!EventMatches(c.code, filter_.event))
            continue;
        if (!query_.isEmpty()) {
            // Folding waits until a text filter needs it and then catches up with all classes at
            // once. folded_ runs parallel to classes_ by index.
            if (folded_.size() <= i)
                for (std::size_t j = folded_.size(); j < classes_.size(); ++j)
                    folded_.push_back(textfold::FoldBoth(classes_[j].shown));
            if (!query_.matches(folded_[i]))
                continue;
        }
        chosen.push_back(c.id);
    }
    *narrowed = chosen.size() < classes_.size();

    // An empty result with *narrowed true means that no event can match; with *narrowed false it
    // means no limit by class.
    return chosen;
}

bool ArchiveView::countRows()
{
    // Needs the items and blocks of the current layout, so readLayout must have succeeded before.
    eventQuery_ = {};
    if (filter_.from)
        eventQuery_.fromDay = filter_.from->toJulianDay();
    if (filter_.to)
        eventQuery_.toDay = filter_.to->toJulianDay();
    bool byClass = false;
    const std::vector<qint64> chosen = chosenClasses(&byClass);
    eventQuery_.chosenClasses = byClass;

    std::map<qint64, qint64> chosenIn;  // block -> events of the chosen classes
    if (byClass) {
        std::vector<std::pair<qint64, qint64>> counts;
        // eventQuery_ carries only a flag for the classes. The set itself is handed over here,
        // which must happen before any query that uses the flag.
        if (!archive_->chooseClasses(chosen) || !archive_->chosenPerBlock(&counts))
            return false;
        chosenIn.insert(counts.begin(), counts.end());
    }
    // The pointers lead into layout_.blocks, which stays unchanged for the rest of this method.
    std::map<qint64, const ArchiveBlock*> blocks;
    for (const ArchiveBlock& b : layout_.blocks)
        blocks.emplace(b.block, &b);

    // Items of one block lie together (markers may stand between them).
    for (std::size_t i = 0; i < items_.size();) {
        if (items_[i].marker >= 0) {
            // A marker takes one row under any filter, even when the events around it are filtered
            // out.
            items_[i++].rows = 1;
            continue;
        }
        const qint64 block = blockOf(items_[i].first);
        std::vector<Item*> parts;
        std::size_t j = i;
        // Markers between the runs of one block are given their row on the way, since the outer
        // loop goes on behind them.
        for (; j < items_.size() && (items_[j].marker >= 0 || blockOf(items_[j].first) == block); ++j)
            if (items_[j].marker < 0)
                parts.push_back(&items_[j]);
            else
                items_[j].rows = 1;
        i = j;
        const auto found = blocks.find(block);
        const DayFit fit = Fit(found == blocks.end() ? nullptr : found->second, eventQuery_);
        for (Item* part : parts) {
            // Starts again from the full width, because setFilter may recount the same items and
            // an earlier filter may have left them smaller.
            part->rows = part->last - part->first + 1;
            part->whole = true;
        }
        if (fit == DayFit::Outside) {
            for (Item* part : parts)
                part->rows = 0;
            continue;
        }
        // Nothing narrows this block, so the widths stand and no query is needed.
        if (fit == DayFit::Inside && !byClass)
            continue;
        // From here on readPage and visitRows must apply eventQuery_ to these items; the position
        // of an event no longer gives its key.
        for (Item* part : parts)
            part->whole = false;
        // The only run of a block can take the block's tally as its count, capped at the run's
        // width. With several runs the tally would not say how to divide it.
        if (fit == DayFit::Inside && parts.size() == 1) {
            const auto n = chosenIn.find(block);
            parts[0]->rows = std::min(parts[0]->rows, n == chosenIn.end() ? 0 : n->second);
            continue;
        }
        if (parts.size() == 1) {
            if (!archive_->countEvents(parts[0]->first, parts[0]->last, eventQuery_, &parts[0]->rows))
                return false;
            continue;
        }
        // Runs of a block with holes: its matching keys, shared out among them.
        std::vector<qint64> keys;
        if (!archive_->eventKeys(parts.front()->first, parts.back()->last, eventQuery_, &keys))
            return false;
        // With the keys 3, 4, 9 and 12, a part 1..5 gets two rows and a part 8..12 the other two.
        // This needs the keys in ascending order.
        for (Item* part : parts)
            part->rows = std::upper_bound(keys.begin(), keys.end(), part->last) -
                std::lower_bound(keys.begin(), keys.end(), part->first);
    }
    place();
    return placeSorted();
}

// Sorted other than by number, the archive puts the events in order for reading by position.
bool ArchiveView::placeSorted()
{
    // Gives the memory back too: in the order by number the positions come from the items and no
    // key list is needed.
    sortedKeys_.clear();
    sortedKeys_.shrink_to_fit();
    if (!sorted())
        return true;
    if (order_.column == int(LogField::DateTime))
        return archive_->sortEvents(EventArchive::Sort::Time, order_.descending(), eventQuery_, {}, &sortedKeys_);
    // Classes may have been added since the last read, and each one needs a rank before the events
    // can be sorted.
    std::vector<ArchiveClass> more;
    if (!archive_->readClasses(classes_.empty() ? 0 : classes_.back().id, &more))
        return false;
    classes_.insert(classes_.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    std::vector<QString> texts;
    texts.reserve(classes_.size());
    for (const ArchiveClass& c : classes_)
        texts.push_back(ClassSortText(c.code, c.shown, order_.column));
    // The text of these columns follows from the class alone, so it is enough to rank the classes
    // instead of comparing texts for every event.
    const std::vector<int> ranks = AlphabeticalRanks(texts);
    std::vector<std::pair<qint64, qint64>> classRanks;
    classRanks.reserve(classes_.size());
    for (std::size_t i = 0; i < classes_.size(); ++i)
        classRanks.emplace_back(classes_[i].id, ranks[i]);
    return archive_->sortEvents(EventArchive::Sort::ClassRank, order_.descending(), eventQuery_, classRanks,
                                &sortedKeys_);
}

void ArchiveView::applyOrder()
{
    // A new order does not change which events match, so the counts of the items are kept and only
    // the key list is made anew.
    beginResetModel();
    pages_.clear();
    pageOf_.clear();
    if (archive_ && !archive_->readTogether([this] { return placeSorted(); }))
        showNothing();
    endResetModel();
    emit shownChanged(shownEvents(), totalEvents());
}

// Changes the row count, so it has to be called between beginResetModel and endResetModel.
void ArchiveView::showNothing()
{
    // Counts half made say nothing: the markers alone stay, and the operator is told.
    for (Item& item : items_)
        item.rows = item.marker >= 0 ? 1 : 0;
    place();
    sortedKeys_.clear();
    readFailedOnce();
}

void ArchiveView::place()
{
    // Running sums: items with 3, 1, 0 and 5 rows start at 0, 3, 4 and 4, with 9 rows in all.
    rows_ = shown_ = 0;
    for (Item& item : items_) {
        item.start = rows_;
        rows_ += item.rows;
        if (item.marker < 0)
            shown_ += item.rows;
    }
}

const ArchiveView::Item* ArchiveView::itemAt(qint64 row) const
{
    // The pointer returned leads into items_ and is good until the layout is read again.
    if (row < 0 || row >= rows_)
        return nullptr;
    // The last item starting at or before the row; items that show nothing share their start
    // with the next one and come before it.
    const auto after =
        std::upper_bound(items_.begin(), items_.end(), row, [](qint64 r, const Item& item) { return r < item.start; });
    return after == items_.begin() ? nullptr : &*(after - 1);
}

ArchiveView::Page ArchiveView::readPage(qint64 index) const
{
    // The page comes back with one entry for each row from here up to to, unreadable ones left
    // empty, because entry finds a row by its position in the page.
    const qint64 from = index * kPageRows;
    const qint64 to = std::min(from + kPageRows, sorted() ? qint64(sortedKeys_.size()) : rows_);
    if (archive_ && !refreshPending_ && archive_->changedElsewhere()) {
        // Pages read meanwhile still agree with the layout shown: its events are never changed.
        refreshPending_ = true;
        // Queued because resetting the model while the grid is asking for data would pull the rows
        // from under it. refreshPending_ keeps further page reads from queuing it again.
        QMetaObject::invokeMethod(const_cast<ArchiveView*>(this), &ArchiveView::refresh, Qt::QueuedConnection);
    }
    if (sorted()) {
        Page page;
        std::vector<ArchivedEvent> events;
        if (to > from &&
            (!archive_ || !archive_->readKeys(sortedKeys_.data() + from, int(to - from), &events) ||
             qint64(events.size()) != to - from)) {
            // A short answer is dropped whole: with one key left out, the events after it would
            // stand in the wrong rows.
            events.clear();
            readFailedOnce();
        }
        for (qint64 i = 0; i < to - from; ++i)
            page.push_back({-1, i < qint64(events.size()) ? ArchivedRow(events[std::size_t(i)]) : LogRow()});
        return page;
    }
    // What the page holds: markers, and from each item its events k to k + n - 1.
    struct Slot {
        const Item* item;
        qint64 k;
        int n;
    };
    // Planned first and read afterwards, so that neighbouring items can share one read.
    std::vector<Slot> plan;
    const Item* first = itemAt(from);
    for (std::size_t i = first ? std::size_t(first - items_.data()) : items_.size(), at = 0;
         qint64(at) < to - from && i < items_.size(); ++i) {
        const Item& it = items_[i];
        if (it.rows == 0)
            continue;
        // For a page from row 128 and an item that starts at row 100, k is 28. The items after it
        // begin within the page, so their k is 0.
        const qint64 k = from + qint64(at) - it.start;
        const int n = int(std::min(to - from - qint64(at), it.rows - k));
        plan.push_back({&it, k, n});
        at += std::size_t(n);
    }

    Page page;
    page.reserve(std::size_t(std::max<qint64>(to - from, 0)));
    std::vector<ArchivedEvent> events;
    auto read = [&](qint64 firstKey, qint64 lastKey, const EventQuery& query, qint64 offset, int limit) {
        if (archive_ && archive_->readEvents(firstKey, lastKey, query, offset, limit, &events))
            return true;
        // Emptied so that no events of an earlier read are left over; the rows concerned then come
        // out blank.
        events.clear();
        readFailedOnce();
        return false;
    };
    auto put = [&](const ArchivedEvent* e) { page.push_back({-1, e ? ArchivedRow(*e) : LogRow()}); };
    for (std::size_t s = 0; s < plan.size();) {
        const Slot& slot = plan[s];
        if (slot.item->marker >= 0) {
            page.push_back({slot.item->marker, {}});
            ++s;
            continue;
        }
        if (!slot.item->whole) {
            // Under a filter k counts matching events, not keys, so the archive has to skip the
            // first k matches itself.
            read(slot.item->first, slot.item->last, eventQuery_, slot.k, slot.n);
            for (int j = 0; j < slot.n; ++j)
                put(j < int(events.size()) ? &events[std::size_t(j)] : nullptr);
            ++s;
            continue;
        }
        // Whole runs of one block (a block with holes has many) come in one read, each event
        // then taken by its key: a hole filled since brings rows that are passed over.
        std::size_t end = s + 1;
        const qint64 block = blockOf(slot.item->first);
        for (std::size_t j = s + 1; j < plan.size(); ++j) {
            // A marker does not end the group, but end moves only past events: trailing markers
            // are left to the outer loop.
            if (plan[j].item->marker >= 0)
                continue;
            if (!plan[j].item->whole || blockOf(plan[j].item->first) != block)
                break;
            end = j + 1;
        }
        // In a whole item each key is one row, so the event at k has the key first + k: 1000 and
        // 28 give 1028.
        const qint64 firstKey = slot.item->first + slot.k;
        const Slot& lastSlot = plan[end - 1];
        const qint64 lastKey = lastSlot.item->first + lastSlot.k + lastSlot.n - 1;
        // The limit is the number of keys in the span, so rows that fill a hole cannot crowd out
        // the ones wanted.
        read(firstKey, lastKey, {}, 0, int(lastKey - firstKey + 1));
        for (; s < end; ++s) {
            const Slot& part = plan[s];
            if (part.item->marker >= 0) {
                page.push_back({part.item->marker, {}});
                continue;
            }
            for (qint64 key = part.item->first + part.k; key < part.item->first + part.k + part.n; ++key) {
                const auto e =
                    std::lower_bound(events.begin(), events.end(), key,
                                     [](const ArchivedEvent& a, qint64 k) { return ArchiveKey(a.era, a.refNo) < k; });
                // A row the archive no longer gives (a spoilt page) stays empty rather than shift the rest.
                put(e != events.end() && ArchiveKey(e->era, e->refNo) == key ? &*e : nullptr);
            }
        }
    }
    // Keeps the page at its full length even if the items came to fewer rows than expected.
    while (page.size() < std::size_t(std::max<qint64>(to - from, 0)))
        put(nullptr);
    return page;
}

const ArchiveView::Entry& ArchiveView::entry(int row) const
{
    const qint64 index = row / kPageRows;
    auto found = pageOf_.find(index);
    if (found != pageOf_.end()) {
        // splice moves the page to the front without invalidating the iterators in pageOf_, so the
        // least recently used page is the last.
        pages_.splice(pages_.begin(), pages_, found->second);
    } else {
        pages_.emplace_front(index, readPage(index));
        pageOf_[index] = pages_.begin();
        // The page just read is at the front, so the one dropped is never the one about to be
        // returned. A reference from an earlier call may end here.
        if (pages_.size() > kPagesHeld) {
            pageOf_.erase(pages_.back().first);
            pages_.pop_back();
        }
    }
    const Page& page = pages_.front().second;
    static const Entry none;
    const qint64 at = row - index * kPageRows;
    return at < qint64(page.size()) ? page[std::size_t(at)] : none;
}

void ArchiveView::readFailedOnce() const
{
    // The flag stays set until a refresh succeeds or setArchive is called, so a grid that paints
    // many unreadable rows brings one message.
    if (failureTold_ || !archive_)
        return;
    // The text is fetched now and carried along, as archive_ may be another one or null by the
    // time the queued call runs.
    failureTold_ = true;
    // Told after the read: the grid may be painting now.
    QMetaObject::invokeMethod(
        const_cast<ArchiveView*>(this),
        [this, text = archive_->problemText()] { emit const_cast<ArchiveView*>(this)->readFailed(text); },
        Qt::QueuedConnection);
}

int ArchiveView::shownEvents() const
{
    return Clamped(shown_);
}

int ArchiveView::totalEvents() const
{
    return Clamped(total_);
}

int ArchiveView::rowCount(const QModelIndex& parent) const
{
    // The sorted list holds events only, so its length is the row count without any markers.
    return parent.isValid() ? 0 : Clamped(sorted() ? qint64(sortedKeys_.size()) : rows_);
}

bool ArchiveView::isMarker(int row) const
{
    // Sorted rows are positions in sortedKeys_ and must not be looked up among the items.
    if (sorted() || row < 0 || row >= rowCount())
        return false;
    const Item* item = itemAt(natural(row));
    return item && item->marker >= 0;
}

std::vector<int> ArchiveView::markerRows() const
{
    std::vector<int> out;
    if (sorted())
        return out;
    for (const Item& item : items_)
        if (item.marker >= 0 && item.start < rowCount())
            out.push_back(int(natural(item.start)));
    // The items were walked in number order; reversed, the later ones stand higher, so the list is
    // turned round to ascend again.
    if (order_.reversed())
        std::reverse(out.begin(), out.end());
    return out;
}

std::optional<LogRow> ArchiveView::event(int row) const
{
    if (row < 0 || row >= rowCount() || isMarker(row))
        return std::nullopt;
    // A row that could not be read comes back as an empty LogRow; nullopt is kept for markers and
    // rows out of range.
    return entry(int(sorted() ? row : natural(row))).row;
}

bool ArchiveView::visitRows(const RowVisitor& visit) const
{
    // Walks the archive directly and leaves the page cache alone, so a long pass does not push out
    // the pages on screen.
    if (!archive_)
        return true;
    // Shared with the callback below, so a visitor that stops in the middle of an item also ends
    // the loops around it.
    bool going = true;
    const auto event = [&](ArchivedEvent&& e) {
        const LogRow row = ArchivedRow(e);
        going = visit(nullptr, &row);
        return going;
    };
    if (sorted()) {
        std::vector<ArchivedEvent> events;
        // Taken in portions of kPageRows, so the events of a large archive are never in memory
        // together.
        for (std::size_t at = 0; going && at < sortedKeys_.size(); at += std::size_t(kPageRows)) {
            const int n = int(std::min<std::size_t>(std::size_t(kPageRows), sortedKeys_.size() - at));
            if (!archive_->readKeys(sortedKeys_.data() + at, n, &events))
                return false;
            for (std::size_t i = 0; going && i < events.size(); ++i)
                event(std::move(events[i]));
        }
        return true;
    }
    // A run's events never change once archived: read one at a time, they agree with the layout.
    const bool down = order_.reversed();
    for (std::size_t k = 0; going && k < items_.size(); ++k) {
        const Item& item = items_[down ? items_.size() - 1 - k : k];
        // Items that the filter left without rows need no query.
        if (item.rows == 0)
            continue;
        if (item.marker >= 0) {
            const QString text = MarkerText(markers_[std::size_t(item.marker)]);
            going = visit(&text, nullptr);
        } else if (!archive_->visitEvents(item.first, item.last, item.whole ? EventQuery{} : eventQuery_, down,
                                          event)) {
            return false;
        }
    }
    return true;
}

std::optional<std::pair<QDate, QDate>> ArchiveView::dateSpan() const
{
    // Comes from the block tallies, so no event is read and the filter plays no part. Blocks
    // without dated events add nothing; if there are no others, the result is nullopt.
    std::optional<std::pair<qint64, qint64>> days;
    for (const ArchiveBlock& b : layout_.blocks)
        if (b.firstDay && b.lastDay)
            days = days ? std::pair(std::min(days->first, *b.firstDay), std::max(days->second, *b.lastDay))
                        : std::pair(*b.firstDay, *b.lastDay);
    if (!days)
        return std::nullopt;
    return std::pair(QDate::fromJulianDay(days->first), QDate::fromJulianDay(days->second));
}

QVariant ArchiveView::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || index.column() < 0 || index.column() >= LogTable::kColumns)
        return {};
    // Other roles are turned away before entry is called, so they cannot cause a page to be read.
    if (role != Qt::DisplayRole && role != Qt::TextAlignmentRole && role != MarkerRole)
        return {};
    // Sorted rows already are positions in the key list; the others are first turned into rows in
    // number order, which is how the pages are laid out.
    const Entry& e = entry(int(sorted() ? index.row() : natural(index.row())));
    if (e.marker >= 0)
        return MarkerData(markers_[std::size_t(e.marker)], index.column(), role);
    if (role == MarkerRole)
        return false;
    return LogTable::RowData(e.row, index.column(), role);
}
