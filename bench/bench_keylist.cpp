// Key-list files of 100 000 rows: writing, and loading plus importing into a key table that already
// holds keys and is sorted by owner, as after a title click. The load and import together must
// stay well within 2 s. Then one edit of a connected table, which compares the whole list with
// the controller's: far below a frame for the 1024 rows a controller takes.

#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QTableView>
#include <QTemporaryDir>

#include "BenchProgram.h"

#include "keys/KeyImport.h"
#include "keys/KeyListFile.h"
#include "keys/KeyTable.h"

namespace {

constexpr int kFileRows = 100'000;
// The existing IDs are i * 10, so kTableRows * 10 must stay within kFileRows. Beyond that some
// existing keys would not be in the file, and the duplicate count checked after each pass would no
// longer match.
constexpr int kTableRows = 500;

std::vector<KeyRow> makeRows(int n, int offset)
{
    static const char* const names[] = {"Petrović Đorđe", "Šećerović Žaklina", "Čolić Ćamil",
                                        "Anđelić Ana",    "Zorić Zoran",       "Marković <M&M>"};
    std::vector<KeyRow> rows;
    rows.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        const int k = offset + i;
        rows.push_back({QStringLiteral("01-%1-01").arg(k, 12, 16, QLatin1Char('0')).toUpper(),
                        QString::fromUtf8(names[k % 6]) + QStringLiteral(" %1").arg(k % 977), k % 251,
                        (k % 3) ? kStatusActive : QString(), (k % 5) ? std::optional<qint32>(k % 100) : std::nullopt});
    }
    return rows;
}

// Every tenth file row is already in the key table.
std::vector<KeyRow> existingRows()
{
    // The other fields come from k = 200 000 on, outside the file's 0 to 99 999. Only the IDs are
    // then replaced by file IDs 0, 10, 20 and so on up to 4990, so a duplicate shares its ID with
    // a file row but not its name.
    std::vector<KeyRow> rows = makeRows(kTableRows, kFileRows * 2);
    for (int i = 0; i < kTableRows; ++i)
        rows[size_t(i)].KeyID = QStringLiteral("01-%1-01").arg(i * 10, 12, 16, QLatin1Char('0')).toUpper();
    return rows;
}

void BM_WriteKeyList(benchmark::State& state)
{
    // Built before the loop, so only the saving is timed; each pass saves to the same path again.
    const std::vector<KeyRow> rows = makeRows(kFileRows, 0);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("lista.zbk"));
    for (auto _ : state)
        benchmark::DoNotOptimize(keylist::SaveKeyListFile(path, rows));
    state.SetItemsProcessed(state.iterations() * kFileRows);
}
BENCHMARK(BM_WriteKeyList)->Unit(benchmark::kMillisecond);

// Load from disk into the import table, then import all; with or without grids on both tables.
void BM_LoadAndImportAll(benchmark::State& state)
{
    const bool withGrids = state.range(0) != 0;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("lista.zbk"));
    if (!keylist::SaveKeyListFile(path, makeRows(kFileRows, 0))) {
        state.SkipWithError("cannot write the file");
        return;
    }
    const std::vector<KeyRow> existing = existingRows();
    for (auto _ : state) {
        state.PauseTiming();
        KeyTable keys;
        KeyTable imports;
        keys.setRows(existing);
        keys.holdCurrentRows();  // connected: the import is compared with the controller's list
        keys.setSortFields(KeyTable::SortFieldsForColumn(1));
        std::unique_ptr<QTableView> keyGrid, importGrid;
        if (withGrids) {
            keyGrid = std::make_unique<QTableView>();
            importGrid = std::make_unique<QTableView>();
            keyGrid->setModel(&keys);
            importGrid->setModel(&imports);
            keyGrid->show();
            importGrid->show();
            QApplication::processEvents();
        }
        state.ResumeTiming();

        keylist::ReadResult loaded = keylist::LoadKeyListFile(path);
        imports.setRows(std::move(loaded.rows));
        const ImportCounts c = ImportKeys(keys, imports, false);
        if (withGrids)
            QApplication::processEvents();

        state.PauseTiming();
        if (c.imported + c.duplicates != kFileRows || c.duplicates != kTableRows)
            state.SkipWithError("unexpected counts");
        keyGrid.reset();
        importGrid.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kFileRows);
}
BENCHMARK(BM_LoadAndImportAll)->Arg(0)->Arg(1)->ArgNames({"grids"})->Unit(benchmark::kMillisecond);

// One change of status in a table sorted by owner, held as the controller's list or not.
void BM_EditHeldTable(benchmark::State& state)
{
    const int n = int(state.range(0));
    KeyTable keys;
    keys.setRows(makeRows(n, 0));
    if (state.range(1))
        keys.holdCurrentRows();
    keys.setSortFields(KeyTable::SortFieldsForColumn(1));
    int i = 0;
    for (auto _ : state) {
        const int at = (i++ * 7919) % n;
        KeyRow row = keys.row(at);
        row.Status = row.Status == kStatusActive ? QString() : kStatusActive;
        keys.update(at, row);
        benchmark::DoNotOptimize(keys.changeCount());
    }
}
BENCHMARK(BM_EditHeldTable)
    ->ArgsProduct({{KeyTable::kControllerSlots, kFileRows}, {0, 1}})
    ->ArgNames({"rows", "held"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    return RunBenchmarks(argc, argv);
}
