/*
 * Builds the requests that set the controller's clock and its relay-blocking flag, each with its
 * payload starting at byte 2.
 */
#include "settings/LogSettings.h"

#include "protocol/Bcd.h"

namespace logsettings {

TMessageBuf BuildSetClock(const QDateTime& pcTime)
{
    TMessageBuf buf = BuildRequest(ZB30_SET_CLOCK);
    DateTimeToBcdStamp(pcTime, buf.data() + 2, 1);
    return buf;
}

TMessageBuf BuildWriteLogFlags(bool blockRelayOnLogError)
{
    TMessageBuf buf = BuildRequest(ZB30_WRITE_LOG_FLAGS);
    buf[2] = blockRelayOnLogError ? 1 : 0;
    return buf;
}

}  // namespace logsettings
