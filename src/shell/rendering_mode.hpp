#pragma once
// Whether the webview composites its page with GL or paints it without compositing, chosen once at
// start-up from what this machine offers. The decision is a pure function of the facts, so it is tested
// as a table; the probe gathers the facts. Internal to src/shell; no toolkit types.
//
// Measured on a machine without a GPU (WebKitGTK 2.50.6, Mesa 22.3.6, Xvfb; no /dev/dri): WebKit's
// default policy there is "always", and it composites through Mesa's software GL (llvmpipe, eight
// llvmpipe threads in the web process): the idle home view cost 20% of a core and the mirror view showed
// 26 of 60 frames/s at 4.3 cores. With compositing off (policy "never") the same page idled at 2.4% and
// showed 56-58 frames/s at 1.4 cores. On a desktop with a GPU, WebKit's compositor runs on the GPU and
// takes work off the CPU, so there WebKit's default stays.

#include <filesystem>
#include <optional>
#include <string>

namespace shell {

enum class Compositing {
    WebKitDefault,  // leave WebKit's hardware-acceleration policy as it is
    Off,            // policy "never": the page is painted without GL compositing
    UserSetting,    // the user's environment chose; WebKit reads it and we set nothing
};

struct RenderingFacts {
    // The user's own choice, when the environment names one (any value, empty or "0" included: WebKit
    // reads WEBKIT_DISABLE_COMPOSITING_MODE="" as "disable" and "0" as "don't", and either is a choice).
    bool user_chose_compositing = false;
    // A DRM render node (/dev/dri/renderD*): without one, WebKit's renderer has no GPU to render on.
    bool render_node = false;
    // GL_RENDERER of the GL that WebKit's web process would get, probed only when there is a render node;
    // none when EGL gave no context at all.
    std::optional<std::string> gl_renderer;
};

struct RenderingChoice {
    Compositing compositing = Compositing::WebKitDefault;
    std::string reason;  // one sentence for the log
};

// The decision: the user's environment wins; no render node, no GL context or a software GL renderer
// (llvmpipe, softpipe, swrast, lavapipe, ...) turns compositing off; otherwise WebKit keeps its default.
RenderingChoice choose_rendering(const RenderingFacts& facts);

// Whether a GL_RENDERER string names a renderer that draws on the CPU.
bool is_software_renderer(std::string_view gl_renderer);

// Whether `dri_folder` holds a render node ("renderD" followed by its minor number).
bool has_render_node(const std::filesystem::path& dri_folder);

// GL_RENDERER of an OpenGL ES context on EGL's surfaceless platform (where WebKit's web process renders),
// or on the first EGL device with a render node; none when EGL offers neither or any step fails. Loads
// the GL driver, so it costs a driver's start-up (measured here for llvmpipe: 0.4-0.9 s on a loaded
// machine); the display is terminated before it returns. Call it before WebKit first touches EGL.
std::optional<std::string> probe_gl_renderer();

// The facts of this process: its environment, /dev/dri, and the GL renderer when there is a render node.
RenderingFacts probe_rendering();

}  // namespace shell
