#pragma once
// The About box: program name, version, maker, the system volume's serial; and the way into
// factory mode (a key sequence typed while it is shown).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QDialog>

#include "session/AppState.h"
#include "session/Notifier.h"

namespace Ui {
class TAboutBox;
}

class TAboutBox : public QDialog {
    Q_OBJECT
public:
    explicit TAboutBox(AppState& app, Notifier& notifier, QWidget* parent = nullptr);
    ~TAboutBox() override;

    // Where the volume serial comes from; read at every showing. Tests replace it.
    std::function<std::optional<std::uint32_t>()> volumeSerial;

    void FormShow();
    // One key press that produced the character ch.
    void FormKeyPress(QChar ch);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    AppState& app_;
    Notifier& notifier_;
    std::unique_ptr<Ui::TAboutBox> ui;
    const QEvent* lastKeyPress_ = nullptr;
    bool filtering_ = false;
};
