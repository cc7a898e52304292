// What choosing the webview's rendering mode costs at start-up: the probe as it runs here (no render
// node: a look into /dev/dri and the environment), and the GL renderer query that a machine with a
// render node adds (it loads the GL driver; here that is Mesa's llvmpipe, the worst case, since a GPU
// driver needs no LLVM). The decision itself is a handful of comparisons.

#include "shell/rendering_mode.hpp"

#include <benchmark/benchmark.h>

namespace {

void ProbeAsStartedHere(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(shell::choose_rendering(shell::probe_rendering()));
    state.SetLabel(shell::choose_rendering(shell::probe_rendering()).reason);
}
BENCHMARK(ProbeAsStartedHere)->Unit(benchmark::kMicrosecond);

// One query per process is what start-up pays; later queries find the driver's files in the page cache.
void GlRendererQuery(benchmark::State& state)
{
    std::optional<std::string> renderer;
    for (auto _ : state) renderer = shell::probe_gl_renderer();
    state.SetLabel(renderer.value_or("no GL context"));
}
BENCHMARK(GlRendererQuery)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
