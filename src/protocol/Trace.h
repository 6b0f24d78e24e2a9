#pragma once
// The diagnostic trace that a user records for a field problem: one logging category per
// subsystem, all silent unless Qt's own QT_LOGGING_RULES switches them on
// ("zubo30.*.debug=true"), and the one place where a frame becomes text, with its secrets hidden.
//
// Everything is logged at debug level, so that a disabled category costs one test of a flag at
// the call site: call sites on the I/O thread keep a reference to the category and pass it to
// qCDebug, whose arguments are not evaluated while it is off. The functions below format only
// what they are given, so they may run on any thread.

#include <cstdint>

#include <QByteArray>
#include <QByteArrayView>
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcUsb)      // zubo30.usb: frames, time-outs, read and write errors, dropped reports
Q_DECLARE_LOGGING_CATEGORY(lcTcp)      // zubo30.tcp: the TCP link's states and frames
Q_DECLARE_LOGGING_CATEGORY(lcDevices)  // zubo30.devices: enumeration, opening, release, arrival and removal
Q_DECLARE_LOGGING_CATEGORY(lcSession)  // zubo30.session: connect and disconnect steps, jobs

namespace trace {

enum class Dir { Out, In };

// What an input report is taken for: the code of the request it answers, or kUnasked.
constexpr int kUnasked = -1;

// The bytes in hex ("0d 04 08"), runs of four or more alike shortened ("00{61}"). The bytes of
// a password are shown as "**" in either direction: the login and password-change requests'
// characters (bytes 3 to 33; the length byte stays), the access point's password (bytes 19 to
// 33) and everything a WiFi module report carries, which can echo the module's access-point
// command. The answer of a block read is table data whatever byte 0 holds, and is not hidden.
QByteArray FrameHex(Dir dir, QByteArrayView bytes, int answering = kUnasked);

// One frame as a line: "<ms> <device> -> ZB30_LOGIN 01 02 00{62}", an input report
// "... <- ZB30_LOGIN 01 03 00{62} <note>", named by the request it answers (its own byte 0 when
// unasked). A frame of other than 64 bytes says how long it was.
QByteArray FrameLine(Dir dir, QByteArrayView device, QByteArrayView bytes, int answering = kUnasked,
                     QByteArrayView note = {});

// The command table's name of a code, or "code 0x11" for one that is not in it.
QByteArray CommandName(std::uint8_t code);

// Monotonic clock (CLOCK_MONOTONIC, unaffected by changes of the PC's time), in nanoseconds.
std::int64_t NowNs();
// A time stamp in milliseconds with three decimals: "8123456.789 ms".
QByteArray StampMs(std::int64_t ns);
// The stamp of now, which begins every line.
QByteArray Stamp();
// "after 2.041 ms": the time since ns.
QByteArray After(std::int64_t ns);

}  // namespace trace
