#pragma once
// The operating-system user the program runs as, for records of who did what.

#include <QString>

// The login name of the process's real user; the user number as text when the system knows no
// name for it (a container without a passwd entry), never empty.
QString OsUserName();
