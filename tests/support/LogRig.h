#pragma once
// A program connected to a log controller, and its log window opened and closed as the operator
// does. The log tests build their controllers on it.

#include <memory>

#include <gtest/gtest.h>
#include <QPointer>
#include <QTest>

#include "AppHarness.h"
#include "eventlog/forms/TfrmLogger.h"

// Keys of the controller's table: tenant i has serial 0x000000C0FFEE + i.
inline SimController::Id Tenant(int i)
{
    return SimController::makeKeyId(0x01, 0x000000C0FFEE + std::uint64_t(i));
}

struct LogRig {
    // Opens the log and waits until its read has ended.
    TfrmLogger* open()
    {
        h.trigger("actLogs");
        logger = VisibleWindow<TfrmLogger>();
        if (!logger)
            return nullptr;
        if (!QTest::qWaitFor([this] { return logger.isNull() || logger->readDone(); }, 20000))
            return nullptr;
        h.settle();
        return logger;
    }
    void closeLogger()
    {
        logger->close();
        EXPECT_TRUE(QTest::qWaitFor([this] { return logger.isNull(); }, 2000));
        h.settle();
    }

    AppHarness h;
    std::shared_ptr<SimController> c;
    QPointer<TfrmLogger> logger;
};
