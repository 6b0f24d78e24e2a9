// The register: what connects and writes record in it, lost keys, its window.
#include "shell/forms/TmainForm.h"

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QSet>
#include <QStatusBar>
#include <utility>

#include "keys/KeyTable.h"
#include "register/forms/TfrmLostKey.h"
#include "register/forms/TfrmRegister.h"
#include "register/KeyListSnapshot.h"
#include "register/ProgramRegister.h"
#include "register/RegisterTexts.h"
#include "session/ControllerSession.h"
#include "session/Notifier.h"
#include "ui_TmainForm.h"
#include "widgets/Placement.h"

void TmainForm::SetupRegister()
{
    actRegister = new QAction(QStringLiteral("&Registar…"), this);
    actRegister->setObjectName(QStringLiteral("actRegister"));
    actRegister->setToolTip(QStringLiteral("Registar"));
    actRegister->setStatusTip(
        QStringLiteral("Kontroleri, istorija njihovih lista ključeva, pretraga ključeva, izgubljeni ključevi i "
                       "dnevnik upisa"));
    connect(actRegister, &QAction::triggered, this, &TmainForm::actRegisterExecute);
    addAction(actRegister);
    // Beside the archive of the logs, above the separator before "Izlaz".
    if (auto* app = menuBar()->findChild<QMenu*>(QStringLiteral("mnuApplication"))) {
        const QList<QAction*> items = app->actions();
        const qsizetype exit = items.indexOf(ui->actFileExit);
        if (exit > 0 && items.at(exit - 1)->isSeparator()) {
            app->insertAction(items.at(exit - 1), actRegister);
        } else {
            app->insertAction(ui->actFileExit, actRegister);
            app->insertSeparator(ui->actFileExit);
        }
    }

    actKeyMarkLost = new QAction(QStringLiteral("&Označi kao izgubljen…"), this);
    actKeyMarkLost->setObjectName(QStringLiteral("actKeyMarkLost"));
    actKeyMarkLost->setToolTip(QStringLiteral("Označi kao izgubljen"));
    actKeyMarkLost->setStatusTip(QStringLiteral("Označi izabrani ključ kao izgubljen: pri svakom povezivanju sa "
                                                "kontrolerom koji ga drži aktivnim program će to javiti"));
    actKeyMarkLost->setEnabled(false);
    connect(actKeyMarkLost, &QAction::triggered, this, &TmainForm::actKeyMarkLostExecute);
    addAction(actKeyMarkLost);
    // In the Ključevi menu beside the status change; last in the grid's popup.
    if (auto* keys = menuBar()->findChild<QMenu*>(QStringLiteral("mnuKeys"))) {
        const QList<QAction*> items = keys->actions();
        const qsizetype at = items.indexOf(ui->actKeyChangeStatus);
        keys->insertAction(at >= 0 && at + 1 < items.size() ? items.at(at + 1) : nullptr, actKeyMarkLost);
    }
    PopupMenuKeys->addSeparator();
    PopupMenuKeys->addAction(actKeyMarkLost);
}

