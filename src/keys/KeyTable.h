#pragma once
// The in-memory key table (cdsKeysTable, cdsKeysImportTable): five fields, a current row, sort
// orders by a list of fields, locating, and, while connected, what the controller holds beside
// what the operator edits. It is itself the Qt model of its grid, so the rows exist once.

#include <optional>

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>
#include <vector>

enum class KeyField { KeyID = 0, Owner = 1, Group = 2, Status = 3, Timer = 4 };

inline const QString kStatusActive = QStringLiteral("Aktivan");

struct KeyRow {
    QString KeyID;                // text form, 18 characters
    QString Owner;                // at most 31 characters
    std::optional<int> Group;     // flat number; no value reads as 0
    QString Status;               // "Aktivan" or empty (files may hold other texts)
    std::optional<qint32> Timer;  // per-key lock on-time in 0.1 s; no value reads as 0
    bool operator==(const KeyRow&) const = default;
};

// How a row differs from the controller's copy of its key.
enum class KeyChangeKind { None, Added, Changed, Deleted };
// One bit per field, 1 << KeyField.
using KeyFieldSet = unsigned;
constexpr KeyFieldSet FieldBit(KeyField f)
{
    return 1u << unsigned(f);
}

struct KeyRowChange {
    KeyChangeKind kind = KeyChangeKind::None;
    KeyFieldSet fields = 0;  // Changed: the fields that differ
    bool operator==(const KeyRowChange&) const = default;
};

struct KeyChange {
    KeyChangeKind kind = KeyChangeKind::None;
    int row = -1;  // index in the table; -1 for a deleted key
    KeyFieldSet fields = 0;
    KeyRow held;  // the controller's copy (Changed, Deleted)
    bool operator==(const KeyChange&) const = default;
};

class KeyTable : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kColumns = 5;  // KeyID, Owner, Group, Status, Timer
    // What the key dialog can produce: flat numbers 0 to 250, lock times up to 15 days 23:59:59.9.
    static constexpr int kMaxGroup = 250;
    static constexpr qint32 kMaxTimer = 13'823'999;
    // The add action stops at 512 rows, a fixed rule whatever capacity the controller reports;
    // the controller itself has 1024 slots, so an import may go past 512 and the write still
    // takes up to 1024 rows.
    static constexpr int kMaxAddedRows = 512;
    static constexpr int kControllerSlots = 1024;

    explicit KeyTable(QObject* parent = nullptr);

    // Model: display texts are what the grid shows; Group and Timer show nothing without a value.
    // An ID the controller would not take as the key meant (KeyIdProblemOf) carries the problem
    // decoration and the reason as its tooltip.
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // Titles "ID ključa", "Vlasnik ključa", "Stan br.", "Status", "Timer"; columns 0, 2, 3 centred.
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Rows in the current order (the sort order when one is set, else insertion order).
    int count() const;
    bool isEmpty() const { return count() == 0; }
    const KeyRow& row(int index) const;
    const std::vector<KeyRow>& rows() const;

    // Editing. With a sort order set, an appended or changed row takes its sorted place.
    // Each returns the row's index afterwards; that row becomes the current row.
    int append(const KeyRow& row);
    int update(int index, const KeyRow& row);
    void remove(int index);  // the current row moves to the next row (or the new last one)
    // Removes the rows whose flag is set (flags by index; missing flags count as unset) in one
    // change. The current row stays on its record, or moves to the next row that stays.
    void removeRows(const std::vector<bool>& flags);
    void clear();
    // Replaces all rows at once (one model reset).
    void setRows(std::vector<KeyRow> rows);
    // An import's rows appended in one change. It counts as an edit whenever the table holds a
    // row afterwards, even when it added none because every key was there already.
    void importRows(const std::vector<KeyRow>& rows);

    // --- what the controller holds --------------------------------------------------------
    // The rows the controller holds now, read at connect or just written. Edits are compared
    // with them from here on, and edited() starts again.
    void holdRows(std::vector<KeyRow> held);
    void holdCurrentRows() { holdRows(rows_); }
    // No controller, nothing to compare with (the import table never holds any).
    void forgetHeld();
    bool holding() const { return holding_; }
    const std::vector<KeyRow>& heldRows() const { return held_; }
    // The rows become the controller's again, in the current sort order; no edit.
    void revertEdits();

    // The rows differ from the controller's, as a set: their order does not count. Rows pair by
    // exact KeyID, equal rows first, so that repeated IDs pair as well as they can.
    bool modified() const { return changeCount_ > 0; }
    // Added, changed and deleted keys; constant time.
    int changeCount() const { return changeCount_; }
    // Any edit since the rows were held, even one undone since: the write action follows it.
    bool edited() const { return edited_; }
    // Constant time; None for an index out of range.
    KeyRowChange rowChange(int index) const;
    // Added and changed rows in table order, then the deleted keys in the controller's order.
    std::vector<KeyChange> changes() const;

    // What the ID column shows beside a problem ID; the window gives the icon, as the table
    // links no GUI.
    void setProblemDecoration(const QVariant& decoration) { problemDecoration_ = decoration; }
    // How the grid marks a row that differs from the controller's copy: an icon in the owner
    // column (the ID column holds the problem mark) and a background for the whole row; its
    // tooltip is rowChangeText. The window gives them.
    void setChangeMarks(const QVariant& addedIcon, const QVariant& changedIcon, const QVariant& background);
    // What differs from the controller's copy, one line per field ("Novi ključ",
    // "Promenjen vlasnik: Petar → Marko"); empty for an unchanged row.
    QString rowChangeText(int index) const;

    // Sort order by a list of fields, ascending and stable; an empty list keeps insertion order.
    // Texts compare without regard to case in Serbian Latin letter order (c č ć d đ ... z ž), then
    // case-sensitively; a Group or Timer without a value comes first; ties keep insertion order.
    void setSortFields(const QList<KeyField>& fields);
    QList<KeyField> sortFields() const;
    // The orders of a title click: Owner;Group;KeyID, Group;Owner;KeyID, KeyID;Group;Owner, Status.
    static QList<KeyField> SortFieldsForColumn(int column);

    int currentRow() const;         // -1 when empty
    void setCurrentRow(int index);  // clamped; emits currentRowChanged
    void first() { setCurrentRow(0); }

    // Suspends model notifications for bulk changes (nestable); the last resume resets the model.
    // While suspended, appended and changed rows stay where they are (indexes stay valid for the
    // caller's loop); the last resume puts them into sort order, like an index rebuilt once.
    void disableControls();
    void enableControls();
    bool controlsDisabled() const;

    // Rows whose KeyID equals the text exactly.
    int countKeyIdExact(const QString& keyId) const;
    // Whether a row's KeyID equals the text without regard to case; constant time.
    bool containsKeyIdNoCase(const QString& keyId) const;
    // First row whose KeyID equals the text exactly, or -1.
    int locateKeyId(const QString& keyId) const;

