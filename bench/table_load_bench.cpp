#include "templates/SortTable.h"
#include "templates/TemplateTable.h"
#include "templates/ui/TSortGrid.h"

#include <QApplication>
#include <QFont>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>

namespace {

// A configuration file of the given number of templates, with texts of varying length like real ones: some
// cells repeat (recipients, markers), most differ.
std::string generatedTable(int templates) {
    std::string out = "\tBeschreibung\tEmpf\xE4nger\tBetreff\tText\tParameter\r\n";
    for (int i = 1; i <= templates; ++i) {
        const std::string n = std::to_string(i);
        out += i % 7 == 0 ? "#" : "";
        out += "\tVorlage " + n + ": Rechnung an Kunde " + std::string(static_cast<std::size_t>(i % 13), 'x');
        out += "\tkunde" + std::to_string(i % 250) + "@example.com;buchhaltung@example.com";
        out += "\tRechnung %1 f\xFCr Auftrag " + n;
        out += "\tSehr geehrte Damen und Herren, anbei erhalten Sie die Rechnung %1 zu Auftrag " + n + ". " +
               std::string(static_cast<std::size_t>(i % 40), 'a') +
               " Mit freundlichen Gr\xFC\xDF"
               "en";
        out += "\tvorlage" + n + "\r\n";
    }
    return out;
}

// One generated file per size, shared by all benchmarks of the run.
const std::string& tableFile(int templates) {
    static QTemporaryDir dir;
    static std::map<int, std::string> files;
    auto& path = files[templates];
    if (path.empty()) {
        path = dir.filePath(QStringLiteral("Korvalo%1.cfg").arg(templates)).toStdString();
        const std::string bytes = generatedTable(templates);
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    return path;
}

std::unique_ptr<TSortGrid> makeGrid(TemplateTable& table) {
    auto grid = std::make_unique<TSortGrid>();
    grid->setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
    grid->setTable(&table);
    return grid;
}

void BM_LoadTable(benchmark::State& state) {
    const std::string& file = tableFile(static_cast<int>(state.range(0)));
    TemplateTable table;
    for (auto _ : state) {
        table.LoadTable(file, '\t');
        benchmark::DoNotOptimize(table.RowCount());
    }
}
BENCHMARK(BM_LoadTable)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

// Saving the whole table, synced to disk as the program does it.
void BM_SaveTable(benchmark::State& state) {
    TemplateTable table;
    table.LoadTable(tableFile(static_cast<int>(state.range(0))), '\t');
    QTemporaryDir dir;
    const std::string target = dir.filePath(QStringLiteral("Korvalo.cfg")).toStdString();
    for (auto _ : state) {
        table.SaveTable(target, '\t');
    }
}
BENCHMARK(BM_SaveTable)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// A click on a header cell: every data row by one column, the grid showing the table. The direction alternates,
// so every round moves the rows.
void BM_SortTable(benchmark::State& state) {
    TemplateTable table;
    table.LoadTable(tableFile(static_cast<int>(state.range(0))), '\t');
    const auto grid = makeGrid(table);
    TSortOptions options;
    int current = 1;
    for (auto _ : state) {
        options.SortDirection = options.SortDirection == TSortDirection::Ascending ? TSortDirection::Descending
                                                                                  : TSortDirection::Ascending;
        current = SortTableByColumn(table, 1, options, current);
        benchmark::DoNotOptimize(current);
    }
}
BENCHMARK(BM_SortTable)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The start-up's column widths: every column over every row, nothing measured before.
void BM_AllColumnWidthsFirstTime(benchmark::State& state) {
    TemplateTable table;
    table.LoadTable(tableFile(static_cast<int>(state.range(0))), '\t');
    for (auto _ : state) {
        state.PauseTiming();
        auto grid = makeGrid(table);
        state.ResumeTiming();
        for (int col = 0; col < table.ColCount(); ++col) {
            grid->setColWidth(col, grid->ColumnTextWidth(col) + 10);
        }
        state.PauseTiming();
        grid.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AllColumnWidthsFirstTime)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

// What each keystroke in the editor costs: the edited column measured again.
void BM_EditedColumnWidth(benchmark::State& state) {
    TemplateTable table;
    table.LoadTable(tableFile(static_cast<int>(state.range(0))), '\t');
    auto grid = makeGrid(table);
    grid->ColumnTextWidth(4);
    int keystroke = 0;
    for (auto _ : state) {
        table.setCell(4, 1, "Text " + std::to_string(++keystroke));
        benchmark::DoNotOptimize(grid->ColumnTextWidth(4));
    }
}
BENCHMARK(BM_EditedColumnWidth)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

// Load, view and widths together, as the start-up does them.
void BM_StartUp(benchmark::State& state) {
    const std::string& file = tableFile(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        TemplateTable table;
        auto grid = makeGrid(table);
        table.LoadTable(file, '\t');
        for (int col = 0; col < table.ColCount(); ++col) {
            grid->setColWidth(col, grid->ColumnTextWidth(col) + 10);
        }
        grid->setColWidth(0, 18);
    }
}
BENCHMARK(BM_StartUp)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
