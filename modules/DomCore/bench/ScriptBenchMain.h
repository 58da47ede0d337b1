// The main of the benchmarks that run the DOM script: engine flags for profiling (for example
// TOVARIN_BENCH_V8_FLAGS=--perf-basic-prof) must be set before the engine starts.
#pragma once

#include <benchmark/benchmark.h>
#include <v8.h>

#include <cstdlib>

int main(int argc, char** argv) {
    if (const char* flags = std::getenv("TOVARIN_BENCH_V8_FLAGS")) v8::V8::SetFlagsFromString(flags);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
