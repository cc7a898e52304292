// What the home view costs while it waits for a phone: the CPU time of the program and of its web
// process over a quiet stretch, with no phone listed, so the help card's pulsing "Looking for
// devices…" dot is on screen, on Xvfb (no GPU) in the rendering mode the program chooses. Each
// benchmark alternates its variants in one run against a baseline of the same page with no animation
// (the poll every 2 s and nothing else), and reports percent of one core and the ratio of each
// variant's total to the baseline's.

#include "desktop.hpp"
#include "fake_phone.hpp"
#include "support/processes.hpp"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr auto stretch = 10s;
constexpr int rounds = 3;

// CPU seconds of one process; 0 when it is gone.
double cpu_seconds(pid_t pid)
{
    auto stat = test_support::process_stat(pid);
    return stat ? stat->cpu_seconds : 0.0;
}

// The program's web process: its child named WebKitWebProcess.
pid_t web_process_of(pid_t program)
{
    auto found = test_support::children_named(program, "WebKitWebProces");
    return found.empty() ? -1 : found.front();
}

struct Share {
    double program = 0;
    double web = 0;
    double total() const { return program + web; }
};

Share measure(pid_t program, pid_t web)
{
    const double program_before = cpu_seconds(program), web_before = cpu_seconds(web);
    auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(stretch);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {100 * (cpu_seconds(program) - program_before) / seconds, 100 * (cpu_seconds(web) - web_before) / seconds};
}

void report(benchmark::State& state, const std::string& name, const Share& share, const Share& baseline)
{
    state.counters[name + "_program_pct"] = share.program;
    state.counters[name + "_web_pct"] = share.web;
    if (&share != &baseline) state.counters[name + "_vs_still"] = share.total() / baseline.total();
}

// The program as it ships, started afresh for each stretch, measured from 25 s after start (measured
// here: the first 15 s still carry start-up work, several times the idle cost): as it is
// (the pulse on screen); with the desktop's animations off (GTK's gtk-enable-animations, which WebKitGTK
// reports to the page as prefers-reduced-motion, so the style sheet stops the pulse); with one phone
// listed (the pulse hidden, animations on); and with the pulse composited as WebKit does by default
// (through Mesa's software GL here), which is what the program did before it chose its mode itself.
void IdleShippedProgramCpu(benchmark::State& state)
{
    e2e::FakePhone phone;
    e2e::Desktop desktop;
    const auto still_config = desktop.home() / "still-config";
    std::filesystem::create_directories(still_config / "gtk-3.0");
    std::ofstream(still_config / "gtk-3.0" / "settings.ini") << "[Settings]\ngtk-enable-animations=0\n";
    enum Variant { pulse, reduced_motion, one_phone, pulse_composited };
    Share sums[4];
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            for (Variant variant : {pulse, reduced_motion, one_phone, pulse_composited}) {
                phone.set_scenario(e2e::devices_scenario(
                    variant == one_phone ? std::vector<std::string>{"R5CT1 device usb:1-4 product:p model:Pixel_7 device:d transport_id:7"}
                                         : std::vector<std::string>{}));
                auto env = phone.environment();
                if (variant == reduced_motion) env["XDG_CONFIG_HOME"] = still_config.string();
                // The user's variable, which the program leaves to WebKit: its default policy.
                if (variant == pulse_composited) env["WEBKIT_FORCE_COMPOSITING_MODE"] = "1";
                e2e::App app(desktop, env, e2e::program_path());
                std::this_thread::sleep_for(25s);
                pid_t web = web_process_of(app.pid());
                if (web < 0) {
                    state.SkipWithError("no web process found");
                    return;
                }
                Share share = measure(app.pid(), web);
                sums[variant].program += share.program / rounds;
                sums[variant].web += share.web / rounds;
            }
        }
    }
    report(state, "still", sums[reduced_motion], sums[reduced_motion]);
    report(state, "pulse", sums[pulse], sums[reduced_motion]);
    report(state, "one_phone", sums[one_phone], sums[reduced_motion]);
    report(state, "pulse_composited", sums[pulse_composited], sums[reduced_motion]);
}

