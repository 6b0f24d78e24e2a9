#pragma once
// Application-wide state and services: factory mode, folders, the About box's key history, and
// what the windows are given instead of reaching for globals. One instance per program run,
// owned by the program entry. The connected controller's facts live in the controller session.

#include <array>
#include <cstdint>
#include <functional>

#include <QString>

class HidController;
class Notifier;
class FilePicker;

inline const QString kProgramFolderName = QStringLiteral("ZUBO-30 Device Menagement");
inline const QString kKeyListFolderName = QStringLiteral("Liste kljuceva");

struct AppState {
    bool FactoryMode = false;
    QString StartDirectory;
    QString DocumentsFolder;  // documents folder + "/ZUBO-30 Device Menagement"
    // Last seven key codes typed in the About box, oldest first; kept across showings.
    std::array<std::uint8_t, 7> AboutKeyHistory{};

    // "Liste kljuceva" under the documents folder; empty while the folder is unknown.
    QString KeyListFolder() const
    {
        return DocumentsFolder.isEmpty() ? QString() : DocumentsFolder + QStringLiteral("/") + kKeyListFolderName;
    }
};

struct AppServices {
    AppState* state = nullptr;
    HidController* hid = nullptr;
    Notifier* notifier = nullptr;
    FilePicker* files = nullptr;
    // The user's documents folder; empty result = not found. Tests point it at a temporary folder.
    std::function<QString()> documentsLocation;
};