void TmainForm::setRegister(reg::ProgramRegister* registry)
{
    if (registry_)
        registry_->disconnect(this);
    registry_ = registry;
    if (registry_) {
        connect(registry_, &reg::ProgramRegister::problem, this, &TmainForm::tellRegisterProblem);
        connect(registry_, &reg::ProgramRegister::availabilityChanged, this, &TmainForm::updateActions);
        connect(registry_, &reg::ProgramRegister::archivesImported, this, [this](const QString& text, bool allWell) {
            // Not over what a connect or a write is saying right now.
            if (jobGuides_ || messageBar()->isShown())
                statusBar()->showMessage(QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')));
            else
                showBar(allWell ? MessageBar::Kind::Information : MessageBar::Kind::Warning, text);
        });
    }
    updateActions();
}

void TmainForm::tellRegisterProblem(const QString& text)
{
    QString shown = text;
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    shown += QStringLiteral("\nRad sa kontrolerima se nastavlja bez beleženja u registar.");
    if (jobGuides_) {
        heldRegisterProblem_ = shown;
        return;
    }
    showBar(MessageBar::Kind::Warning, shown);
}

void TmainForm::tellHeldRegisterProblem()
{
    const QString text = std::exchange(heldRegisterProblem_, QString());
    if (text.isEmpty())
        return;
    // The bar keeps what the job said about the controller; the register's word goes below.
    if (messageBar()->isShown())
        statusBar()->showMessage(QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    else
        showBar(MessageBar::Kind::Warning, text);
}

void TmainForm::recordKeysRead(const TConnectedDevice& facts, const std::vector<KeyRow>& rows)
{
    if (!registry_)
        return;
    // A failure goes below what the connect has just said in the bar, as during the connect.
    const bool held = std::exchange(jobGuides_, true);
    registry_->record([&](reg::Register& r, const QDateTime& now) { return r.recordConnect(facts, now, &rows); });
    jobGuides_ = held;
    if (!held)
        tellHeldRegisterProblem();
}

std::vector<reg::LostMark> TmainForm::lostKeysActiveIn(const std::vector<KeyRow>& rows) const
{
    return registry_ ? registry_->lostKeysActiveIn(rows) : std::vector<reg::LostMark>{};
}

void TmainForm::recordListWritten(const std::vector<KeyRow>* rows)
{
    if (!registry_)
        return;
    const TConnectedDevice facts = session_.facts();
    registry_->record([&](reg::Register& r, const QDateTime& now) {
        return rows ? r.recordKeyListWrite(facts, *rows, now) : r.recordKeyListWriteFailed(facts, now);
    });
}

void TmainForm::checkLostKeys(const std::vector<reg::LostMark>& lost, const QString& loadedText)
{
    if (lost.empty())
        return;
    QStringList ids;
    for (const reg::LostMark& m : lost)
        ids << m.keyId;
    const bool loaded = !loadedText.isEmpty();
    QString text = (loaded ? loadedText + QLatin1Char('\n') : QString()) +
        reg::LostKeysAtConnectText(lost, cdsKeysTable->rows(), loaded);
    text += lost.size() == 1 ? QStringLiteral("\nDeaktivirajte ga u listi i upišite listu u uređaj.")
                             : QStringLiteral("\nDeaktivirajte ih u listi i upišite listu u uređaj.");
    std::vector<MessageBar::Action> actions = {{QStringLiteral("Deaktiviraj u listi"), [this, ids] {
                                                    const int done = deactivateKeys(ids);
                                                    showBar(MessageBar::Kind::Information,
                                                            QStringLiteral("Deaktivirano u listi: %1. Izmena stiže u "
                                                                           "kontroler kada kliknete „Upiši u uređaj“ "
                                                                           "(Ctrl+U).")
                                                                .arg(done));
                                                    focusGrid();
                                                }}};
    // The list kept from an unfinished write stays on offer beside it.
    if (!loaded && keptForConnected()) {
        const QString path = keptForNext_->path;
        text += QStringLiteral("\nLista koju ste pripremili za ovaj kontroler nije upisana do kraja; sačuvana je u "
                               "datoteci:\n") +
            QDir::toNativeSeparators(path);
        actions.push_back({QStringLiteral("Učitaj sačuvanu listu"), [this, path] { loadKeptList(path); }});
    }
    showBar(MessageBar::Kind::Warning, text, std::move(actions));
}

bool TmainForm::tellLostKeysBroughtIn(const std::vector<reg::LostMark>& before, const QString& text)
{
    QSet<QString> told;
    for (const reg::LostMark& m : before)
        told.insert(m.keyId);
    std::vector<reg::LostMark> brought;
    for (reg::LostMark& m : lostKeysActiveIn(cdsKeysTable->rows()))
        if (!told.contains(m.keyId))
            brought.push_back(std::move(m));
    if (brought.empty())
        return false;
    checkLostKeys(brought, text);
    return true;
}

int TmainForm::deactivateKeys(const QStringList& keyIds)
{
    QSet<QString> wanted;
    for (const QString& id : keyIds)
        wanted.insert(id.trimmed().toUpper());
    int changed = 0;
    // Rows keep their places while the table is held, whatever its sort order.
    cdsKeysTable->disableControls();
    for (int i = 0; i < cdsKeysTable->count(); ++i) {
        KeyRow row = cdsKeysTable->row(i);
        if (!reg::RowActive(row) || !wanted.contains(row.KeyID.trimmed().toUpper()))
            continue;
        row.Status = QString();
        cdsKeysTable->update(i, row);
        ++changed;
    }
    cdsKeysTable->enableControls();
    return changed;
}

void TmainForm::actKeyMarkLostExecute()
{
    const int row = keyActionRow();
    if (row < 0 || !registry_ || !registry_->available())
        return;
    const KeyRow& key = cdsKeysTable->row(row);
    auto* dlg = new TfrmLostKey(*registry_, notifier(), key.KeyID, key.Owner);
    // The mark changes nothing in the list: held active here, the key is offered for
    // deactivation as at a connect, not only at the next one.
    connect(dlg, &TfrmLostKey::marked, this, [this](const QString& id) { offerLostKey(id, true); });
    holdWhileOpen(dlg, WhileOpen::MainDisabled);
    CenterOver(dlg, this);
    dlg->show();
    dlg->raise();
    dlg->activateWindow();
}

void TmainForm::offerLostKey(const QString& keyId, bool fromGrid)
{
    std::vector<reg::LostMark> lost =
        registry_ ? registry_->lostKeysActiveIn(cdsKeysTable->rows()) : std::vector<reg::LostMark>{};
    std::erase_if(lost, [&keyId](const reg::LostMark& m) { return m.keyId.compare(keyId, Qt::CaseInsensitive) != 0; });
    if (!lost.empty())
        checkLostKeys(lost);
    else if (fromGrid)
        showBar(MessageBar::Kind::Information,
                QStringLiteral("Ključ %1 je označen kao izgubljen. Pri svakom povezivanju sa kontrolerom koji ga drži "
                               "aktivnim program će to javiti.")
                    .arg(keyId));
}

TfrmRegister* TmainForm::registerWindow() const
{
    return frmRegister_.data();
}

void TmainForm::actRegisterExecute()
{
    if (!registry_)
        return;
    if (!frmRegister_) {
        // A window of its own beside this one: usable while this one is disabled by a feature
        // window or a job.
        frmRegister_ = new TfrmRegister(session_, notifier(), *registry_);
        frmRegister_->setAttribute(Qt::WA_DeleteOnClose);
        // The key dialog, the import and the feature windows hold this window disabled.
        frmRegister_->setTableHeld([this] { return !isEnabled(); });
        connect(frmRegister_, &TfrmRegister::listLoaded, this, [this](const QString& text) {
            // An older list may hold active a key marked lost since: written, it would be active
            // again in the controller.
            const std::vector<reg::LostMark> lost =
                registry_ ? registry_->lostKeysActiveIn(cdsKeysTable->rows()) : std::vector<reg::LostMark>{};
            if (lost.empty())
                showBar(MessageBar::Kind::Information, text);
            else
                checkLostKeys(lost, text);
            raise();
            activateWindow();
            focusGrid();
        });
        connect(frmRegister_, &TfrmRegister::keyMarkedLost, this,
                [this](const QString& id) { offerLostKey(id, false); });
        // Larger than the main window: on the screen's middle, at its own size.
        CenterOver(frmRegister_, nullptr, false);
    }
    frmRegister_->show();
    frmRegister_->raise();
    frmRegister_->activateWindow();
}
