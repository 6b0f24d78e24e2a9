#pragma once
// Acting from inside the program's waits. Modal prompts, message boxes and the exchanges' waits
// run nested event loops, so a test cannot act after the call that opens them returns. A script's
// steps run in order, each once its condition holds, checked on every pass of whatever event
// loop is running.

#include <deque>
#include <functional>
#include <optional>

#include <QApplication>
#include <QObject>
#include <QString>
#include <QTimer>

class TfrmModalGetPassword;

class UiScript {
public:
    UiScript();
    UiScript(const UiScript&) = delete;
    UiScript& operator=(const UiScript&) = delete;

    // Runs act once, as soon as ready() holds and the steps before it have run.
    UiScript& when(std::function<bool()> ready, std::function<void()> act);
    // Runs act on the modal window of type T the next time one is active.
    template <class T>
    UiScript& onModal(std::function<void(T*)> act)
    {
        return when([] { return qobject_cast<T*>(QApplication::activeModalWidget()) != nullptr; },
                    [act] { act(qobject_cast<T*>(QApplication::activeModalWidget())); });
    }
    // Answers the login prompt the next time it is shown: the text is entered and confirmed
    // with Enter; nullopt gives up with Esc. boxWasEmpty (if given) learns whether the box was
    // empty when it came up.
    UiScript& answerPassword(std::optional<QString> answer, bool* boxWasEmpty = nullptr);

    int stepsRun() const { return run_; }
    bool done() const { return steps_.empty(); }

private:
    struct Step {
        std::function<bool()> ready;
        std::function<void()> act;
    };
    void poll();

    std::deque<Step> steps_;
    int run_ = 0;
    QTimer timer_;
};
