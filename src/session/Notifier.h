#pragma once
// Every message box, beep and file dialog goes through these injected interfaces: the program
// shows real dialogs, tests answer from a script and record what was shown.

#include <QString>

enum class MsgKind {
    Plain,         // no icon, OK
    Error,         // OK
    Warning,       // OK
    Information,   // OK
    Confirmation,  // Yes and No
};

// The button that Enter presses in a Yes/No question: No where a Yes cannot be undone.
enum class DefaultButton { Yes, No };

// A three-way question: the box's buttons are the standard Save, Discard and Cancel buttons
// (so the keyboard and the platform's button order treat them as such) with the caller's captions.
enum class Choice { Save, Discard, Cancel };
struct ChoiceCaptions {
    QString save, discard, cancel;
};

class Notifier {
public:
    virtual ~Notifier() = default;
    // Shows a message and waits for it to be closed. Returns true for Yes on a confirmation and
    // true for every other kind; defaultButton counts only for a confirmation.
    virtual bool show(MsgKind kind, const QString& text, DefaultButton defaultButton) = 0;
    bool show(MsgKind kind, const QString& text) { return show(kind, text, DefaultButton::Yes); }
    // Asks a three-way question with the kind's icon and waits for the answer. Cancel is the
    // default button, and closing the box without a button (Escape, the close box) answers it.
    virtual Choice choose(MsgKind kind, const QString& text, const ChoiceCaptions& captions) = 0;
    virtual void beep() = 0;

    void message(const QString& text) { show(MsgKind::Plain, text); }
    void error(const QString& text) { show(MsgKind::Error, text); }
    void warning(const QString& text) { show(MsgKind::Warning, text); }
    void information(const QString& text) { show(MsgKind::Information, text); }
    bool confirm(const QString& text, DefaultButton defaultButton = DefaultButton::Yes)
    {
        return show(MsgKind::Confirmation, text, defaultButton);
    }
};

struct FileDialogRequest {
    QString title;
    QString folder;    // initial folder
    QString fileName;  // proposed name (save) or empty
    QString filter;    // Qt filter string, e.g. "ZUBO Key files (*.zbk);;All files (*.*)"
    bool confirmOverwrite = true;
};

class FilePicker {
public:
    virtual ~FilePicker() = default;
    // Full path of the chosen file, or an empty string when the operator cancels.
    virtual QString getSaveFileName(const FileDialogRequest& request) = 0;
    virtual QString getOpenFileName(const FileDialogRequest& request) = 0;
};
