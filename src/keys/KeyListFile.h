#pragma once
// Key-list files (*.zbk): the XML data-packet form of the key table, text in Windows-1250.

#include <vector>

#include <QByteArray>
#include <QString>

#include "keys/KeyTable.h"

namespace keylist {

// Bounds of what a reader takes in; QXmlStreamReader itself bounds only entity expansion.
inline constexpr qint64 kMaxFileBytes = 64LL * 1024 * 1024;
inline constexpr int kMaxRows = 1'000'000;
inline constexpr int kMaxDepth = 32;

enum class Error {
    None,
    Io,          // cannot open or read the file
    TooLarge,    // more than kMaxFileBytes
    Encoding,    // bytes not valid in the declared or marked encoding, or an unknown encoding
    Malformed,   // not well-formed XML, or not a data packet
    Dtd,         // a document type declaration (refused: entity definitions)
    TooDeep,     // elements nested deeper than kMaxDepth
    TooManyRows, // more than kMaxRows rows
    WrongFields, // the fields are not exactly KeyID, Owner, Group, Status, Timer
    BadValue,    // a Group or Timer that is not a 32-bit decimal integer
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
// Windows-1250) and reads the current rows. Never throws; every failure is a value.
ReadResult ReadKeyList(const QByteArray& bytes);

// File variants. Saving replaces the file only once the whole new content is written.
bool SaveKeyListFile(const QString& path, const std::vector<KeyRow>& rows, QString* errorText = nullptr);
ReadResult LoadKeyListFile(const QString& path);

// Text made safe as part of a file name: the characters / \ : * ? " < > | and control characters
// become "_", so a controller's name can never lead a save outside the chosen folder.
QString FileNamePart(const QString& text);

// The bytes as text, as ReadKeyList decodes them; false when they cannot be decoded.
bool DecodeKeyListBytes(const QByteArray& bytes, QString* text, QString* detail = nullptr);

}  // namespace keylist
