#include "platform/TimerSlack.h"

#include <sys/prctl.h>

void RequestPreciseWakeups()
{
    prctl(PR_SET_TIMERSLACK, 1UL);
}
