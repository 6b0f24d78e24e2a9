#include "keys/KeyTable.h"

#include <algorithm>
#include <numeric>
#include <utility>

#include "keys/KeyIdCheck.h"
#include "protocol/TimeSpan.h"

namespace {

// Collation of the text sort keys: letters without regard to case, in the order of the Serbian
// Latin alphabet for its own letters (c č ć d đ ... s š ... z ž); digits, blanks and punctuation
// before letters; other characters after the Latin letters by code point. Texts equal under that
// order are ordered case-sensitively (upper case first), so the order is total and repeatable.
inline quint32 weight(char16_t c)
{
    if (c < 0x80) {
        if (c >= 'A' && c <= 'Z')
            c = char16_t(c + ('a' - 'A'));
        if (c >= 'a' && c <= 'z')
            return 0x10000u + quint32(c - 'a') * 4u;
        return c;
    }
    switch (c) {
    case 0x010C:
    case 0x010D:
        return 0x10000u + quint32('c' - 'a') * 4u + 1u;  // Č č
    case 0x0106:
    case 0x0107:
        return 0x10000u + quint32('c' - 'a') * 4u + 2u;  // Ć ć
    case 0x0110:
    case 0x0111:
        return 0x10000u + quint32('d' - 'a') * 4u + 1u;  // Đ đ
    case 0x0160:
    case 0x0161:
        return 0x10000u + quint32('s' - 'a') * 4u + 1u;  // Š š
    case 0x017D:
    case 0x017E:
        return 0x10000u + quint32('z' - 'a') * 4u + 1u;  // Ž ž
    default:
        return 0x20000u + QChar(c).toCaseFolded().unicode();
    }
}

// Compares weights one UTF-16 unit at a time; length and then case count only when the shared part
// ties. "ana" and "Ana" weigh the same, so the final compare decides and puts "Ana" first.
int collate(const QString& a, const QString& b)
{
    const qsizetype n = std::min(a.size(), b.size());
    const QChar* pa = a.constData();
    const QChar* pb = b.constData();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t ca = pa[i].unicode();
        const char16_t cb = pb[i].unicode();
        if (ca == cb)
            continue;
        const quint32 wa = weight(ca);
        const quint32 wb = weight(cb);
        if (wa != wb)
            return wa < wb ? -1 : 1;
    }
    // The shorter text comes first whatever its case: "ana" before "Anab".
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b, Qt::CaseSensitive);
}

template <class T>
int compareOptional(const std::optional<T>& a, const std::optional<T>& b)
{
    // No value before every value, as an index puts nulls first.
    if (a.has_value() != b.has_value())
        return a.has_value() ? 1 : -1;
    // Past the first test both have a value or both lack one, so checking a alone makes both
    // dereferences valid.
    if (!a || *a == *b)
        return 0;
    return *a < *b ? -1 : 1;
}

int compareField(const KeyRow& a, const KeyRow& b, KeyField f)
{
    switch (f) {
    case KeyField::KeyID:
        return collate(a.KeyID, b.KeyID);
    case KeyField::Owner:
        return collate(a.Owner, b.Owner);
    case KeyField::Group:
        return compareOptional(a.Group, b.Group);
    case KeyField::Status:
        return collate(a.Status, b.Status);
    case KeyField::Timer:
        return compareOptional(a.Timer, b.Timer);
    }
    return 0;
}

// Adding, dropping and looking up an ID in idsNoCase_ must all fold it this same way, or entries
// would no longer be found.
QString fold(const QString& keyId)
{
    return keyId.toCaseFolded();
}

QString numberText(const std::optional<int>& v)
{
    return v ? QString::number(*v) : QString();
}

