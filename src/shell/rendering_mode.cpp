#include "shell/rendering_mode.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace shell {

namespace {

// Both variables that WebKitGTK reads for its compositing mode.
constexpr const char* user_compositing_variables[] = {"WEBKIT_DISABLE_COMPOSITING_MODE", "WEBKIT_FORCE_COMPOSITING_MODE"};

// Renderers that draw on the CPU, as their GL_RENDERER strings name them (lower case): Mesa's llvmpipe,
// softpipe and the classic swrast ("Software Rasterizer"), and the Vulkan-backed lavapipe under Zink.
constexpr std::string_view software_renderers[] = {"llvmpipe", "softpipe", "swrast", "software rasterizer", "lavapipe"};

bool has_extension(const char* list, std::string_view name)
{
    if (!list) return false;
    std::string_view rest(list);
    while (!rest.empty()) {
        auto end = rest.find(' ');
        if (rest.substr(0, end) == name) return true;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return false;
}

// GL_RENDERER of an OpenGL ES context made current without a surface on an initialised display.
std::optional<std::string> context_renderer(EGLDisplay display)
{
    const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
    if (!has_extension(extensions, "EGL_KHR_surfaceless_context") || !has_extension(extensions, "EGL_KHR_no_config_context"))
        return std::nullopt;
    if (!eglBindAPI(EGL_OPENGL_ES_API)) return std::nullopt;
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 2, EGL_NONE};
    EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (context == EGL_NO_CONTEXT) return std::nullopt;
    std::optional<std::string> renderer;
    if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        constexpr unsigned gl_renderer = 0x1F01;  // GL_RENDERER
        using GetString = const unsigned char* (*)(unsigned);
        auto get_string = reinterpret_cast<GetString>(eglGetProcAddress("glGetString"));
        if (const unsigned char* text = get_string ? get_string(gl_renderer) : nullptr)
            renderer = reinterpret_cast<const char*>(text);
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    eglDestroyContext(display, context);
    return renderer;
}

std::optional<std::string> display_renderer(EGLDisplay display)
{
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) return std::nullopt;
    auto renderer = context_renderer(display);
    eglTerminate(display);
    return renderer;
}

// The first EGL device that names a render node: the GPU when EGL has no surfaceless platform.
EGLDeviceEXT render_node_device()
{
    auto query_devices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
    auto query_string = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
    if (!query_devices || !query_string) return EGL_NO_DEVICE_EXT;
    EGLDeviceEXT devices[16];
    EGLint count = 0;
    if (!query_devices(16, devices, &count)) return EGL_NO_DEVICE_EXT;
    for (EGLint i = 0; i < count; ++i) {
        if (!has_extension(query_string(devices[i], EGL_EXTENSIONS), "EGL_EXT_device_drm_render_node")) continue;
        if (query_string(devices[i], EGL_DRM_RENDER_NODE_FILE_EXT)) return devices[i];
    }
    return EGL_NO_DEVICE_EXT;
}

}  // namespace

bool is_software_renderer(std::string_view gl_renderer)
{
    std::string lower(gl_renderer);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return std::ranges::any_of(software_renderers, [&](std::string_view name) { return lower.find(name) != std::string::npos; });
}

RenderingChoice choose_rendering(const RenderingFacts& facts)
{
    if (facts.user_chose_compositing)
        return {Compositing::UserSetting, "the environment sets WebKit's compositing mode"};
    if (!facts.render_node)
        return {Compositing::Off, "no GPU render node: WebKit would composite with software GL"};
    if (!facts.gl_renderer)
        return {Compositing::Off, "a render node but no GL context: WebKit could not composite with it"};
    if (is_software_renderer(*facts.gl_renderer))
        return {Compositing::Off, "GL renders in software (" + *facts.gl_renderer + ")"};
    return {Compositing::WebKitDefault, "GL renders on the GPU (" + *facts.gl_renderer + ")"};
}

bool has_render_node(const std::filesystem::path& dri_folder)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dri_folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("renderD") && name.size() > 7 &&
            std::all_of(name.begin() + 7, name.end(), [](unsigned char c) { return std::isdigit(c); }))
            return true;
    }
    return false;  // no folder, an unreadable one, or no render node in it
}

std::optional<std::string> probe_gl_renderer()
{
    // The client extensions come from libEGL's vendors; without any (no GL installed) the query is null.
    const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (has_extension(client, "EGL_MESA_platform_surfaceless")) {
        if (auto renderer = display_renderer(eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr)))
            return renderer;
    }
    if (has_extension(client, "EGL_EXT_platform_device")) {
        if (EGLDeviceEXT device = render_node_device(); device != EGL_NO_DEVICE_EXT)
            return display_renderer(eglGetPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, device, nullptr));
    }
    return std::nullopt;
}

RenderingFacts probe_rendering()
{
    RenderingFacts facts;
    facts.user_chose_compositing =
        std::ranges::any_of(user_compositing_variables, [](const char* name) { return std::getenv(name) != nullptr; });
    if (facts.user_chose_compositing) return facts;
    facts.render_node = has_render_node("/dev/dri");
    // Without a render node there is no GPU to ask about, and loading the software GL driver only to
    // hear "llvmpipe" would cost most of a second.
    if (facts.render_node) facts.gl_renderer = probe_gl_renderer();
    return facts;
}

}  // namespace shell
