// What a mark or a setting costs the calling (main) thread in the user defaults: a set()
// that leaves the write to the background writer, and a flush() that writes the whole file.
// Run by hand: build/bench/user_defaults_bench
#include "platform/UserDefaults.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

// A store of realistic size: settings plus the last-marked records of many folders.
void fill(UserDefaults& d)
{
    for (int i = 0; i < 200; ++i)
        d.set(QString("lastTagged:/Volumes/CARD/Shoot %1").arg(i), QString("DSC_%1.ARW").arg(i));
    for (int i = 0; i < 40; ++i)
        d.set(QString("setting%1").arg(i), i);
    d.flush();
}

void setOnCallingThread(benchmark::State& state)
{
    QTemporaryDir dir;
    UserDefaults d(dir.filePath("UserDefaults.json"));
    fill(d);
    int n = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(d.set(QStringLiteral("lastTagged:/Volumes/CARD/Shoot 7"), QString("DSC_%1.ARW").arg(n++)));
}
BENCHMARK(setOnCallingThread);

// What every set() cost before writes were moved off the caller: a whole-file atomic write.
void setAndWriteWholeFile(benchmark::State& state)
{
    QTemporaryDir dir;
    UserDefaults d(dir.filePath("UserDefaults.json"), 3'600'000);
    fill(d);
    int n = 0;
    for (auto _ : state) {
        d.set(QStringLiteral("lastTagged:/Volumes/CARD/Shoot 7"), QString("DSC_%1.ARW").arg(n++));
        benchmark::DoNotOptimize(d.flush());
    }
}
BENCHMARK(setAndWriteWholeFile);

} // namespace

BENCHMARK_MAIN();