// The program in the test host, whose driver can change the page (its main-loop watch, a 2 ms timer,
// is off): the dots made still (a plain dot: nothing to step), the pulse as it ships, other ways of
// drawing the same ring, and two timers that repaint nothing (what a wake-up costs without a repaint).
// Every variant but the shipped one renames the dots `bench-dot`, out of the shipped timer's reach, and
// draws their ring itself.
const char* const variant_names[] = {"still", "shipped", "timer_8_steps", "timer_4_steps", "timer_3_steps", "timer_2_steps", "css_steps_8",
                                     "css_steps_4", "css_smooth", "svg_smil_inline", "svg_smil_image", "timer_no_repaint", "timer_empty"};
const char* const variants[] = {
    // still
    "for (const dot of document.querySelectorAll('.pulse')) dot.className = 'bench-dot';"
    "style.textContent = base + '.bench-dot::after { display: none; }';",
    // shipped: the ring in two steps of 800 ms
    "style.textContent = '';",
    // timer_8_steps, timer_4_steps, timer_3_steps, timer_2_steps: the same timer in n steps of the 1.6 s
    // cycle, the ring from 1 to 3.2 times the dot
    "stepRing(8);",
    "stepRing(4);",
    "stepRing(3);",
    "stepRing(2);",
    // css_steps_8
    "for (const dot of document.querySelectorAll('.pulse')) dot.className = 'bench-dot';"
    "style.textContent = base + '@keyframes bench-ring { from { transform: scale(1); opacity: .7; } to { transform: scale(3.2); opacity: 0; } }"
    " .bench-dot::after { animation: bench-ring 1.6s steps(8) infinite; }';",
    // css_steps_4
    "for (const dot of document.querySelectorAll('.pulse')) dot.className = 'bench-dot';"
    "style.textContent = base + '@keyframes bench-ring { from { transform: scale(1); opacity: .7; } to { transform: scale(3.2); opacity: 0; } }"
    " .bench-dot::after { animation: bench-ring 1.6s steps(4) infinite; }';",
    // css_smooth: the ring animated smoothly by CSS, as it was before
    "for (const dot of document.querySelectorAll('.pulse')) dot.className = 'bench-dot';"
    "style.textContent = base + '@keyframes bench-ring { from { transform: scale(1); opacity: .7; } to { transform: scale(3.2); opacity: 0; } }"
    " .bench-dot::after { animation: bench-ring 1.6s ease-out infinite; }';",
    // svg_smil_inline: an SVG in the page whose ring steps by SMIL (discrete values)
    "for (const dot of document.querySelectorAll('.pulse')) { dot.className = 'bench-dot';"
    " dot.insertAdjacentHTML('afterbegin', svg); }"
    "style.textContent = base + '.bench-dot { background: none; } .bench-dot::after { display: none; }"
    " .bench-svg { position: absolute; left: -9px; top: -9px; width: 26px; height: 26px; }';",
    // svg_smil_image: the same SVG as the ring's image
    "for (const dot of document.querySelectorAll('.pulse')) dot.className = 'bench-dot';"
    "style.textContent = base + '.bench-dot { background: none; } .bench-dot::after { inset: -9px; border: none; border-radius: 0;"
    " background: url(\"data:image/svg+xml,' + encodeURIComponent(svg) + '\"); }';",
    // timer_no_repaint: the shipped dots still, and a 200 ms timer that sets a property nothing reads
    "for (const dot of document.querySelectorAll('.pulse')) dot.className = 'bench-dot';"
    "style.textContent = base + '.bench-dot::after { display: none; }';"
    "let s = 0; window.benchTimer = setInterval(() => { s = (s + 1) % 8;"
    " for (const dot of document.querySelectorAll('.bench-dot')) dot.style.setProperty('--s', String(s)); }, 200);",
    // timer_empty: the dots still, and a 200 ms timer that does nothing
    "for (const dot of document.querySelectorAll('.pulse')) dot.className = 'bench-dot';"
    "style.textContent = base + '.bench-dot::after { display: none; }';"
    "window.benchTimer = setInterval(() => {}, 200);",
};
static_assert(std::size(variants) == std::size(variant_names));

