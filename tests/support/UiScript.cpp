/*
 * Keeps a queue of steps and polls the front one from a zero-interval timer, which nested event
 * loops serve too. The timer runs only while steps are waiting.
 */
#include "UiScript.h"

#include <QLineEdit>
#include <QTest>

#include "shell/forms/TfrmModalGetPassword.h"

UiScript::UiScript()
{
    timer_.setInterval(0);
    QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
}

UiScript& UiScript::when(std::function<bool()> ready, std::function<void()> act)
{
    steps_.push_back({std::move(ready), std::move(act)});
    timer_.start();
    return *this;
}

UiScript& UiScript::answerPassword(std::optional<QString> answer, bool* boxWasEmpty)
{
    return onModal<TfrmModalGetPassword>([answer, boxWasEmpty](TfrmModalGetPassword* prompt) {
        auto* edit = prompt->findChild<QLineEdit*>(QStringLiteral("medtPassword"));
        // Only ever turns true into false, so the caller must start it at true and can share it
        // between several prompts.
        if (boxWasEmpty)
            *boxWasEmpty = *boxWasEmpty && edit->text().isEmpty();
        if (!answer) {
            QTest::keyClick(edit, Qt::Key_Escape);
            return;
        }
        // Inserted rather than typed: QTest types only what a US keyboard has.
        edit->insert(*answer);
        QTest::keyClick(edit, Qt::Key_Return);
    });
}

void UiScript::poll()
{
    if (steps_.empty() || !steps_.front().ready())
        return;
    // The step leaves the queue, and the timer stops after the last one, before act runs: act may
    // open a nested loop or call when(), whose start of the timer a later stop would undo.
    const Step step = std::move(steps_.front());
    steps_.pop_front();
    ++run_;
    if (steps_.empty())
        timer_.stop();
    step.act();
}
