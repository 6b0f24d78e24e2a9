#pragma once
// The controllers whose events are archived: the archive files in the documents folder's
// "Arhiva dnevnika", each opened for reading to tell whose it is and what it holds, so that an
// archive can be looked at without its controller. A file that is no usable archive is listed
// with the reason, and never written to.

#include <vector>

#include <QString>

#include "eventlog/EventArchive.h"

namespace eventlog {

struct ListedArchive {
    QString path;
    ArchiveFacts facts;  // the serial number is the file's name when the file cannot be read
    QString problem;     // why it cannot be shown; empty when it can
    bool usable() const { return problem.isEmpty(); }
};

// By serial number; nothing when the folder is unknown or holds no archive.
std::vector<ListedArchive> ListArchives(const QString& documentsFolder);

}  // namespace eventlog
