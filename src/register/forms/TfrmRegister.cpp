/*
 * Shows the register's contents and lets the operator mark keys as lost, clear such marks and take
 * a stored list into the key table. Each grid is drawn from a vector kept beside it (controllers_,
 * history_, journal_, hits_, lost_), and a grid's row number is the index into its vector, so the
 * two must be replaced together. Choosing a controller draws its history and journal, and choosing
 * lists in the history draws their rows and differences. While a grid is refilled, drawing_ holds
 * back the controller and history handlers, and the drawing function then calls the next step
 * itself. Writes go through registry_.record(), and the lists are redrawn by the registry's
 * signals.
 */
#include "register/forms/TfrmRegister.h"

#include <algorithm>

#include <QDir>
#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScreen>
#include <QSet>

#include "keys/KeyTable.h"
#include "register/forms/TfrmLostKey.h"
#include "register/ProgramRegister.h"
#include "register/RegisterTexts.h"
#include "session/ControllerSession.h"
#include "session/Notifier.h"
#include "ui_TfrmRegister.h"

namespace {

const QString kNone = QStringLiteral("—");

QTableWidgetItem* cell(const QString& text, Qt::Alignment align = Qt::AlignLeft)
{
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(align | Qt::AlignVCenter);
    return item;
}

// Rows of texts; columns named in `centred` are centred.
void fill(QTableWidget* grid, const std::vector<QStringList>& rows, std::initializer_list<int> centred = {})
{
    // Only the cells are cleared; the headers stay. Texts beyond the grid's columns are dropped,
    // and a row with too few texts leaves cells without an item. The grid owns the items given to
    // it.
    grid->clearContents();
    grid->setRowCount(int(rows.size()));
    for (int r = 0; r < int(rows.size()); ++r)
        for (int c = 0; c < rows[std::size_t(r)].size() && c < grid->columnCount(); ++c) {
            const bool centre = std::find(centred.begin(), centred.end(), c) != centred.end();
            grid->setItem(r, c, cell(rows[std::size_t(r)].at(c), centre ? Qt::AlignHCenter : Qt::AlignLeft));
        }
}

// The selected rows, top to bottom.
std::vector<int> selectedRows(const QTableWidget* grid)
{
    std::vector<int> out;
    // The selection model gives the rows in the order they were selected, so they are sorted
    // afterwards.
    for (const QModelIndex& i : grid->selectionModel()->selectedRows())
        out.push_back(i.row());
    std::sort(out.begin(), out.end());
    return out;
}

int selectedRow(const QTableWidget* grid)
{
    const std::vector<int> rows = selectedRows(grid);
    // Several selected rows count as none, so the commands meant for one row stay off for them.
    return rows.size() == 1 ? rows.front() : -1;
}

void selectRow(QTableWidget* grid, int row, bool add = false)
{
    // Callers may pass row 0 for an empty grid, or -1: neither does anything, and no selection
    // signal comes then.
    if (row < 0 || row >= grid->rowCount())
        return;
    const QItemSelectionModel::SelectionFlags how =
        (add ? QItemSelectionModel::Select : QItemSelectionModel::ClearAndSelect) | QItemSelectionModel::Rows;
    grid->selectionModel()->select(grid->model()->index(row, 0), how);
    // Moves the current cell, where the arrow keys start from, without touching the selection just
    // made.
    if (!add)
        grid->setCurrentCell(row, 0, QItemSelectionModel::NoUpdate);
    grid->scrollToItem(grid->item(row, 0));
}

QString countText(const std::optional<reg::ListCounts>& c, bool active)
{
    // A controller without a stored list has no counts and gets a dash, which keeps it apart from
    // a list with 0 keys.
    if (!c)
        return kNone;
    return QString::number(active ? c->active : c->keys);
}

QString dayText(const QDateTime& utc)
{
    return utc.toLocalTime().toString(QStringLiteral("dd.MM.yyyy"));
}

// The entry on one line: a line that ends its sentence or heads a list is followed by a blank,
// the items of a list by a semicolon.
QString oneLine(const QString& text)
{
    // For example, the three lines "Dodato:", "A" and "B" become "Dodato: A; B": the colon is
    // followed by a blank, the item A by a semicolon.
    QString out;
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString l = line.trimmed();
        if (l.isEmpty())
            continue;
        if (!out.isEmpty())
            out += out.endsWith(QLatin1Char('.')) || out.endsWith(QLatin1Char(':')) ? QStringLiteral(" ")
                                                                                    : QStringLiteral("; ");
        out += l;
    }
    return out;
}

}  // namespace

