#pragma once
// A controller's key list as the register keeps it: the form the controller holds it in, its
// digest, its counts, and the difference between two lists (the history shows it, and a write's
// journal entry records it).

#include <QString>
#include <vector>

#include "keys/KeyTable.h"

namespace reg {

// The list the controller holds once rows have been written in this order, which is what the
// next read gives back. Rows past the 1024
// slots are dropped, a slot whose ID has no wire form (or is the empty-slot ID) stays empty, the
// inactive mark goes through the wire and back (an active key whose serial begins with 8 comes
// back inactive), owners pass the code page and lose what is past 30 characters, flat numbers and
// lock times come into their ranges. Without per-key lock times (firmware below 0x13) Timer holds
// no value: the controller keeps whatever it had there.
std::vector<KeyRow> ListAsHeld(const std::vector<KeyRow>& rows, bool keyTimers);

// A list as the connect read it, in the same form: only the lock times go when the firmware has
// none. (Held form is not read form run through ListAsHeld: the inactive empty-slot ID, which a
// read can give, would be written as an empty slot.)
std::vector<KeyRow> ListAsRead(std::vector<KeyRow> rows, bool keyTimers);

// SHA-256 over the rows in slot order, as 64 hexadecimal digits: equal lists, equal digests.
QString ListDigest(const std::vector<KeyRow>& held);

struct ListCounts {
    int keys = 0;
    int active = 0;
    bool operator==(const ListCounts&) const = default;
};
ListCounts CountList(const std::vector<KeyRow>& rows);

bool RowActive(const KeyRow& row);

// What differs for a key found in both lists.
enum KeyDifference : unsigned {
    OwnerDiffers = 1u << 0,
    FlatDiffers = 1u << 1,
    StatusDiffers = 1u << 2,
    TimerDiffers = 1u << 3,
};

// The fields in which two rows of one key differ (KeyDifference bits), as DiffKeyLists counts
// them.
unsigned Differences(const KeyRow& before, const KeyRow& after);

struct ChangedKey {
    KeyRow before;
    KeyRow after;
    unsigned differences = 0;  // KeyDifference bits
};

struct KeyListDiff {
    std::vector<KeyRow> added;        // in the newer list's order
    std::vector<KeyRow> removed;      // in the older list's order
    std::vector<ChangedKey> changed;  // in the newer list's order
    bool isEmpty() const { return added.empty() && removed.empty() && changed.empty(); }
};

// Keys are matched by ID; should a list hold an ID twice, its unchanged rows pair first and the
// rest in order. A flat number or lock time without a value counts as 0, and any status other
// than "Aktivan" as inactive, as the write sends them; the order of the slots does not count.
KeyListDiff DiffKeyLists(const std::vector<KeyRow>& older, const std::vector<KeyRow>& newer);

// The difference as the operator reads it (Serbian), one key a line; empty lists of keys are left
// out, and a diff without any says so.
QString KeyListDiffText(const KeyListDiff& diff);

}  // namespace reg
