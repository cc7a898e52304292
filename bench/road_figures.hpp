#pragma once
// Figures measured on both roads of the page's channels in one run, and their ratios: the socket of the
// program's web-process extension against the stream of the URI scheme (the baseline).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace bench {

enum Road { stream_road = 0, socket_road = 1 };
inline const char* const road_names[] = {"stream", "socket"};

// figure name → road → value
inline std::map<std::string, std::map<int, double>> figures;

// Reports a figure as the benchmark's counter and keeps it for the ratios.
inline void record(benchmark::State& state, int road, const std::string& name, double value)
{
    state.counters[name] = value;
    figures[name][road] = value;
}

// Every figure of the socket as a ratio to the stream's.
inline void print_ratios()
{
    std::printf("\nsocket / stream, same run (a ratio below 1 is better, except for MB_per_s):\n");
    for (const auto& [name, roads] : figures) {
        if (!roads.contains(stream_road) || !roads.contains(socket_road) || roads.at(stream_road) == 0) continue;
        std::printf("  %-28s stream %9.3f  socket %9.3f  ratio %6.3f\n", name.c_str(), roads.at(stream_road),
                    roads.at(socket_road), roads.at(socket_road) / roads.at(stream_road));
    }
}

// A benchmark program's main: runs the benchmarks asked for, then prints the ratios.
inline void run_and_print_ratios(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_ratios();
}

}  // namespace bench
