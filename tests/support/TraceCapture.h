#pragma once
// Catches the diagnostic trace for a test: a message handler takes the lines of the zubo30.*
// categories, from whatever thread writes them, and the rule a user would set switches them
// on. Both are put back when the capture goes. One capture at a time.

#include <mutex>

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

class TraceCapture {
public:
    // rules: what QT_LOGGING_RULES would hold; empty leaves the categories as they are.
    explicit TraceCapture(const QString& rules = QStringLiteral("zubo30.*.debug=true"))
    {
        {
            std::lock_guard<std::mutex> g(Mutex());
            Current() = this;
        }
        previous_ = qInstallMessageHandler(&TraceCapture::Handle);
        QLoggingCategory::setFilterRules(rules);
    }
    ~TraceCapture()
    {
        QLoggingCategory::setFilterRules(QString());
        qInstallMessageHandler(previous_);
        std::lock_guard<std::mutex> g(Mutex());
        Current() = nullptr;
    }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    // "zubo30.usb: <line>", the time stamp left out, in the order written.
    QStringList lines() const
    {
        std::lock_guard<std::mutex> g(Mutex());
        return lines_;
    }
    // The lines that hold the text.
    QStringList containing(const QString& part) const { return lines().filter(part); }
    QString joined() const { return lines().join(QLatin1Char('\n')); }

    // A trace rule set outside the test would decide what the categories do.
    static bool RulesFromEnvironment()
    {
        return qEnvironmentVariableIsSet("QT_LOGGING_RULES") || qEnvironmentVariableIsSet("QT_LOGGING_CONF");
    }

private:
    static void Handle(QtMsgType, const QMessageLogContext& context, const QString& message)
    {
        const QString category = QString::fromLatin1(context.category ? context.category : "");
        if (!category.startsWith(QLatin1String("zubo30.")))
            return;
        static const QRegularExpression stamp(QStringLiteral("^\\d+\\.\\d{3} ms "));
        QString line = message;
        line.remove(stamp);
        std::lock_guard<std::mutex> g(Mutex());
        if (Current())
            Current()->lines_ << category + QStringLiteral(": ") + line;
    }
    static std::mutex& Mutex()
    {
        static std::mutex m;
        return m;
    }
    static TraceCapture*& Current()
    {
        static TraceCapture* current = nullptr;
        return current;
    }

    QtMessageHandler previous_ = nullptr;
    QStringList lines_;
};