// Puts the page back to the shipped dots and defines `style` (the benchmark's style sheet), `base` (the
// shipped dot and ring under the class bench-dot) and `svg` (the dot and a ring stepped by SMIL).
const char* const reset = R"(
    let style = document.getElementById('bench-style');
    if (!style) { style = document.createElement('style'); style.id = 'bench-style'; document.head.append(style); }
    clearInterval(window.benchTimer);
    for (const svg of document.querySelectorAll('.bench-svg')) svg.remove();
    for (const dot of document.querySelectorAll('.bench-dot')) { dot.className = 'pulse'; dot.style.removeProperty('--s'); }
    const base = '.bench-dot { position: relative; flex: none; width: 8px; height: 8px; border-radius: 50%; background: #6447f0; }'
      + ' .bench-dot::after { content: ""; position: absolute; inset: 0; border-radius: 50%; border: 2px solid #6447f0; opacity: .7; }';
    const radii = [...Array(8).keys()].map((i) => (4 + i * 8.8 / 7).toFixed(2)).join(';');
    const opacities = [...Array(8).keys()].map((i) => (.7 - i * .1).toFixed(2)).join(';');
    const svg = '<svg xmlns="http://www.w3.org/2000/svg" class="bench-svg" viewBox="0 0 26 26" width="26" height="26">'
      + '<circle cx="13" cy="13" r="4" fill="#6447f0"/>'
      + '<circle cx="13" cy="13" r="3" fill="none" stroke="#6447f0" stroke-width="2">'
      + '<animate attributeName="r" values="' + radii + '" dur="1.6s" calcMode="discrete" repeatCount="indefinite"/>'
      + '<animate attributeName="opacity" values="' + opacities + '" dur="1.6s" calcMode="discrete" repeatCount="indefinite"/>'
      + '</circle></svg>';
    // The ring grown and faded in `steps` steps of a 1.6 s cycle, by a timer, as the page does in 2.
    const stepRing = (steps) => {
      for (const dot of document.querySelectorAll('.pulse')) dot.className = 'bench-dot';
      style.textContent = base + '.bench-dot::after { transform: scale(calc(1 + var(--s, 0) * 2.2 / ' + (steps - 1) + '));'
        + ' opacity: calc(.7 - var(--s, 0) * ' + (.7 / steps).toFixed(3) + '); }';
      let s = 0;
      window.benchTimer = setInterval(() => {
        s = (s + 1) % steps;
        for (const dot of document.querySelectorAll('.bench-dot')) dot.style.setProperty('--s', String(s));
      }, 1600 / steps);
    };
)";

void IdleHomeViewCpu(benchmark::State& state)
{
    e2e::FakePhone phone;  // knows no phone
    e2e::Desktop desktop;
    auto env = phone.environment();
    env["VELACAST_TEST_HOST_NO_LOOP_WATCH"] = "1";
    e2e::App app(desktop, env);
    auto shown = app.eval(R"(
        for (let i = 0; i < 500 && document.getElementById('doctor').hidden; ++i) await new Promise((r) => setTimeout(r, 20));
        return !document.getElementById('doctor').hidden;)");
    pid_t web = web_process_of(app.pid());
    if (!shown.ok || shown.value != true || web < 0) {
        state.SkipWithError("the help card did not show, or no web process was found");
        return;
    }
    std::this_thread::sleep_for(25s);  // start-up work, as for the shipped program
    Share sums[std::size(variants)];
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            for (std::size_t variant = 0; variant < std::size(variants); ++variant) {
                auto changed = app.eval(std::string(reset) + variants[variant]);
                if (!changed.ok) {
                    state.SkipWithError(("variant " + std::string(variant_names[variant]) + " failed: " + changed.value.dump()).c_str());
                    return;
                }
                std::this_thread::sleep_for(1s);  // let the change settle before the stretch
                Share share = measure(app.pid(), web);
                sums[variant].program += share.program / rounds;
                sums[variant].web += share.web / rounds;
            }
        }
    }
    for (std::size_t variant = 0; variant < std::size(variants); ++variant)
        report(state, variant_names[variant], sums[variant], sums[0]);
}

}  // namespace

BENCHMARK(IdleHomeViewCpu)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(IdleShippedProgramCpu)->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
