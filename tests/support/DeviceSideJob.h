#pragma once
// A job run as the device's I/O thread runs it: every request in turn, each answer judged as
// that side judges it, the caller told of the answers only now and then (every 100, and at the
// end). beforeEach runs as each request goes out, after the stop check.

#include <functional>

#include "protocol/ExchangeJob.h"

inline JobOutcome RunAsDeviceSide(const ExchangeJob& job, const ExchangeFn& exchange,
                                  const std::function<void()>& beforeEach = {})
{
    JobOutcome out;
    for (const TMessageBuf& rq : job.requests) {
        if (job.cancel.cancelled()) {
            out.end = JobEnd::Cancelled;
            break;
        }
        if (beforeEach)
            beforeEach();
        TMessageBuf a{};
        const JobEnd verdict = exchange(rq, a) == ExchangeStatus::Lost ? JobEnd::Lost : JudgeAnswer(job, rq, a);
        if (verdict != JobEnd::Done) {
            out.end = verdict;
            break;
        }
        out.answers.push_back(a);
        if (out.answers.size() % 100 == 0)
            job.progress(out.answers);
    }
    out.index = out.answers.size();
    job.progress(out.answers);
    return out;
}
