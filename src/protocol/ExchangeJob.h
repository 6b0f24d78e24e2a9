#pragma once
// A job of many exchanges whose requests are all known before it starts (the connect's key read,
// the key-list write, the event download). Its runner sends them back to back and stops at the
// first failure; the caller reads the answers as they come in and names the failed one.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "protocol/Exchange.h"
#include "protocol/MessageBuf.h"

// A stop the operator asks for: set on the caller's thread, read between two exchanges wherever
// the job runs. Copies share one flag.
class CancelToken {
public:
    CancelToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
    void cancel() const { flag_->store(true, std::memory_order_relaxed); }
    bool cancelled() const { return flag_->load(std::memory_order_relaxed); }

private:
    std::shared_ptr<std::atomic<bool>> flag_;
};

enum class JobEnd {
    Done,
    Lost,       // no answer: time-out, read or write error, no link, the connection gone
    Refused,    // an answer came, but byte 0 or byte 1 breaks the command table's rule
    Rejected,   // the header passed, but the job's own check refused the answer (a result byte)
    Cancelled,  // stopped on request before the exchange it names
};

struct ExchangeJob {
    std::vector<TMessageBuf> requests;
    // The job's own check of an answer whose header passed (block reads: of any answer). It may
    // run on the device's I/O thread, so it looks at nothing but its arguments. Empty: all pass.
    std::function<bool(const TMessageBuf& request, const TMessageBuf& answer)> accept;
    // On the caller's thread with every answer taken so far: a few times per second while the
    // job runs, and once when it ends.
    std::function<void(std::span<const TMessageBuf> answers)> progress;
    CancelToken cancel;
};

struct JobOutcome {
    JobEnd end = JobEnd::Done;
    std::size_t index = 0;             // the exchange it stopped at; the request count when done
    std::vector<TMessageBuf> answers;  // the answers taken, `index` of them
    bool ok() const { return end == JobEnd::Done; }
    // What a requester judges by: Lost, Refused (also for Rejected), or Ok.
    ExchangeStatus status() const;
};

using JobRunner = std::function<JobOutcome(const ExchangeJob& job)>;

// The command table's header rule (block reads pass unchecked), then the job's own check.
// Done: the answer is taken.
JobEnd JudgeAnswer(const ExchangeJob& job, const TMessageBuf& request, const TMessageBuf& answer);

// One exchange at a time over an exchange callback whose header check is its own: for the TCP
// link and for tests. Progress follows every answer.
JobOutcome RunJobOver(const ExchangeJob& job, const ExchangeFn& exchange);
JobRunner SequentialRunner(ExchangeFn exchange);

// When a running job reports again: a few times per second, so that the UI thread is not woken
// per exchange.
class ProgressPacer {
public:
    static constexpr std::chrono::milliseconds kInterval{200};
    bool due()
    {
        const auto now = std::chrono::steady_clock::now();
        if (now - last_ < kInterval)
            return false;
        last_ = now;
        return true;
    }

private:
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};