TfrmRegister::TfrmRegister(ControllerSession& session, Notifier& notifier, reg::ProgramRegister& registry,
                           QWidget* parent)
    : QWidget(parent),
      ui(std::make_unique<Ui::TfrmRegister>()),
      session_(session),
      notifier_(notifier),
      registry_(registry)
{
    ui->setupUi(this);
    setWindowFlag(Qt::Window);
    // Every column as wide as its texts, the last one taking what is left: nothing is cut, and a
    // list too wide for the window scrolls.
    for (QTableWidget* grid : {ui->grdControllers, ui->grdHistory, ui->grdDiff, ui->grdSnapshotRows, ui->grdJournal,
                               ui->grdSearch, ui->grdLostKeys}) {
        grid->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
        grid->horizontalHeader()->setStretchLastSection(true);
        grid->verticalHeader()->setDefaultSectionSize(grid->fontMetrics().height() + 8);
    }
    // As large as its lists were laid out for, but within the screen it opens on (a frame's
    // room left): at 1200 wide on a 1024 screen its first columns and "Zatvori" were off it.
    QSize size(1200, 720);
    // On a screen with 1024 x 768 available the bound is 1008 x 728, so 1200 x 720 becomes 1008 x
    // 720. The minimum size is applied last and wins even where it is larger than the screen's
    // room.
    if (const QScreen* s = screen())
        size = size.boundedTo(s->availableGeometry().size() - QSize(16, 40));
    resize(size.expandedTo(minimumSizeHint()));
    ui->splControllers->setSizes({170, 470});
    ui->splHistory->setSizes({470, 680});
    ui->splJournal->setSizes({760, 400});

    connect(ui->grdControllers, &QTableWidget::itemSelectionChanged, this, &TfrmRegister::grdControllersSelect);
    connect(ui->grdHistory, &QTableWidget::itemSelectionChanged, this, &TfrmRegister::grdHistorySelect);
    connect(ui->grdJournal, &QTableWidget::itemSelectionChanged, this, &TfrmRegister::grdJournalSelect);
    connect(ui->btnLoadSnapshot, &QPushButton::clicked, this, &TfrmRegister::btnLoadSnapshotClick);
    connect(ui->edtRegisterSearch, &QLineEdit::textChanged, this, &TfrmRegister::edtRegisterSearchChange);
    connect(ui->grdSearch, &QTableWidget::itemSelectionChanged, this,
            [this] { ui->btnSearchMarkLost->setEnabled(selectedRow(ui->grdSearch) >= 0 && registry_.available()); });
    connect(ui->grdLostKeys, &QTableWidget::itemSelectionChanged, this,
            [this] { ui->btnClearLost->setEnabled(selectedRow(ui->grdLostKeys) >= 0 && registry_.available()); });
    connect(ui->btnSearchMarkLost, &QPushButton::clicked, this, &TfrmRegister::btnSearchMarkLostClick);
    connect(ui->btnMarkLost, &QPushButton::clicked, this, &TfrmRegister::btnMarkLostClick);
    connect(ui->btnClearLost, &QPushButton::clicked, this, &TfrmRegister::btnClearLostClick);
    connect(ui->btnRegisterClose, &QPushButton::clicked, this, &QWidget::close);
    // A page chosen by its tab takes the keys typed next: the search its text, the others their
    // list's arrows.
    connect(ui->pgcRegister, &QTabWidget::currentChanged, this, [this] {
        QWidget* page = ui->pgcRegister->currentWidget();
        if (page == ui->tshtSearch)
            ui->edtRegisterSearch->setFocus();
        else if (page == ui->tshtLostKeys)
            ui->grdLostKeys->setFocus();
        else
            ui->grdControllers->setFocus();
    });

    // The window's own buttons do not redraw the lists after a write; they count on this signal.
    connect(&registry_, &reg::ProgramRegister::changed, this, &TfrmRegister::refresh);
    connect(&registry_, &reg::ProgramRegister::availabilityChanged, this, &TfrmRegister::refresh);
    connect(&session_, &ControllerSession::factsChanged, this, &TfrmRegister::updateLoadButton);
    connect(&session_, &ControllerSession::connectionEnded, this, &TfrmRegister::updateLoadButton);
    // A connect or a write records its list while the controller is busy.
    connect(&session_, &ControllerSession::busyChanged, this, &TfrmRegister::updateLoadButton);

    // The first drawing also sets the state line and the buttons, so the window needs no separate
    // initial state.
    refresh();
}

