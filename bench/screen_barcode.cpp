#include "screen_barcode.hpp"

#include "desktop.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <stdexcept>

namespace bench {

using namespace std::chrono_literals;

namespace {

// The band as bench/make_1080p.sh draws it, in the video's pixels.
constexpr int bits = 12;
struct Band {
    int top, half;
};
Band band_of(int video_height)
{
    const int band = (video_height * 8 / 100) / 2 * 2;
    return {video_height * 45 / 100 - band / 2, band / 2};
}

// A reading needs every cell's two halves this far apart in brightness (0 to 255).
constexpr int contrast = 60;

}  // namespace

ScreenRect fit_rect(int window_width, int window_height, int video_width, int video_height)
{
    // ffplay: the window's height, the width from the aspect ratio; if that is too wide, the window's
    // width and the height from it; both even, centred.
    int height = window_height;
    int width = static_cast<int>(std::lround(static_cast<double>(height) * video_width / video_height)) & ~1;
    if (width > window_width) {
        width = window_width;
        height = static_cast<int>(std::lround(static_cast<double>(width) * video_height / video_width)) & ~1;
    }
    return {(window_width - width) / 2, (window_height - height) / 2, std::max(width, 1), std::max(height, 1)};
}

struct ScreenBarcodeReader::State {
    Display* display = nullptr;
    XImage* image = nullptr;
    XShmSegmentInfo shm{};
    int grab_x = 0, grab_y = 0;
    // Sample points inside the grab: for each bit, the upper and the lower half of its cell.
    std::vector<std::pair<int, int>> upper, lower;
    std::atomic<bool> stopping = false;
    std::atomic<std::size_t> grabs = 0, unreadable = 0;
    std::vector<Sighting> seen;  // written by the thread until it is joined

    ~State()
    {
        if (image) {
            XShmDetach(display, &shm);
            XDestroyImage(image);
            shmdt(shm.shmaddr);
        }
        if (display) XCloseDisplay(display);
    }

    int brightness(int x, int y) const
    {
        int sum = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const unsigned long pixel = XGetPixel(image, x + dx, y + dy);
                sum += static_cast<int>(((pixel >> 16) & 0xff) + ((pixel >> 8) & 0xff) + (pixel & 0xff));
            }
        return sum / 27;
    }

    int read()
    {
        if (!XShmGetImage(display, DefaultRootWindow(display), image, grab_x, grab_y, AllPlanes)) return -1;
        ++grabs;
        int number = 0;
        for (int bit = 0; bit < bits; ++bit) {
            const int up = brightness(upper[bit].first, upper[bit].second);
            const int down = brightness(lower[bit].first, lower[bit].second);
            if (std::abs(up - down) < contrast) {
                ++unreadable;
                return -1;
            }
            if (up > down) number |= 1 << bit;
        }
        return number;
    }
};

ScreenBarcodeReader::ScreenBarcodeReader(const std::string& display, ScreenRect rect, int video_width, int video_height)
    : m_state(std::make_unique<State>())
{
    State& state = *m_state;
    state.display = XOpenDisplay(display.c_str());
    if (!state.display || !XShmQueryExtension(state.display)) throw std::runtime_error("no X display with shared memory at " + display);
    const Band band = band_of(video_height);
    auto screen_x = [&](double x) { return static_cast<int>(rect.x + x * rect.width / video_width); };
    auto screen_y = [&](double y) { return static_cast<int>(rect.y + y * rect.height / video_height); };
    state.grab_x = rect.x;
    state.grab_y = screen_y(band.top);
    const int grab_width = rect.width;
    const int grab_height = std::max(4, screen_y(band.top + 2 * band.half) - state.grab_y);
    for (int bit = 0; bit < bits; ++bit) {
        const int x = std::clamp(screen_x((bit + 0.5) * video_width / bits) - state.grab_x, 1, grab_width - 2);
        state.upper.emplace_back(x, std::clamp(screen_y(band.top + band.half * 0.5) - state.grab_y, 1, grab_height - 2));
        state.lower.emplace_back(x, std::clamp(screen_y(band.top + band.half * 1.5) - state.grab_y, 1, grab_height - 2));
    }
    const int screen = DefaultScreen(state.display);
    state.image = XShmCreateImage(state.display, DefaultVisual(state.display, screen), DefaultDepth(state.display, screen), ZPixmap,
                                  nullptr, &state.shm, grab_width, grab_height);
    if (!state.image) throw std::runtime_error("XShmCreateImage failed");
    state.shm.shmid = shmget(IPC_PRIVATE, state.image->bytes_per_line * state.image->height, IPC_CREAT | 0600);
    state.shm.shmaddr = state.image->data = static_cast<char*>(shmat(state.shm.shmid, nullptr, 0));
    state.shm.readOnly = False;
    XShmAttach(state.display, &state.shm);
    XSync(state.display, False);
    shmctl(state.shm.shmid, IPC_RMID, nullptr);  // gone once both sides detach
    m_thread = std::jthread([&state] {
        // A number counts once two grabs in a row read it (a grab that caught the window half drawn
        // may pass the check by chance), and only when it is higher than the last one counted.
        int last = -1;
        int candidate = -1;
        std::uint64_t candidate_us = 0;
        while (!state.stopping) {
            const std::uint64_t before = e2e::monotonic_us();
            const int number = state.read();
            const std::uint64_t at = (before + e2e::monotonic_us()) / 2;
            if (number >= 0 && number == candidate && number > last) {
                last = number;
                state.seen.push_back({number, candidate_us});
            } else if (number != candidate) {
                candidate = number;
                candidate_us = at;
            }
            std::this_thread::sleep_for(1ms);
        }
    });
}

ScreenBarcodeReader::~ScreenBarcodeReader() { stop(); }

int ScreenBarcodeReader::read_once()
{
    // The thread owns the connection while it runs; a reading now is for a reader not yet started or
    // already stopped.
    if (m_thread.joinable()) return -1;
    return m_state->read();
}

std::vector<Sighting> ScreenBarcodeReader::stop()
{
    m_state->stopping = true;
    if (m_thread.joinable()) m_thread.join();
    return m_state->seen;
}

std::size_t ScreenBarcodeReader::grabs() const { return m_state->grabs; }
std::size_t ScreenBarcodeReader::unreadable() const { return m_state->unreadable; }

CpuSampler::CpuSampler(std::function<double()> read) : m_read(std::move(read))
{
    m_thread = std::jthread([this](std::stop_token stop) {
        while (!stop.stop_requested()) {
            const double cpu = m_read();
            m_samples.push_back({e2e::monotonic_us(), cpu});
            std::this_thread::sleep_for(100ms);
        }
    });
}

CpuSampler::~CpuSampler() { stop(); }

void CpuSampler::stop()
{
    if (!m_thread.joinable()) return;
    m_thread.request_stop();
    m_thread.join();
}

double CpuSampler::at(std::uint64_t time_us) const
{
    if (m_samples.empty()) return 0;
    auto after = std::lower_bound(m_samples.begin(), m_samples.end(), time_us, [](const Sample& s, std::uint64_t t) { return s.at_us < t; });
    if (after == m_samples.begin()) return after->cpu;
    if (after == m_samples.end()) return m_samples.back().cpu;
    const Sample& before = *(after - 1);
    const double share = static_cast<double>(time_us - before.at_us) / static_cast<double>(after->at_us - before.at_us);
    return before.cpu + share * (after->cpu - before.cpu);
}

double CpuSampler::cpu_seconds(std::uint64_t from_us, std::uint64_t to_us) const { return at(to_us) - at(from_us); }

}  // namespace bench
