#pragma once
// Serbian (Latin) texts for what Qt itself shows: the standard buttons, its own file dialog, the
// file list's columns and the context menus of edit fields and scroll bars. The Qt translations
// of Debian 12 hold no Serbian catalogue, so the program carries these few texts itself.

#include <QDialogButtonBox>
#include <QString>

class QCoreApplication;
class QTranslator;

// Installs the texts on the application (before any window is created, so that every window
// is built with them). The translator belongs to the application; tests may remove it.
QTranslator* InstallSerbianTexts(QCoreApplication& app);

// The caption of a standard button, e.g. "&Da" for Yes; an empty text for NoButton.
QString SerbianButtonText(QDialogButtonBox::StandardButton button);
