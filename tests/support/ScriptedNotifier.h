#pragma once
// Test stand-ins for the message boxes, the beep and the file dialogs: they answer from a script
// and record what was shown, in order.

#include <deque>
#include <functional>
#include <vector>

#include <QString>
#include <QStringList>

#include "session/Notifier.h"

struct ShownMessage {
    MsgKind kind;
    QString text;  // "<beep>" for a beep
    bool operator==(const ShownMessage&) const = default;
};

// A confirmation as it was asked: its text and the button Enter would have pressed.
struct AskedQuestion {
    QString text;
    DefaultButton defaultButton;
    bool operator==(const AskedQuestion&) const = default;
};

class ScriptedNotifier : public Notifier {
public:
    using Notifier::show;
    bool show(MsgKind kind, const QString& text, DefaultButton defaultButton) override
    {
        log.push_back({kind, text});
        bool answer = true;
        if (kind == MsgKind::Confirmation) {
            questions.push_back({text, defaultButton});
            answer = answers.empty() ? defaultAnswer : answers.front();
            if (!answers.empty())
                answers.pop_front();
        }
        if (onShow)
            onShow(kind, text);
        return answer;
    }
    Choice choose(MsgKind kind, const QString& text, const ChoiceCaptions& captions) override
    {
        log.push_back({kind, text});
        asked.push_back(captions);
        Choice answer = choices.empty() ? defaultChoice : choices.front();
        if (!choices.empty())
            choices.pop_front();
        if (onShow)
            onShow(kind, text);
        return answer;
    }
    void beep() override
    {
        ++beeps;
        log.push_back({MsgKind::Plain, QStringLiteral("<beep>")});
    }

    // Texts shown (beeps left out), in order.
    QStringList texts() const
    {
        QStringList out;
        for (const auto& m : log)
            if (m.text != QLatin1String("<beep>"))
                out << m.text;
        return out;
    }
    void clear()
    {
        log.clear();
        asked.clear();
        questions.clear();
        beeps = 0;
    }

    std::vector<ShownMessage> log;
    std::deque<bool> answers;  // answers to the next confirmations
    bool defaultAnswer = true;
    std::deque<Choice> choices;  // answers to the next three-way questions
    Choice defaultChoice = Choice::Cancel;
    std::vector<ChoiceCaptions> asked;     // the captions of each three-way question, in order
    std::vector<AskedQuestion> questions;  // each Yes/No question, in order
    int beeps = 0;
    std::function<void(MsgKind, const QString&)> onShow;  // runs while the "box" is open
};

class ScriptedFilePicker : public FilePicker {
public:
    QString getSaveFileName(const FileDialogRequest& request) override
    {
        requests.push_back(request);
        return nextSave;
    }
    QString getOpenFileName(const FileDialogRequest& request) override
    {
        requests.push_back(request);
        return nextOpen;
    }
    QString nextSave;  // empty: cancel
    QString nextOpen;
    std::vector<FileDialogRequest> requests;
};
