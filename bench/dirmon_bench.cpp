#include "platform/DirMon.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

// A tree of the given number of directories, ten levels deep at most, each with a few files, like a data
// directory that other programs fill.
const std::string& generatedTree(int directories) {
    static QTemporaryDir root;
    static std::map<int, std::string> trees;
    std::string& top = trees[directories];
    if (top.empty()) {
        top = root.filePath(QString::number(directories)).toStdString();
        ::mkdir(top.c_str(), 0755);
        std::vector<std::string> made{top};
        for (int i = 1; i < directories; ++i) {
            const std::string& parent = made[static_cast<std::size_t>((i - 1) / 4)];
            made.push_back(parent + "/d" + std::to_string(i));
            ::mkdir(made.back().c_str(), 0755);
            for (int f = 0; f < 8; ++f) {
                std::ofstream(made.back() + "/f" + std::to_string(f)) << "x";
            }
        }
    }
    return top;
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Start on a tree until every directory is watched, then stop: the cost of watching it.
void watchUntilComplete(benchmark::State& state, const std::string& directory, int expected) {
    double cpu = 0;
    int watched = 0;
    for (auto _ : state) {
        const double before = cpuSeconds();
        TDirMon monitor;
        monitor.setDirectory(directory);
        monitor.Start();
        int last = 0;
        // The walk is done when the count reaches what is expected, or else stops growing.
        for (int still = 0; still < 100 && last != expected;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const int now = monitor.watchCount();
            still = now == last ? still + 1 : 0;
            last = now;
        }
        watched = last;
        monitor.Stop();
        cpu += cpuSeconds() - before;
    }
    state.counters["watches"] = watched;
    state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}

void BM_WatchTree(benchmark::State& state) {
    const int directories = static_cast<int>(state.range(0));
    watchUntilComplete(state, generatedTree(directories), directories);
}
BENCHMARK(BM_WatchTree)->Arg(100)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

// KORVALO_BENCH_TREE=/ measures a real tree, such as the whole file system.
void BM_WatchGivenTree(benchmark::State& state) {
    const char* tree = std::getenv("KORVALO_BENCH_TREE");
    if (tree == nullptr) {
        state.SkipWithError("KORVALO_BENCH_TREE not set");
        return;
    }
    watchUntilComplete(state, tree, -1);
}
BENCHMARK(BM_WatchGivenTree)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Directories moved out of the watched tree one after another, as a program that files finished work elsewhere
// does: the CPU from the first move until the monitor has let go of every one of them, per move.
void BM_MoveOutOfTree(benchmark::State& state) {
    const int directories = static_cast<int>(state.range(0));
    static QTemporaryDir root;
    double cpu = 0;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string top = root.filePath(QStringLiteral("moves%1-%2").arg(directories).arg(round)).toStdString();
        const std::string away = top + "-away";
        ::mkdir(top.c_str(), 0755);
        ::mkdir(away.c_str(), 0755);
        for (int i = 0; i < directories; ++i) {
            ::mkdir((top + "/d" + std::to_string(i)).c_str(), 0755);
        }
        TDirMon monitor;
        monitor.setDirectory(top);
        monitor.Start();
        for (int still = 0; still < 2000 && monitor.watchCount() != directories + 1; ++still) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        state.ResumeTiming();
        const double before = cpuSeconds();
        for (int i = 0; i < directories; ++i) {
            const std::string name = "/d" + std::to_string(i);
            ::rename((top + name).c_str(), (away + name).c_str());
        }
        for (int still = 0; still < 20000 && monitor.watchCount() != 1; ++still) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        cpu += cpuSeconds() - before;
        state.counters["left"] = monitor.watchCount() - 1;
        state.PauseTiming();
        monitor.Stop();
        ++round;
        state.ResumeTiming();
    }
    state.counters["cpu_ms"] = benchmark::Counter(cpu * 1000, benchmark::Counter::kAvgIterations);
    state.counters["cpu_us_per_move"] = benchmark::Counter(cpu * 1e6 / directories, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_MoveOutOfTree)
    ->Arg(500)
    ->Arg(2000)
    ->Arg(8000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
