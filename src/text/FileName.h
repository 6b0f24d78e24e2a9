#pragma once
// Texts from controllers and operators that become parts of file names.

#include <QString>

namespace text {

// Text made safe as part of a file name: the characters / \ : * ? " < > | and control characters
// become "_", so a controller's name can never lead a save outside the chosen folder.
QString FileNamePart(const QString& text);

}  // namespace text
