#include "protocol/ExchangeJob.h"

#include <utility>

ExchangeStatus JobOutcome::status() const
{
    switch (end) {
    case JobEnd::Done:
        return ExchangeStatus::Ok;
    case JobEnd::Refused:
    case JobEnd::Rejected:
        return ExchangeStatus::Refused;
    case JobEnd::Lost:
    case JobEnd::Cancelled:
        break;
    }
    return ExchangeStatus::Lost;
}

JobEnd JudgeAnswer(const ExchangeJob& job, const TMessageBuf& request, const TMessageBuf& answer)
{
    const CommandInfo* info = FindCommand(request[0]);
    if (!info)
        return JobEnd::Lost;
    if (!info->rawAnswer && !AnswerHeaderMatches(answer, ZB30Command(request[0])))
        return JobEnd::Refused;
    if (job.accept && !job.accept(request, answer))
        return JobEnd::Rejected;
    return JobEnd::Done;
}

JobOutcome RunJobOver(const ExchangeJob& job, const ExchangeFn& exchange)
{
    JobOutcome out;
    out.answers.reserve(job.requests.size());
    auto stop = [&](JobEnd end) {
        out.end = end;
        if (job.progress)
            job.progress(out.answers);
        return std::move(out);
    };
    TMessageBuf answer{};
    for (const TMessageBuf& request : job.requests) {
        out.index = out.answers.size();
        if (job.cancel.cancelled())
            return stop(JobEnd::Cancelled);
        answer.fill(0);
        switch (exchange ? exchange(request, answer) : ExchangeStatus::Lost) {
        case ExchangeStatus::Lost:
            return stop(JobEnd::Lost);
        case ExchangeStatus::Refused:
            return stop(JobEnd::Refused);
        case ExchangeStatus::Ok:
            break;
        }
        if (job.accept && !job.accept(request, answer))
            return stop(JobEnd::Rejected);
        out.answers.push_back(answer);
        if (job.progress)
            job.progress(out.answers);
    }
    out.index = out.answers.size();
    return out;
}

JobRunner SequentialRunner(ExchangeFn exchange)
{
    return [exchange = std::move(exchange)](const ExchangeJob& job) { return RunJobOver(job, exchange); };
}