KeyFieldSet differingFields(const KeyRow& a, const KeyRow& b)
{
    KeyFieldSet out = 0;
    if (a.KeyID != b.KeyID)
        out |= FieldBit(KeyField::KeyID);
    if (a.Owner != b.Owner)
        out |= FieldBit(KeyField::Owner);
    if (a.Group != b.Group)
        out |= FieldBit(KeyField::Group);
    if (a.Status != b.Status)
        out |= FieldBit(KeyField::Status);
    if (a.Timer != b.Timer)
        out |= FieldBit(KeyField::Timer);
    return out;
}

}  // namespace

KeyTable::KeyTable(QObject* parent) : QAbstractTableModel(parent) {}

// ---------------------------------------------------------------- model

int KeyTable::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell, and cells have no children here; answering 0 keeps the model a
    // flat table.
    return parent.isValid() ? 0 : count();
}

int KeyTable::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumns;
}

QVariant KeyTable::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= count() || index.column() < 0 ||
        index.column() >= kColumns)
        return {};
    if (role == Qt::TextAlignmentRole)
        return index.column() == 1 ? QVariant(int(Qt::AlignLeft | Qt::AlignVCenter)) : QVariant(int(Qt::AlignCenter));
    const KeyRow& r = rows_[size_t(index.row())];
    const bool idColumn = index.column() == int(KeyField::KeyID);
    switch (role) {
    case Qt::DisplayRole:
        break;
    case Qt::DecorationRole:
        if (idColumn)
            return KeyIdProblemOf(r.KeyID) == KeyIdProblem::None ? QVariant() : problemDecoration_;
        if (index.column() == int(KeyField::Owner)) {
            const KeyChangeKind kind = rowChange(index.row()).kind;
            return kind == KeyChangeKind::Added  ? addedMark_
                : kind == KeyChangeKind::Changed ? changedMark_
                                                 : QVariant();
        }
        return {};
    case Qt::BackgroundRole:
        return rowChange(index.row()).kind == KeyChangeKind::None ? QVariant() : changedBackground_;
    case Qt::ToolTipRole: {
        QStringList lines;
        if (const KeyIdProblem problem = KeyIdProblemOf(r.KeyID); idColumn && problem != KeyIdProblem::None)
            lines << KeyIdProblemText(problem, r.KeyID);
        if (const QString change = rowChangeText(index.row()); !change.isEmpty())
            lines << change;
        return lines.isEmpty() ? QVariant() : QVariant(lines.join(QLatin1Char('\n')));
    }
    default:
        return {};
    }
    switch (static_cast<KeyField>(index.column())) {
    case KeyField::KeyID:
        return r.KeyID;
    case KeyField::Owner:
        return r.Owner;
    case KeyField::Group:
        return numberText(r.Group);
    case KeyField::Status:
        return r.Status;
    case KeyField::Timer:
        return numberText(r.Timer);
    }
    return {};
}

QVariant KeyTable::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (section < 0 || section >= kColumns)
        return {};
    if (role == Qt::TextAlignmentRole)
        return section == 1 ? QVariant(int(Qt::AlignLeft | Qt::AlignVCenter)) : QVariant(int(Qt::AlignCenter));
    if (role != Qt::DisplayRole)
        return {};
    static const char* const titles[kColumns] = {"ID ključa", "Vlasnik ključa", "Stan br.", "Status", "Timer"};
    return QString::fromUtf8(titles[section]);
}

// ---------------------------------------------------------------- reading

int KeyTable::count() const
{
    return int(rows_.size());
}

// An index out of range gives a shared empty row instead of failing. Otherwise the reference
// points into rows_, so it must not be kept across an edit or a sort.
const KeyRow& KeyTable::row(int index) const
{
    static const KeyRow none;
    if (index < 0 || index >= count())
        return none;
    return rows_[size_t(index)];
}

const std::vector<KeyRow>& KeyTable::rows() const
{
    return rows_;
}

int KeyTable::currentRow() const
{
    return current_;
}

void KeyTable::setCurrentRow(int index)
{
    // An empty table needs its own branch: std::clamp requires low <= high, and the upper bound
    // would be -1.
    if (rows_.empty())
        index = -1;
    else
        index = std::clamp(index, 0, count() - 1);
    changeCurrent(index);
}

