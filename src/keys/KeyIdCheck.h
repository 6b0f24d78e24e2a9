#pragma once
// What is wrong with the key ID of a row: the import refuses an ID the controller cannot be sent,
// and the grids mark an ID the controller would take for something other than the key meant.

#include <QString>

enum class KeyIdProblem {
    None,
    // No wire form: refused by the import and by the write.
    Missing,   // no ID at all
    TooLong,   // more than 18 characters (a cut would be another key)
    NotKeyId,  // not CC-SSSSSSSSSSSS-FF in digits and upper-case A-F
    // A wire form, but not a key the controller will know.
    EmptySlot,  // 00-000000000000-00: the controller stores it as an empty slot
    AllOnes,    // FF-FFFFFFFFFFFF-FF
    CheckByte,  // the check byte does not match the serial number and family code
};

// The first problem of the ID, in the order of the enumeration.
KeyIdProblem KeyIdProblemOf(const QString& keyId);

inline bool HasNoWireForm(KeyIdProblem p)
{
    return p == KeyIdProblem::Missing || p == KeyIdProblem::TooLong || p == KeyIdProblem::NotKeyId;
}

// One sentence for the operator; the check-byte text names the right check byte.
QString KeyIdProblemText(KeyIdProblem problem, const QString& keyId);
