#pragma once
// A controller session on simulated controllers, without any window: what the core tests of the
// listing, the connect and the key at the reader share. Needs a QCoreApplication (core_main.cpp).

#include <memory>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>
#include <QString>

#include "ScriptedNotifier.h"
#include "session/ConnectJob.h"
#include "session/ControllerSession.h"
#include "sim/SimHid.h"

struct SessionRig {
    // Plugs a controller of the model (product string: the model unless given) with the serial
    // number and identification it reports.
    std::shared_ptr<SimController> plug(const QString& model = QStringLiteral("ZUBO-30USB"),
                                        const QString& serial = QStringLiteral("00000001"),
                                        const QString& identification = QStringLiteral("Ulaz A"),
                                        const QString& productString = {})
    {
        auto c = std::make_shared<SimController>(model);
        c->state().serialNumber = serial;
        c->state().identification = identification;
        paths.push_back(hid.plug(c, productString));
        return c;
    }

    // The first listing, as the program runs it at start; arrivals and removals are noticed from
    // now on.
    void start()
    {
        hid.startNotifications();
        session.refreshDeviceList();
        settle();
    }

    // Lets queued reports, timers and device-change notices run.
    static void settle(int ms = 0)
    {
        QElapsedTimer t;
        t.start();
        do {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        } while (t.elapsed() < ms);
        QCoreApplication::processEvents();
    }

    // Selects the row and runs the connect job on it, as the main window does.
    bool connect(int row = 0, const ConnectView& view = {})
    {
        session.selectRow(row);
        return RunConnect(session, view);
    }

    ScriptedNotifier notifier;
    SimHidController hid;
    ControllerSession session{&hid, &notifier};
    QList<QString> paths;  // in plugging order
};