int KeyTable::countKeyIdExact(const QString& keyId) const
{
    return int(std::count_if(rows_.begin(), rows_.end(), [&](const KeyRow& r) { return r.KeyID == keyId; }));
}

bool KeyTable::containsKeyIdNoCase(const QString& keyId) const
{
    return idsNoCase_.contains(fold(keyId));
}

int KeyTable::locateKeyId(const QString& keyId) const
{
    for (int i = 0; i < count(); ++i)
        if (rows_[size_t(i)].KeyID == keyId)
            return i;
    return -1;
}

// ---------------------------------------------------------------- sorting

bool KeyTable::lessThanRow(const KeyRow& row, quint64 seq, int b) const
{
    const KeyRow& other = rows_[size_t(b)];
    for (KeyField f : sort_) {
        const int c = compareField(row, other, f);
        if (c != 0)
            return c < 0;
    }
    // Insertion numbers are unique, so two different rows never tie. That makes the plain
    // std::sort in resort() act as a stable one, and with an empty sort_ it yields pure insertion
    // order.
    return seq < seq_[size_t(b)];
}

bool KeyTable::lessThan(int a, int b) const
{
    return lessThanRow(rows_[size_t(a)], seq_[size_t(a)], b);
}

// Requires rows_ to be in sort order already, which is why append() does not call it while
// suspended. A new row has the highest insertion number and so lands after its equals.
int KeyTable::sortedPlace(const KeyRow& row, quint64 seq) const
{
    // First index whose row sorts after the given one.
    int lo = 0;
    int hi = count();
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (lessThanRow(row, seq, mid))
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

void KeyTable::resort()
{
    needsSort_ = false;
    const int n = count();
    std::vector<int> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [this](int a, int b) { return lessThan(a, b); });
    // order holds old indexes by new place; if they ascend, no row moves and the views are left
    // undisturbed.
    if (std::is_sorted(order.begin(), order.end()))
        return;

    const bool notify = suspended_ == 0;
    QModelIndexList persistent;
    if (notify) {
        // Views may create persistent indexes in answer to this signal, so the list is read only
        // afterwards.
        emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        persistent = persistentIndexList();
    }
    // The inverse of order: {2, 0, 1} gives newPlace {1, 2, 0}, so old row 0 goes to index 1. The
    // current row and the persistent indexes are both translated through it.
    std::vector<int> newPlace(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        newPlace[size_t(order[size_t(i)])] = i;

    std::vector<KeyRow> rows;
    std::vector<quint64> seqs;
    rows.reserve(size_t(n));
    seqs.reserve(size_t(n));
    for (int from : order) {
        rows.push_back(std::move(rows_[size_t(from)]));
        seqs.push_back(seq_[size_t(from)]);
    }
    rows_ = std::move(rows);
    seq_ = std::move(seqs);
    const int oldCurrent = current_;
    if (current_ >= 0)
        current_ = newPlace[size_t(current_)];

    if (notify) {
        QModelIndexList moved;
        moved.reserve(persistent.size());
        for (const QModelIndex& idx : persistent)
            moved << index(newPlace[size_t(idx.row())], idx.column());
        changePersistentIndexList(persistent, moved);
        emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    }
    // The current record is still the same, but listeners know it by its number, which has
    // changed.
    if (current_ != oldCurrent) {
        if (suspended_ > 0)
            currentPending_ = true;
        else
            emit currentRowChanged(current_);
    }
}

// Sorts at once, even while suspended. An empty list brings back insertion order, because only the
// insertion numbers are left to compare.
void KeyTable::setSortFields(const QList<KeyField>& fields)
{
    sort_ = fields;
    resort();
}

QList<KeyField> KeyTable::sortFields() const
{
    return sort_;
}

QList<KeyField> KeyTable::SortFieldsForColumn(int column)
{
    switch (column) {
    case 0:
        return {KeyField::KeyID, KeyField::Group, KeyField::Owner};
    case 1:
        return {KeyField::Owner, KeyField::Group, KeyField::KeyID};
    case 2:
        return {KeyField::Group, KeyField::Owner, KeyField::KeyID};
    case 3:
        return {KeyField::Status};
    case 4:
        return {KeyField::Timer};
    default:
        return {};
    }
}

// ---------------------------------------------------------------- editing

void KeyTable::addId(const QString& keyId)
{
    ++idsNoCase_[fold(keyId)];
}

// Rows with the same folded ID share one counted entry, which goes with the last of them. Erasing
// at zero matters because containsKeyIdNoCase() tests for presence, not for the count.
void KeyTable::dropId(const QString& keyId)
{
    auto it = idsNoCase_.find(fold(keyId));
    if (it != idsNoCase_.end() && --it.value() <= 0)
        idsNoCase_.erase(it);
}

// force covers the case where the number stays but the row behind it is new or changed; listeners
// would otherwise keep the old record. While suspended the signal is only marked as owed, so
// repeated changes merge into one.
void KeyTable::changeCurrent(int index, bool force)
{
    if (index == current_ && !force)
        return;
    current_ = index;
    if (suspended_ > 0)
        currentPending_ = true;
    else
        emit currentRowChanged(current_);
}

// Compares with the count last announced, so adding one row and removing another during a
// suspension announces nothing.
void KeyTable::noteCount()
{
    if (suspended_ > 0 || lastCount_ == count())
        return;
    lastCount_ = count();
    emit countChanged(lastCount_);
}

int KeyTable::append(const KeyRow& row)
{
    const quint64 seq = nextSeq_++;
    int at = count();
    if (suspended_ > 0) {
        if (!sort_.isEmpty())
            needsSort_ = true;
    } else if (!sort_.isEmpty()) {
        at = sortedPlace(row, seq);
    }
    const bool notify = suspended_ == 0;
    if (notify)
        beginInsertRows({}, at, at);
    rows_.insert(rows_.begin() + at, row);
    seq_.insert(seq_.begin() + at, seq);
    addId(row.KeyID);
    if (notify)
        endInsertRows();
    changeCurrent(at, true);
    noteCount();
    noteRowEdit(seq, nullptr, &row, at);
    return at;
}

void KeyTable::moveRow(int from, int to)
{
    // to: the final index of the row.
    if (from == to)
        return;
    const bool notify = suspended_ == 0;
    // Qt counts the destination with the row still in place: moving row 1 to final index 3 is
    // announced as 4, moving row 3 to 1 as 1. current_ is not adjusted here; update() sets it
    // afterwards.
    if (notify)
        beginMoveRows({}, from, from, {}, to > from ? to + 1 : to);
    KeyRow r = std::move(rows_[size_t(from)]);
    const quint64 s = seq_[size_t(from)];
    rows_.erase(rows_.begin() + from);
    seq_.erase(seq_.begin() + from);
    rows_.insert(rows_.begin() + to, std::move(r));
    seq_.insert(seq_.begin() + to, s);
    if (notify)
        endMoveRows();
}

int KeyTable::update(int index, const KeyRow& row)
{
    if (index < 0 || index >= count())
        return -1;
    const KeyRow before = rows_[size_t(index)];
    const quint64 seq = seq_[size_t(index)];
    if (before.KeyID != row.KeyID) {
        dropId(rows_[size_t(index)].KeyID);
        addId(row.KeyID);
    }
    rows_[size_t(index)] = row;
    int at = index;
    if (suspended_ > 0) {
        if (!sort_.isEmpty())
            needsSort_ = true;
    } else {
        emit dataChanged(this->index(index, 0), this->index(index, kColumns - 1));
        if (!sort_.isEmpty()) {
            // Place among the other rows: find the slot as if the row were taken out.
            int lo = 0;
            int hi = count() - 1;
            while (lo < hi) {
                const int mid = lo + (hi - lo) / 2;
                const int probe = mid >= index ? mid + 1 : mid;
                if (lessThanRow(row, seq, probe))
                    hi = mid;
                else
                    lo = mid + 1;
            }
            at = lo;
            moveRow(index, at);
        }
    }
    changeCurrent(at, true);
    noteRowEdit(seq, &before, &rows_[size_t(at)], at);
    return at;
}

void KeyTable::remove(int index)
{
    if (index < 0 || index >= count())
        return;
    const bool notify = suspended_ == 0;
    if (notify)
        beginRemoveRows({}, index, index);
    const KeyRow before = std::move(rows_[size_t(index)]);
    const quint64 seq = seq_[size_t(index)];
    dropId(before.KeyID);
    rows_.erase(rows_.begin() + index);
    seq_.erase(seq_.begin() + index);
    if (notify)
        endRemoveRows();
    int cur = current_;
    bool force = false;
    if (index < cur) {
        --cur;
    } else if (index == cur) {
        cur = std::min(cur, count() - 1);
        force = true;  // same number, another row
    }
    if (rows_.empty())
        cur = -1;
    changeCurrent(cur, force);
    noteCount();
    noteRowEdit(seq, &before, nullptr, -1);
}

void KeyTable::removeRows(const std::vector<bool>& flags)
{
    auto flagged = [&](int i) { return size_t(i) < flags.size() && flags[size_t(i)]; };
    bool any = false;
    for (int i = 0; i < count() && !any; ++i)
        any = flagged(i);
    if (!any)
        return;

    const bool notify = suspended_ == 0;
    if (notify)
        beginResetModel();
    const bool sameRecord = current_ >= 0 && !flagged(current_);
    int newCurrent = -1;
    std::vector<KeyRow> rows;
    std::vector<quint64> seqs;
    rows.reserve(rows_.size());
    seqs.reserve(seq_.size());
    for (int i = 0; i < count(); ++i) {
        if (flagged(i)) {
            dropId(rows_[size_t(i)].KeyID);
            continue;
        }
        if (newCurrent < 0 && current_ >= 0 && i >= current_)
            newCurrent = int(rows.size());
        rows.push_back(std::move(rows_[size_t(i)]));
        seqs.push_back(seq_[size_t(i)]);
    }
    rows_ = std::move(rows);
    seq_ = std::move(seqs);
    if (notify)
        endResetModel();
    if (rows_.empty())
        newCurrent = -1;
    else if (newCurrent < 0)
        newCurrent = count() - 1;
    changeCurrent(newCurrent, !sameRecord);
    noteCount();
    noteEdit();
}

void KeyTable::clear()
{
    setRows({});
}

void KeyTable::setRows(std::vector<KeyRow> rows)
{
    replaceRows(std::move(rows));
    noteEdit();
}

void KeyTable::replaceRows(std::vector<KeyRow> rows)
{
    const bool notify = suspended_ == 0;
    if (notify)
        beginResetModel();
    rows_ = std::move(rows);
    seq_.resize(rows_.size());
    for (quint64& s : seq_)
        s = nextSeq_++;
    idsNoCase_.clear();
    idsNoCase_.reserve(qsizetype(rows_.size()));
    for (const KeyRow& r : rows_)
        addId(r.KeyID);
    if (!sort_.isEmpty()) {
        // No layout signals inside a reset.
        ++suspended_;
        resort();
        --suspended_;
    }
    if (notify)
        currentPending_ = false;
    needsSort_ = false;
    if (notify)
        endResetModel();
    changeCurrent(rows_.empty() ? -1 : 0, true);
    noteCount();
}

// ---------------------------------------------------------------- bulk changes

void KeyTable::disableControls()
{
    // Only the outermost call opens the reset, and the views stay in it until the matching
    // enableControls().
    if (suspended_++ == 0)
        beginResetModel();
}

void KeyTable::enableControls()
{
    if (suspended_ == 0)
        return;
    if (suspended_ > 1) {
        --suspended_;
        return;
    }
    if (needsSort_)
        resort();  // still suspended: no layout signals
    suspended_ = 0;
    endResetModel();
    if (currentPending_) {
        currentPending_ = false;
        emit currentRowChanged(current_);
    }
    noteCount();
    settleEdits();
}

bool KeyTable::controlsDisabled() const
{
    return suspended_ > 0;
}

// ---------------------------------------------------------------- what the controller holds

void KeyTable::importRows(const std::vector<KeyRow>& rows)
{
    disableControls();
    for (const KeyRow& r : rows)
        append(r);
    if (holding_ && !isEmpty())
        editPending_ = true;
    enableControls();
}

void KeyTable::holdRows(std::vector<KeyRow> held)
{
    held_ = std::move(held);
    heldById_.clear();
    heldById_.reserve(qsizetype(held_.size()));
    for (int j = 0; j < int(held_.size()); ++j)
        heldById_[held_[size_t(j)].KeyID].push_back(j);
    holding_ = true;
    editPending_ = false;
    changesStale_ = false;
    setEdited(false);
    recomputeChanges();
}

void KeyTable::forgetHeld()
{
    holding_ = false;
    held_.clear();
    heldById_.clear();
    editPending_ = false;
    changesStale_ = false;
    setEdited(false);
    recomputeChanges();
}

void KeyTable::revertEdits()
{
    if (!holding_)
        return;
    replaceRows(held_);
    editPending_ = false;
    changesStale_ = false;
    setEdited(false);
    recomputeChanges();
}

void KeyTable::setChangeMarks(const QVariant& addedIcon, const QVariant& changedIcon, const QVariant& background)
{
    addedMark_ = addedIcon;
    changedMark_ = changedIcon;
    changedBackground_ = background;
    allMarksDirty_ = true;
    publishMarks();
}

namespace {

QString ownerText(const QString& owner)
{
    return owner.isEmpty() ? QStringLiteral("(prazno)") : owner;
}

QString statusText(const QString& status)
{
    if (status == kStatusActive)
        return QStringLiteral("aktivan");
    return status.isEmpty() ? QStringLiteral("neaktivan") : QStringLiteral("„%1“").arg(status);
}

QString timerText(const std::optional<qint32>& timer)
{
    const qint32 ticks = timer.value_or(0);
    return ticks <= 0 ? QStringLiteral("globalno definisano") : TimeSpanText(std::uint32_t(ticks));
}

}  // namespace

QString KeyTable::rowChangeText(int index) const
{
    if (index < 0 || index >= count())
        return {};
    const auto it = rowChanges_.constFind(seq_[size_t(index)]);
    if (it == rowChanges_.constEnd())
        return {};
    if (it->change.kind == KeyChangeKind::Added)
        return QStringLiteral("Novi ključ");
    if (it->change.kind != KeyChangeKind::Changed || it->held < 0)
        return {};
    const KeyRow& was = held_[size_t(it->held)];
    const KeyRow& now = rows_[size_t(index)];
    const KeyFieldSet fields = it->change.fields;
    QStringList lines;
    const auto line = [&lines](const char* what, const QString& before, const QString& after) {
        lines << QString::fromUtf8(what) + before + QStringLiteral(" → ") + after;
    };
    if (fields & FieldBit(KeyField::Owner))
        line("Promenjen vlasnik: ", ownerText(was.Owner), ownerText(now.Owner));
    if (fields & FieldBit(KeyField::Group))
        line("Promenjen broj stana: ", numberText(was.Group), numberText(now.Group));
    if (fields & FieldBit(KeyField::Status))
        line("Promenjen status: ", statusText(was.Status), statusText(now.Status));
    if (fields & FieldBit(KeyField::Timer))
        line("Promenjeno vreme uključenosti brave: ", timerText(was.Timer), timerText(now.Timer));
    return lines.join(QLatin1Char('\n'));
}

KeyRowChange KeyTable::rowChange(int index) const
{
    if (index < 0 || index >= count())
        return {};
    const auto it = rowChanges_.constFind(seq_[size_t(index)]);
    return it == rowChanges_.constEnd() ? KeyRowChange{} : it->change;
}

std::vector<KeyChange> KeyTable::changes() const
{
    std::vector<KeyChange> out;
    out.reserve(size_t(changeCount_));
    if (!rowChanges_.isEmpty())
        for (int i = 0; i < count(); ++i) {
            const auto it = rowChanges_.constFind(seq_[size_t(i)]);
            if (it == rowChanges_.constEnd())
                continue;
            KeyChange c{it->change.kind, i, it->change.fields, {}};
            if (it->held >= 0)
                c.held = held_[size_t(it->held)];
            out.push_back(std::move(c));
        }
    for (std::size_t j = 0; j < heldUnpaired_.size(); ++j)
        if (heldUnpaired_[j])
            out.push_back({KeyChangeKind::Deleted, -1, 0, held_[j]});
    return out;
}

void KeyTable::noteEdit()
{
    if (!holding_)
        return;
    editPending_ = true;
    changesStale_ = true;
    if (suspended_ == 0)
        settleEdits();
}

void KeyTable::settleEdits()
{
    if (editPending_) {
        editPending_ = false;
        setEdited(true);
    }
    if (changesStale_) {
        changesStale_ = false;
        recomputeChanges();
    }
}

void KeyTable::setEdited(bool edited)
{
    if (edited_ == edited)
        return;
    edited_ = edited;
    emit editedChanged(edited_);
}

void KeyTable::noteRowEdit(quint64 seq, const KeyRow* before, const KeyRow* after, int at)
{
    if (!holding_)
        return;
    editPending_ = true;
    if (suspended_ > 0) {
        changesStale_ = true;  // paired again as a whole at the end
        return;
    }
    const bool wasModified = modified();
    if (before) {
        if (auto it = rowsById_.find(before->KeyID); it != rowsById_.end())
            std::erase_if(*it, [seq](const CurrentRow& r) { return r.seq == seq; });
        rowChanges_.remove(seq);
    }
    if (after) {
        std::vector<CurrentRow>& same = rowsById_[after->KeyID];
        const auto at =
            std::lower_bound(same.begin(), same.end(), seq, [](const CurrentRow& r, quint64 s) { return r.seq < s; });
        same.insert(at, {seq, *after});
    }
    if (before)
        pairKey(before->KeyID);
    if (after && (!before || after->KeyID != before->KeyID))
        pairKey(after->KeyID);
    editPending_ = false;
    setEdited(true);
    editedRow_ = after ? at : -1;
    editedSeq_ = seq;
    publishChanges(wasModified);
}

void KeyTable::pairKey(const QString& keyId)
{
    const auto rowsIt = rowsById_.find(keyId);
    const std::vector<CurrentRow>* rows = rowsIt != rowsById_.end() ? &*rowsIt : nullptr;
    const auto heldIt = heldById_.constFind(keyId);
    const std::vector<int>* held = heldIt != heldById_.constEnd() ? &*heldIt : nullptr;
    const std::size_t heldCount = held ? held->size() : 0;

    if (rows)
        for (const CurrentRow& r : *rows) {
            rowChanges_.remove(r.seq);
            if (!allMarksDirty_)
                marksDirty_.push_back(r.seq);
        }
    std::vector<char> paired(heldCount, 0);
    // Equal rows pair first, so a changed row never takes an unchanged one's partner; the rest
    // pair in the order they were added.
    std::vector<const CurrentRow*> unpaired;
    if (rows)
        for (const CurrentRow& r : *rows) {
            std::size_t k = 0;
            while (k < heldCount && (paired[k] || !(held_[size_t((*held)[k])] == r.row)))
                ++k;
            if (k < heldCount)
                paired[k] = 1;
            else
                unpaired.push_back(&r);
        }
    for (const CurrentRow* r : unpaired) {
        RowDiff diff{{KeyChangeKind::Added, 0}, -1};
        for (std::size_t k = 0; k < heldCount; ++k)
            if (!paired[k]) {
                paired[k] = 1;
                const int j = (*held)[k];
                diff = {{KeyChangeKind::Changed, differingFields(held_[size_t(j)], r->row)}, j};
                break;
            }
        rowChanges_.insert(r->seq, diff);
    }
    for (std::size_t k = 0; k < heldCount; ++k) {
        const char deleted = paired[k] ? 0 : 1;
        char& was = heldUnpaired_[size_t((*held)[k])];
        deletedCount_ += deleted - was;
        was = deleted;
    }
    if (rows && rows->empty())
        rowsById_.erase(rowsIt);
}

void KeyTable::recomputeChanges()
{
    const bool wasModified = modified();
    allMarksDirty_ = true;
    marksDirty_.clear();
    rowChanges_.clear();
    rowsById_.clear();
    heldUnpaired_.assign(held_.size(), 0);
    deletedCount_ = 0;
    if (holding_) {
        rowsById_.reserve(qsizetype(rows_.size()));
        for (int i = 0; i < count(); ++i)
            rowsById_[rows_[size_t(i)].KeyID].push_back({seq_[size_t(i)], rows_[size_t(i)]});
        for (auto it = rowsById_.begin(); it != rowsById_.end(); ++it)
            if (it->size() > 1)
                std::sort(it->begin(), it->end(),
                          [](const CurrentRow& a, const CurrentRow& b) { return a.seq < b.seq; });
        for (auto it = rowsById_.begin(); it != rowsById_.end(); ++it)
            pairKey(it.key());
        // Keys no row has any more.
        for (int j = 0; j < int(held_.size()); ++j)
            if (!rowsById_.contains(held_[size_t(j)].KeyID)) {
                heldUnpaired_[size_t(j)] = 1;
                ++deletedCount_;
            }
    }
    publishChanges(wasModified);
}

void KeyTable::publishChanges(bool wasModified)
{
    changeCount_ = int(rowChanges_.size()) + deletedCount_;
    publishMarks();
    emit changesChanged();
    if (modified() != wasModified)
        emit modifiedChanged(modified());
}

void KeyTable::publishMarks()
{
    // A bulk change ends in a model reset, which repaints everything.
    if (suspended_ > 0 || (!allMarksDirty_ && marksDirty_.empty())) {
        editedRow_ = -1;
        return;
    }
    static const QList<int> roles = {Qt::DecorationRole, Qt::BackgroundRole, Qt::ToolTipRole};
    if (allMarksDirty_) {
        allMarksDirty_ = false;
        editedRow_ = -1;
        marksDirty_.clear();
        if (count() > 0)
            emit dataChanged(index(0, 0), index(count() - 1, kColumns - 1), roles);
        return;
    }
    // A one-row edit pairs the rows of one or two key IDs. The edited row's place is known; the
    // others (repeated IDs, rare) are found in one pass.
    std::vector<int> rows;
    const int edited = std::exchange(editedRow_, -1);
    if (edited >= 0) {
        std::erase(marksDirty_, editedSeq_);
        rows.push_back(edited);
    }
    if (!marksDirty_.empty()) {
        std::sort(marksDirty_.begin(), marksDirty_.end());
        marksDirty_.erase(std::unique(marksDirty_.begin(), marksDirty_.end()), marksDirty_.end());
        const std::size_t wanted = rows.size() + marksDirty_.size();
        for (int i = 0; i < count() && rows.size() < wanted; ++i)
            if (i != edited && std::binary_search(marksDirty_.begin(), marksDirty_.end(), seq_[size_t(i)]))
                rows.push_back(i);
        marksDirty_.clear();
    }
    for (int row : rows)
        emit dataChanged(index(row, 0), index(row, kColumns - 1), roles);
}
