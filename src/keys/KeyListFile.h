#pragma once
// Key-list files (*.zbk): the XML data-packet form of the key table, text in Windows-1250.

#include <vector>

#include <QByteArray>
#include <QString>

#include "keys/KeyTable.h"

namespace keylist {

// Bounds of what a reader takes in; QXmlStreamReader itself bounds only entity expansion.
// A full 1024-slot list takes 120 to 250 KB and the 100 000-row benchmark list about 9 MB, so
// 16 MB leaves room for generous formatting by other programs.
inline constexpr qint64 kMaxFileBytes = 16LL * 1024 * 1024;
inline constexpr int kMaxRows = 200'000;
inline constexpr int kMaxDepth = 32;
// A row carries five fields and its RowState; other programs add a few of their own. The parser
// compares each attribute of an element with every one before it, so this bound is what keeps
// an element with 100 000 attributes from taking minutes.
inline constexpr int kMaxAttributes = 16;

// The widths of the text fields, as every key-list file declares them. Longer owners and
// statuses are cut to these while reading, whatever width a file claims; a key ID never is, as a
// cut one would be another key (the import refuses it instead).
inline constexpr int kKeyIdWidth = 18;
inline constexpr int kOwnerWidth = 31;
inline constexpr int kStatusWidth = 8;

enum class Error {
    None,
    Io,                 // cannot open or read the file
    NotAFile,           // not a regular file (a folder, a pipe, a device)
    TooLarge,           // more than kMaxFileBytes
    Encoding,           // bytes not valid in the declared or marked encoding, or an unknown encoding
    Malformed,          // not well-formed XML, or not a data packet (a field repeated in a row, two row lists)
    Dtd,                // a document type declaration (refused: entity definitions)
    TooDeep,            // elements nested deeper than kMaxDepth
    TooManyAttributes,  // an element with more than kMaxAttributes attributes
    TooManyRows,        // more than kMaxRows rows
    WrongFields,        // the fields are not exactly KeyID, Owner, Group, Status, Timer
    BadValue,           // a Group or Timer that is not a 32-bit decimal integer, an unknown RowState
};

struct ReadResult {
    Error error = Error::None;
    QString detail;  // for diagnostics, not shown to the operator
    std::vector<KeyRow> rows;
    bool ok() const { return error == Error::None; }
};

// The whole file. Text values are written in Windows-1250; a character it cannot hold becomes
// "?", and so does a control character other than tab, carriage return and line feed (XML 1.0
// cannot carry those at all). A field without a value is left out of its ROW.
QByteArray WriteKeyList(const std::vector<KeyRow>& rows);

// Decodes the bytes (byte-order mark, else the declared encoding, else strict UTF-8, else
// Windows-1250) and reads the current rows. Never throws; every failure is a value. Owner and
// Status are cut to their field's width, KeyID is kept whole; Group and Timer are brought into
// KeyTable's limits, as the key dialog does with typed values.
ReadResult ReadKeyList(const QByteArray& bytes);

// File variants. Saving replaces the file only once the whole new content is on the disk; its
// *errorText is SaveFileAtomically's message for the operator. Loading refuses anything but a
// regular file without waiting on it (a pipe would block the open).
bool SaveKeyListFile(const QString& path, const std::vector<KeyRow>& rows, QString* errorText = nullptr);
ReadResult LoadKeyListFile(const QString& path);

// The bytes as text, as ReadKeyList decodes them; false when they cannot be decoded.
bool DecodeKeyListBytes(const QByteArray& bytes, QString* text, QString* detail = nullptr);

}  // namespace keylist
