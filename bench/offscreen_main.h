#pragma once

// The entry point of a benchmark that needs widgets: Google Benchmark run
// inside a QApplication on the offscreen platform.

#include <QApplication>
#include <QByteArray>

#include <benchmark/benchmark.h>

// Runs the registered benchmarks; `before_exit` runs while the application
// still exists (to drop windows the benchmarks kept).
template <typename BeforeExit>
int run_offscreen_benchmarks(int argc, char **argv, BeforeExit &&before_exit)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    before_exit();
    return 0;
}

inline int run_offscreen_benchmarks(int argc, char **argv)
{
    return run_offscreen_benchmarks(argc, argv, [] {});
}
