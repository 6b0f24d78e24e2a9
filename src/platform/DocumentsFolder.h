#pragma once
// The user's documents folder, as the desktop reports it.

#include <QString>

// Absolute path of the documents folder; an empty string when the system has none.
QString UserDocumentsFolder();
