#pragma once
// The register as the program holds it: opened once at start-up from the documents folder and
// handed to the windows that record into it or read it. Recording never stands in the way of
// the operator's work: a register that cannot be used is left alone (it is never written), and
// a write that fails is told once and the work goes on.
//
// The open checks the schema and the small tables at once, so the first window is not kept
// waiting on a large file; the key lists' and events' tables are checked on a thread of their
// own right after, and a register found damaged there is closed before anything more is written
// to it. The same thread then imports the event archives of the layout before the register (one
// file per controller in "Arhiva dnevnika"), each once, a slice of events per transaction.

#include <atomic>
#include <functional>
#include <vector>

#include <QDateTime>
#include <QObject>
#include <QString>

#include "register/Register.h"

class QThread;

namespace reg {

class ProgramRegister : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;  // UTC

    explicit ProgramRegister(QObject* parent = nullptr);
    // The operator named in the journal and the time of every record (tests).
    ProgramRegister(QString osUser, Clock now, QObject* parent = nullptr);
    ~ProgramRegister() override;

    // Opens <documentsFolder>/Registar.sqlite, made on first use. False when the register cannot
    // be used; problem() has said why, once.
    bool open(const QString& documentsFolder);
    // The check of the rest of the file (and the import after it) has not reported yet.
    bool checking() const;
    // Waits for the check and the import and takes their outcome in (tests).
    void waitForCheck();

    bool available() const;
    // For reads, while available(); nullptr otherwise.
    Register* store();
    QString path() const;
    // Why the register cannot be used; empty while it can.
    const QString& unavailableText() const { return unavailable_; }

    QDateTime now() const;

    // One write through the register's API, at now(). True when it was kept; a failure is told
    // once (problem), until a write succeeds again. Nothing happens while the register cannot
    // be used.
    bool record(const std::function<bool(Register& reg, const QDateTime& now)>& write);
    // A read whose failure the operator should hear of: the same telling once.
    template <typename T>
    std::optional<T> read(const std::function<std::optional<T>(Register& reg)>& read)
    {
        if (!available())
            return std::nullopt;
        std::optional<T> out = read(reg_);
        if (!out)
            failed();
        else
            failing_ = false;
        return out;
    }

    // The lost keys that a list read at a connect holds active; none when the register cannot
    // tell.
    std::vector<LostMark> lostKeysActiveIn(const std::vector<KeyRow>& rows);

signals:
    // A plain sentence for the message bar: the register could not be opened, was found damaged,
    // or a write into it failed.
    void problem(const QString& text);
    // This program has written to the register (or imported into it).
    void changed();
    // What the import of the archive files did, when it did anything: allWell false when a file
    // was refused or could not be taken now.
    void archivesImported(const QString& text, bool allWell);
    // The register became unusable (found damaged after the open).
    void availabilityChanged(bool available);

private:
    void failed();
    void startWholeCheck();
    void wholeChecked(const store::Failure& failure, const std::vector<ArchiveImport>& imports);
    void makeUnavailable(const QString& text);

    QString osUser_;
    QString documents_;
    Register reg_;
    Clock now_;
    std::atomic<bool> stop_{false};
    QString unavailable_;
    QThread* checker_ = nullptr;
    bool failing_ = false;  // the last write failed and was told
};

}  // namespace reg
