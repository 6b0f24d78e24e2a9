#pragma once
// What a failed file-system call means, in words an operator understands. The C library's texts
// are English and Qt's are vaguer still ("Unknown error"), so the program says it itself.

#include <QString>

// One Serbian sentence for the errno value, ending in a full stop; a value without a sentence
// of its own is named by its number.
QString SystemErrorText(int errnum);