signals:
    void currentRowChanged(int index);
    void countChanged(int count);
    void modifiedChanged(bool modified);
    void editedChanged(bool edited);
    // After every edit, hold and revert: the changed rows may be others now.
    void changesChanged();

private:
    // Sort comparison of rows a and b of rows_ under sort_, ties by insertion.
    bool lessThan(int a, int b) const;
    bool lessThanRow(const KeyRow& row, quint64 seq, int b) const;
    // Index where a row with these values belongs under the sort order.
    int sortedPlace(const KeyRow& row, quint64 seq) const;
    // Puts all rows into sort order (insertion order without one); keeps the current record.
    void resort();
    void addId(const QString& keyId);
    void dropId(const QString& keyId);
    void moveRow(int from, int to);
    void changeCurrent(int index, bool force = false);
    void noteCount();
    void replaceRows(std::vector<KeyRow> rows);
    // After an edit: the edited flag and the changes, now or at the end of a bulk change. A
    // one-row edit pairs only its key's rows again (before and after the edit); others pair all.
    void noteEdit();
    // at: the row's index after the edit (-1 when it was removed).
    void noteRowEdit(quint64 seq, const KeyRow* before, const KeyRow* after, int at);
    void settleEdits();
    void setEdited(bool edited);
    void recomputeChanges();
    void pairKey(const QString& keyId);
    void publishChanges(bool wasModified);
    // The grid repaints the marks of the rows whose change may differ now.
    void publishMarks();

    std::vector<KeyRow> rows_;
    std::vector<quint64> seq_;  // insertion number of each row, parallel to rows_
    quint64 nextSeq_ = 0;
    QList<KeyField> sort_;
    int current_ = -1;
    int suspended_ = 0;
    bool needsSort_ = false;  // rows appended or changed while suspended
    bool currentPending_ = false;
    int lastCount_ = 0;              // count last announced by countChanged
    QHash<QString, int> idsNoCase_;  // folded KeyID -> number of rows

    bool holding_ = false;
    std::vector<KeyRow> held_;
    QHash<QString, std::vector<int>> heldById_;  // exact KeyID -> indexes in held_
    struct RowDiff {
        KeyRowChange change;
        int held = -1;  // index in held_ of a changed row
    };
    QHash<quint64, RowDiff> rowChanges_;  // by insertion number: survives sorting
    struct CurrentRow {
        quint64 seq;
        KeyRow row;
    };
    QHash<QString, std::vector<CurrentRow>> rowsById_;  // exact KeyID -> rows, by insertion number
    std::vector<char> heldUnpaired_;                    // per held_ index: a deleted key
    int deletedCount_ = 0;
    int changeCount_ = 0;
    bool edited_ = false;
    bool editPending_ = false;  // an edit inside a bulk change
    bool changesStale_ = false;
    QVariant problemDecoration_;
    QVariant addedMark_, changedMark_, changedBackground_;
    std::vector<quint64> marksDirty_;  // insertion numbers of rows paired again since the last publish
    bool allMarksDirty_ = false;
    int editedRow_ = -1;  // the one-row edit's row, known without a search
    quint64 editedSeq_ = 0;
};
