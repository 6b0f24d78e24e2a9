#include "protocol/Trace.h"

#include <algorithm>
#include <chrono>

#include "protocol/MessageBuf.h"

// Warning as the default level: debug output needs a rule, and nothing is written at a higher one.
Q_LOGGING_CATEGORY(lcUsb, "zubo30.usb", QtWarningMsg)
Q_LOGGING_CATEGORY(lcTcp, "zubo30.tcp", QtWarningMsg)
Q_LOGGING_CATEGORY(lcDevices, "zubo30.devices", QtWarningMsg)
Q_LOGGING_CATEGORY(lcSession, "zubo30.session", QtWarningMsg)

namespace trace {

namespace {

// Where a frame that begins with the code carries a password: bytes first to last.
struct SecretBytes {
    std::uint8_t code;
    int first;
    int last;
};
constexpr SecretBytes kSecrets[] = {
    {ZB30_LOGIN_PASSWORD, 3, 33},
    {ZB30_CHANGE_PASSWORD, 3, 33},
    {ZB30_CONFIGURE_AP, 19, 33},
    {ZB30_ESP_DATA, 2, kMessageSize - 1},
};

const SecretBytes* SecretsOf(Dir dir, QByteArrayView bytes, int answering)
{
    if (bytes.isEmpty())
        return nullptr;
    if (dir == Dir::In && answering >= 0 && answering <= 0xFF) {
        const CommandInfo* info = FindCommand(std::uint8_t(answering));
        if (info && info->rawAnswer)
            return nullptr;
    }
    const auto code = std::uint8_t(bytes[0]);
    for (const SecretBytes& s : kSecrets)
        if (s.code == code)
            return &s;
    return nullptr;
}

constexpr int kRunShortened = 4;

void AppendToken(QByteArray& out, const char (&token)[3], qsizetype count)
{
    auto put = [&out](const char* t) {
        if (!out.isEmpty())
            out += ' ';
        out.append(t, 2);
    };
    if (count >= kRunShortened) {
        put(token);
        out += '{';
        out += QByteArray::number(count);
        out += '}';
        return;
    }
    for (qsizetype i = 0; i < count; ++i)
        put(token);
}

}  // namespace

QByteArray FrameHex(Dir dir, QByteArrayView bytes, int answering)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    const SecretBytes* secret = SecretsOf(dir, bytes, answering);
    QByteArray out;
    out.reserve(bytes.size() * 3);
    char run[3] = {0, 0, 0};
    qsizetype runLength = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        char token[3] = {'*', '*', 0};
        if (!secret || i < secret->first || i > secret->last) {
            const auto b = std::uint8_t(bytes[i]);
            token[0] = kDigits[b >> 4];
            token[1] = kDigits[b & 0x0F];
        }
        if (runLength > 0 && token[0] == run[0] && token[1] == run[1]) {
            ++runLength;
            continue;
        }
        if (runLength > 0)
            AppendToken(out, run, runLength);
        run[0] = token[0];
        run[1] = token[1];
        runLength = 1;
    }
    if (runLength > 0)
        AppendToken(out, run, runLength);
    return out;
}

QByteArray FrameLine(Dir dir, QByteArrayView device, QByteArrayView bytes, int answering, QByteArrayView note)
{
    QByteArray line = Stamp();
    line += ' ';
    line += device;
    line += dir == Dir::Out ? " -> " : " <- ";
    if (dir == Dir::In && answering >= 0 && answering <= 0xFF) {
        line += CommandName(std::uint8_t(answering));
    } else if (dir == Dir::In) {
        line += "unasked";
        if (!bytes.isEmpty()) {
            line += ' ';
            line += CommandName(std::uint8_t(bytes[0]));
        }
    } else {
        line += bytes.isEmpty() ? QByteArray("nothing") : CommandName(std::uint8_t(bytes[0]));
    }
    if (!bytes.isEmpty()) {
        line += ' ';
        line += FrameHex(dir, bytes, answering);
    }
    if (bytes.size() != kMessageSize) {
        line += " [";
        line += QByteArray::number(bytes.size());
        line += " bytes]";
    }
    if (!note.isEmpty()) {
        line += ' ';
        line += note;
    }
    return line;
}

QByteArray CommandName(std::uint8_t code)
{
    if (const CommandInfo* info = FindCommand(code))
        return QByteArray(info->name);
    return QByteArrayLiteral("code 0x") + QByteArray::number(code, 16).rightJustified(2, '0');
}

std::int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QByteArray StampMs(std::int64_t ns)
{
    const std::int64_t us = ns / 1000;
    return QByteArray::number(us / 1000) + '.' + QByteArray::number(us % 1000).rightJustified(3, '0') + " ms";
}

QByteArray Stamp()
{
    return StampMs(NowNs());
}

QByteArray After(std::int64_t ns)
{
    return "after " + StampMs(std::max<std::int64_t>(NowNs() - ns, 0));
}

}  // namespace trace
