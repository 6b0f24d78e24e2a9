#pragma once
// An archived controller as the archive window lists it: the register it lives in and what the
// archive says of itself.

#include <QString>

#include "eventlog/EventArchive.h"

namespace eventlog {

struct ListedArchive {
    QString path;        // the register's file
    ArchiveFacts facts;  // serial number, model, identification, last download, events
    QString problem;     // why it cannot be shown; empty when it can
    bool usable() const { return problem.isEmpty(); }
};

}  // namespace eventlog