TfrmRegister::~TfrmRegister() = default;

void TfrmRegister::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Another program may have written meanwhile (a second copy, another PC's connect).
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        if (reg::Register* r = registry_.store(); r && r->changedElsewhere())
            refresh();
}

void TfrmRegister::keyPressEvent(QKeyEvent* event)
{
    // Escape closes it as it closes the program's dialogs; a search typed is cleared first.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        if (ui->edtRegisterSearch->hasFocus() && !ui->edtRegisterSearch->text().isEmpty())
            ui->edtRegisterSearch->clear();
        else
            close();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---------------------------------------------------------------------------------------------
// Reading

void TfrmRegister::refresh()
{
    // Reads everything anew. The choices in the controllers, the history and the lost keys are
    // carried over by serial number, list id and key ID, not by row, since rows may have moved.
    // The history and the journal are not called here: drawControllers() reaches them through the
    // controller it selects.
    drawState();
    drawControllers();
    drawLostKeys();
    drawSearch();
}

void TfrmRegister::drawState()
{
    const bool available = registry_.available();
    // The reasons come a sentence a line; a path run on into the sentence after it reads as one.
    QString text = available ? QStringLiteral("Registar: ") + QDir::toNativeSeparators(registry_.path())
                             : QStringLiteral("Registar nije dostupan.\n") + registry_.unavailableText();
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    ui->lblRegisterState->setText(text);
    ui->btnMarkLost->setEnabled(available);
}

void TfrmRegister::drawControllers()
{
    // Taken before controllers_ is replaced, as the selected row would otherwise be looked up in
    // the new list.
    const QString keep = selectedSerial();
    const auto read =
        registry_.read<std::vector<reg::ControllerInfo>>([](reg::Register& r) { return r.controllers(); });
    // A read that fails leaves the list empty, so nothing from an earlier read stays on show as if
    // it were current.
    controllers_ = read.value_or(std::vector<reg::ControllerInfo>{});
    std::vector<QStringList> rows;
    for (const reg::ControllerInfo& c : controllers_)
        rows.push_back({c.serial, c.identification, c.model, c.firmware, reg::TimeText(c.firstConnect),
                        reg::TimeText(c.lastConnect), countText(c.latest, false), countText(c.latest, true)});
    // Held while the grid is filled, so that a change of selection on the way does not draw the
    // history from a half-filled grid.
    drawing_ = true;
    fill(ui->grdControllers, rows, {0, 3, 6, 7});
    drawing_ = false;
    if (!keep.isEmpty() && selectController(keep))
        return;
    // The controller connected now is the one the operator most likely asks about; it may have
    // just appeared in a register that was empty.
    if (!session_.connected() || !selectController(session_.facts().SerialNumber.trimmed())) {
        // The last resort is the first row, selected silently and followed by one direct call. The
        // call is needed for an empty grid too: no selection signal comes there, and the history
        // and journal of the former controller must go.
        drawing_ = true;
        selectRow(ui->grdControllers, 0);
        drawing_ = false;
        grdControllersSelect();
    }
}

bool TfrmRegister::selectController(const QString& serial)
{
    for (int i = 0; i < int(controllers_.size()); ++i)
        if (controllers_[std::size_t(i)].serial == serial) {
            selectRow(ui->grdControllers, i);
            // Called directly because the row may be selected already, by number, from before the
            // refill; no signal comes then, though the data behind it is new.
            grdControllersSelect();
            return true;
        }
    return false;
}

QString TfrmRegister::selectedSerial() const
{
    const int row = selectedRow(ui->grdControllers);
    return row >= 0 && row < int(controllers_.size()) ? controllers_[std::size_t(row)].serial : QString();
}

void TfrmRegister::grdControllersSelect()
{
    if (drawing_)
        return;
    const QString serial = selectedSerial();
    const int row = selectedRow(ui->grdControllers);
    // With no controller chosen the pages are disabled and the tab goes back to its plain caption;
    // drawHistory() and drawJournal() then empty their grids.
    ui->pgcController->setEnabled(!serial.isEmpty());
    const QString name =
        row >= 0 ? reg::ControllerText(serial, controllers_[std::size_t(row)].identification) : QString();
    ui->pgcController->setTabText(ui->pgcController->indexOf(ui->tshtHistory),
                                  serial.isEmpty() ? QStringLiteral("&Istorija liste ključeva")
                                                   : QStringLiteral("&Istorija liste ključeva: ") + name);
    drawHistory();
    drawJournal();
}

void TfrmRegister::drawHistory()
{
    // The ids of the chosen lists are collected before history_ is cleared, because
    // chosenSnapshots() looks the rows up in it.
    std::vector<qint64> keep;
    for (const reg::SnapshotInfo& s : chosenSnapshots())
        keep.push_back(s.id);
    const QString serial = selectedSerial();
    history_.clear();
    // The serial is read inside the call only; a failed read gives an empty history, just like a
    // controller without lists.
    if (!serial.isEmpty())
        history_ =
            registry_.read<std::vector<reg::SnapshotInfo>>([&serial](reg::Register& r) { return r.history(serial); })
                .value_or(std::vector<reg::SnapshotInfo>{});
    std::vector<QStringList> rows;
    for (const reg::SnapshotInfo& s : history_)
        rows.push_back({reg::TimeText(s.taken), reg::SourceText(s.source), QString::number(s.counts.keys),
                        QString::number(s.counts.active), reg::TimeText(s.seen)});
    drawing_ = true;
    fill(ui->grdHistory, rows, {1, 2, 3});
    bool any = false;
    for (int i = 0; i < int(history_.size()); ++i)
        if (std::find(keep.begin(), keep.end(), history_[std::size_t(i)].id) != keep.end()) {
            // While nothing has been found, the flag passed as "add" is false, so the first match
            // replaces the old selection and the later ones join it. If no former list is in the
            // new history, the newest, in row 0, is chosen.
            selectRow(ui->grdHistory, i, any);
            any = true;
        }
    if (!any)
        selectRow(ui->grdHistory, 0);
    drawing_ = false;
    // The handler was held back during the refill, so the lists and differences are drawn here,
    // once, after the whole selection is in place.
    drawSnapshot();
}

std::vector<reg::SnapshotInfo> TfrmRegister::chosenSnapshots() const
{
    // Gives the chosen lists oldest first, so front() is the older end of a comparison and back()
    // the newer. Rows beyond history_ are skipped, as the grid may still show rows while history_
    // is already cleared.
    std::vector<reg::SnapshotInfo> out;
    for (const int row : selectedRows(ui->grdHistory))
        if (row < int(history_.size()))
            out.push_back(history_[std::size_t(row)]);
    // The history runs newest first.
    std::reverse(out.begin(), out.end());
    return out;
}

void TfrmRegister::grdHistorySelect()
{
    if (!drawing_)
        drawSnapshot();
}

void TfrmRegister::drawSnapshot()
{
    const std::vector<reg::SnapshotInfo> chosen = chosenSnapshots();
    // Both grids are emptied before any of the early returns below, so none of them leaves another
    // list's rows on show.
    ui->grdDiff->setRowCount(0);
    ui->grdSnapshotRows->setRowCount(0);
    updateLoadButton();
    if (chosen.empty()) {
        // The hint appears only when a controller is chosen and has no lists; with no controller
        // the line is empty.
        ui->lblDiff->setText(history_.empty() && !selectedSerial().isEmpty()
                                 ? QStringLiteral("U registru još nema liste ključeva ovog kontrolera.")
                                 : QString());
        return;
    }
    // One list: against the one before it. Two or more: the oldest against the newest chosen.
    const reg::SnapshotInfo newer = chosen.back();
    std::optional<reg::SnapshotInfo> older;
    if (chosen.size() > 1) {
        older = chosen.front();
    } else {
        const auto at = std::find_if(history_.begin(), history_.end(),
                                     [&newer](const reg::SnapshotInfo& s) { return s.id == newer.id; });
        if (at != history_.end() && at + 1 != history_.end())
            older = *(at + 1);
    }
    auto listName = [](const reg::SnapshotInfo& s) {
        return QStringLiteral("liste od %1 (%2)").arg(reg::TimeText(s.taken), reg::SourceText(s.source));
    };

    const auto rows =
        registry_.read<std::vector<KeyRow>>([&newer](reg::Register& r) { return r.snapshotRows(newer.id); });
    std::vector<QStringList> shown;
    // A failed read ends the loop at once and leaves the grid empty. Rows are numbered from 1, and
    // a key without a group shows 0.
    for (std::size_t i = 0; rows && i < rows->size(); ++i) {
        const KeyRow& k = (*rows)[i];
        shown.push_back({QString::number(i + 1), k.KeyID, k.Owner, QString::number(k.Group.value_or(0)),
                         reg::StatusText(k), reg::TimerText(k)});
    }
    fill(ui->grdSnapshotRows, shown, {0, 1, 3, 4});

    // The oldest list has nothing to be compared with, so its rows are brought to the front
    // instead of the differences.
    if (!older) {
        ui->lblDiff->setText(QStringLiteral("Prva lista ovog kontrolera u registru (%1, %2), ključeva: %3.")
                                 .arg(reg::TimeText(newer.taken), reg::SourceText(newer.source))
                                 .arg(newer.counts.keys));
        ui->pgcSnapshot->setCurrentWidget(ui->tshtSnapshotRows);
        return;
    }
    const auto diff =
        registry_.read<reg::KeyListDiff>([&older, &newer](reg::Register& r) { return r.diff(older->id, newer.id); });
    if (!diff) {
        ui->lblDiff->setText(QStringLiteral("Razliku nije moguće pročitati iz registra."));
        return;
    }
    // Row r of grdDiff shows lines[r]; the marking below relies on that and has to come after
    // fill(), which makes the items.
    const std::vector<reg::DiffLine> lines = reg::DiffLines(*diff);
    QString caption =
        QStringLiteral("Od ") + listName(*older) + QStringLiteral(" do ") + listName(newer) + QStringLiteral(": ");
    caption += diff->isEmpty() ? QStringLiteral("nema razlike.")
                               : QStringLiteral("dodato %1, uklonjeno %2, izmenjeno %3.")
                                     .arg(diff->added.size())
                                     .arg(diff->removed.size())
                                     .arg(diff->changed.size());
    ui->lblDiff->setText(caption);
    std::vector<QStringList> texts;
    for (const reg::DiffLine& l : lines)
        texts.push_back({l.change, l.keyId, l.owner, l.flat, l.status, l.timer});
    fill(ui->grdDiff, texts, {0, 1, 3, 4});
    // A changed field stands out from the ones shown only for the key's sake.
    const std::pair<unsigned, int> fields[] = {
        {reg::OwnerDiffers, 2}, {reg::FlatDiffers, 3}, {reg::StatusDiffers, 4}, {reg::TimerDiffers, 5}};
    for (int r = 0; r < int(lines.size()); ++r)
        for (const auto& [bit, column] : fields)
            if (lines[std::size_t(r)].differences & bit) {
                QTableWidgetItem* item = ui->grdDiff->item(r, column);
                QFont bold = item->font();
                bold.setBold(true);
                item->setFont(bold);
            }
    ui->pgcSnapshot->setCurrentWidget(ui->tshtDiff);
}

void TfrmRegister::drawJournal()
{
    const QString serial = selectedSerial();
    // Emptied first, so that without a chosen controller the grid and the text below it come out
    // empty as well.
    journal_.clear();
    if (!serial.isEmpty())
        journal_ =
            registry_.read<std::vector<reg::JournalEntry>>([&serial](reg::Register& r) { return r.journal(serial); })
                .value_or(std::vector<reg::JournalEntry>{});
    std::vector<QStringList> rows;
    for (const reg::JournalEntry& e : journal_)
        rows.push_back({reg::TimeText(e.when), e.osUser, reg::JournalKindText(e.kind), oneLine(e.change)});
    drawing_ = true;
    fill(ui->grdJournal, rows);
    selectRow(ui->grdJournal, 0);
    drawing_ = false;
    // Called directly, since no signal comes when the journal is empty or row 0 was selected
    // already; it then clears the full text or replaces it with the new entry's.
    grdJournalSelect();
}

void TfrmRegister::grdJournalSelect()
{
    const int row = selectedRow(ui->grdJournal);
    // The grid shows each entry squeezed by oneLine(); here the text is given with its own line
    // breaks.
    if (row < 0 || row >= int(journal_.size())) {
        ui->memJournalEntry->clear();
        return;
    }
    const reg::JournalEntry& e = journal_[std::size_t(row)];
    ui->memJournalEntry->setPlainText(reg::TimeText(e.when) + QStringLiteral("   ") + e.osUser + QStringLiteral("   ") +
                                      reg::JournalKindText(e.kind) + QStringLiteral("\n\n") + e.change);
}

// ---------------------------------------------------------------------------------------------
// Taking a list into the key table

QString TfrmRegister::loadRefusal() const
{
    // Gives the first obstacle found, or an empty text when the list may be loaded, so one
    // function serves as the test and as the button's tooltip. The number of chosen lists is
    // checked first, because the serial comparison below needs exactly one.
    const std::vector<reg::SnapshotInfo> chosen = chosenSnapshots();
    if (chosen.size() != 1)
        return QStringLiteral("Izaberite jednu listu u istoriji.");
    if (!session_.connected())
        return QStringLiteral("Lista se može učitati dok je ovaj kontroler povezan.");
    const QString connected = session_.facts().SerialNumber.trimmed();
    // A list may go only into the key table of the controller it was stored for. The comparison is
    // exact, so the blanks around the connected serial are trimmed off beforehand.
    if (connected != chosen.front().serial)
        return QStringLiteral("Povezan je drugi kontroler (SN %1).").arg(connected);
    if (session_.busy())
        return QStringLiteral("Sačekajte da se završi rad sa kontrolerom.");
    // Optional: as long as no function has been set through setTableHeld(), this obstacle does not
    // apply.
    if (tableHeld_ && tableHeld_())
        return QStringLiteral("Zatvorite prozor otvoren iz glavnog prozora, pa učitajte listu.");
    return {};
}

void TfrmRegister::setTableHeld(std::function<bool()> held)
{
    tableHeld_ = std::move(held);
    // Setting the function may change the answer, so the button follows at once. Later changes in
    // what it returns raise no signal here, which is why the click asks again.
    updateLoadButton();
}

void TfrmRegister::updateLoadButton()
{
    const QString refusal = loadRefusal();
    ui->btnLoadSnapshot->setEnabled(refusal.isEmpty());
    ui->btnLoadSnapshot->setToolTip(
        refusal.isEmpty() ? QStringLiteral("Lista postaje tabela ključeva u glavnom prozoru, kao neupisane izmene")
                          : refusal);
}

void TfrmRegister::btnLoadSnapshotClick()
{
    // The button may be out of date, for instance when a window holding the table was opened after
    // its last update. The refusal is then shown by disabling the button with its reason.
    if (!loadRefusal().isEmpty()) {
        updateLoadButton();
        return;
    }
    // A copy, not a reference: the question below lets events run, and a refresh may replace
    // history_ meanwhile. The rows are read before the question for the same reason, so what is
    // loaded is the list that was clicked.
    const reg::SnapshotInfo chosen = chosenSnapshots().front();
    const auto rows =
        registry_.read<std::vector<KeyRow>>([&chosen](reg::Register& r) { return r.snapshotRows(chosen.id); });
    if (!rows)
        return;
    KeyTable& table = session_.keyTable();
    // Asked only when there are unwritten changes to lose; an unmodified table is replaced without
    // a question.
    if (table.modified() &&
        !notifier_.confirm(QStringLiteral("Lista ključeva u glavnom prozoru sadrži izmene koje nisu upisane u uređaj.\n"
                                          "Da li želite da je zamenite listom iz registra?")))
        return;
    // The question let events run: the connection may have changed meanwhile.
    if (!loadRefusal().isEmpty()) {
        updateLoadButton();
        return;
    }
    table.setRows(*rows);
    table.first();
    // The main window is told by signal with a finished sentence; the count is of the rows
    // actually loaded.
    emit listLoaded(QStringLiteral("Lista od %1 (%2, ključeva: %3) učitana je u tabelu kao neupisane izmene. "
                                   "Pregledajte je i upišite u uređaj.")
                        .arg(reg::TimeText(chosen.taken), reg::SourceText(chosen.source))
                        .arg(rows->size()));
}

// ---------------------------------------------------------------------------------------------
// Search

void TfrmRegister::edtRegisterSearchChange(const QString&)
{
    drawSearch();
}

void TfrmRegister::drawSearch()
{
    const QString typed = ui->edtRegisterSearch->text();
    // The former hits and their count go first, so an emptied search box leaves neither behind.
    // Blanks alone count as empty, yet the text is passed to the search as typed.
    hits_.clear();
    ui->lblSearchCount->clear();
    if (typed.trimmed().isEmpty()) {
        ui->grdSearch->setRowCount(0);
        return;
    }
    const auto found = registry_.read<reg::SearchResult>([&typed](reg::Register& r) { return r.search(typed); });
    // A failed read and a search without hits both leave the grid empty; found tells them apart in
    // the count line below.
    if (found)
        hits_ = found->hits;
    std::vector<QStringList> rows;
    // The position is counted from zero in the register and shown from one: position 0 is key 1 of
    // its list.
    for (const reg::SearchHit& h : hits_)
        rows.push_back({h.identification.isEmpty() ? kNone : h.identification, h.serial,
                        QString::number(h.position + 1), h.row.KeyID, h.row.Owner,
                        QString::number(h.row.Group.value_or(0)), reg::StatusText(h.row), reg::TimeText(h.listSeen)});
    fill(ui->grdSearch, rows, {1, 2, 3, 5, 6});
    if (!found)
        ui->lblSearchCount->setText(QStringLiteral("Pretraga nije uspela."));
    else if (found->more)
        ui->lblSearchCount->setText(QStringLiteral("Prikazano prvih %1; suzite pretragu.").arg(hits_.size()));
    else
        ui->lblSearchCount->setText(QStringLiteral("Pronađeno: %1").arg(hits_.size()));
    // The rows are new, so the button goes off with every redraw and comes on again when the
    // selection changes.
    ui->btnSearchMarkLost->setEnabled(false);
}

// ---------------------------------------------------------------------------------------------
// Lost keys

void TfrmRegister::drawLostKeys()
{
    // The chosen key's ID is read through the old lost_, so this has to happen before the next
    // statement replaces it.
    const QString keep = [this] {
        const int row = selectedRow(ui->grdLostKeys);
        return row >= 0 && row < int(lost_.size()) ? lost_[std::size_t(row)].keyId : QString();
    }();
    lost_ = registry_.read<std::vector<reg::LostMark>>([](reg::Register& r) { return r.lostKeys(); })
                .value_or(std::vector<reg::LostMark>{});
    const auto held =
        registry_.read<std::vector<reg::LostKeyHolder>>([](reg::Register& r) { return r.lostKeysHeldActive(); })
            .value_or(std::vector<reg::LostKeyHolder>{});
    std::vector<QStringList> rows;
    for (const reg::LostMark& m : lost_) {
        // Several controllers may hold the same key, each as a holder of its own, so they are
        // gathered by key ID. Two holders give both names joined by a comma, none gives "nigde".
        QStringList where;
        for (const reg::LostKeyHolder& h : held)
            if (h.mark.keyId == m.keyId)
                where << reg::ControllerText(h.serial, h.identification);
        rows.push_back({m.keyId, dayText(m.marked), m.markedBy, m.note,
                        where.isEmpty() ? QStringLiteral("nigde") : where.join(QStringLiteral(", "))});
    }
    fill(ui->grdLostKeys, rows, {0, 1});
    ui->pgcRegister->setTabText(ui->pgcRegister->indexOf(ui->tshtLostKeys),
                                lost_.empty() ? QStringLiteral("Iz&gubljeni ključevi")
                                              : QStringLiteral("Iz&gubljeni ključevi (%1)").arg(lost_.size()));
    for (int i = 0; i < int(lost_.size()); ++i)
        if (lost_[std::size_t(i)].keyId == keep)
            selectRow(ui->grdLostKeys, i);
    // Set directly, because a refill that leaves the same row selected raises no signal, while
    // availability may have changed.
    ui->btnClearLost->setEnabled(selectedRow(ui->grdLostKeys) >= 0 && registry_.available());
}

void TfrmRegister::openLostKeyDialog(const QString& keyId, const QString& owner)
{
    // Without a register the mark could not be stored, so the dialog is not opened at all.
    if (!registry_.available())
        return;
    auto* dlg = new TfrmLostKey(registry_, notifier_, keyId, owner, this);
    // open() returns at once, so the dialog outlives this function and deletes itself when closed;
    // its result comes through the signal marked.
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->setWindowModality(Qt::WindowModal);
    connect(dlg, &TfrmLostKey::marked, this, [this](const QString& id) {
        ui->pgcRegister->setCurrentWidget(ui->tshtLostKeys);
        // The row is found only if lost_ already holds the new mark, which means the list must
        // have been redrawn before the dialog emits marked. If it is not there, the page still
        // opens and the selection stays as it was.
        for (int i = 0; i < int(lost_.size()); ++i)
            if (lost_[std::size_t(i)].keyId == id)
                selectRow(ui->grdLostKeys, i);
        emit keyMarkedLost(id);
    });
    dlg->open();
}

void TfrmRegister::btnSearchMarkLostClick()
{
    const int row = selectedRow(ui->grdSearch);
    if (row < 0 || row >= int(hits_.size()))
        return;
    // The key ID comes with its owner from the list where it was found, and the dialog does not
    // let a given ID be edited.
    openLostKeyDialog(hits_[std::size_t(row)].row.KeyID, hits_[std::size_t(row)].row.Owner);
}

void TfrmRegister::btnMarkLostClick()
{
    // An empty ID makes the dialog ask for it, so a key found in no list can be marked too.
    openLostKeyDialog({}, {});
}

void TfrmRegister::btnClearLostClick()
{
    const int row = selectedRow(ui->grdLostKeys);
    if (row < 0 || row >= int(lost_.size()))
        return;
    // Copied before the question, during which the list may be redrawn and the row come to stand
    // for another key.
    const QString id = lost_[std::size_t(row)].keyId;
    if (!notifier_.confirm(QStringLiteral("Da li želite da poništite oznaku izgubljenog ključa %1?").arg(id)))
        return;
    // When the write does not succeed the selection and the focus stay where they are.
    if (!registry_.record([&id](reg::Register& r, const QDateTime& now) { return r.clearLost(id, now); }))
        return;
    // The button goes off with the row; the focus stays in the list, on the key that took its place,
    // not on "Zatvori" where the next Enter would close the window.
    selectRow(ui->grdLostKeys, std::min(row, ui->grdLostKeys->rowCount() - 1));
    ui->grdLostKeys->setFocus();
}
