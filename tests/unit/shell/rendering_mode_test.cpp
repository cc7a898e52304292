/*
 * Tests how the compositing mode is chosen from facts about the machine and the user's
 * environment, and how render nodes are found in a device folder. It also checks that the live
 * probes agree with those rules on a machine with no GPU.
 */
#include "shell/rendering_mode.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

using shell::Compositing;

TEST(ChooseRendering, TurnsCompositingOffWithoutAGpuAndLeavesTheUsersChoiceAlone)
{
    struct Case {
        const char* name;
        bool user_chose;
        bool render_node;
        std::optional<std::string> renderer;
        Compositing expected;
    } cases[] = {
        {"no GPU (this machine: no /dev/dri)", false, false, std::nullopt, Compositing::Off},
        {"no render node, whatever a display would say", false, false, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", Compositing::Off},
        {"render node with llvmpipe (a VM's virtio-gpu without 3D)", false, true, "llvmpipe (LLVM 15.0.6, 256 bits)", Compositing::Off},
        {"render node with softpipe", false, true, "softpipe", Compositing::Off},
        {"classic software rasterizer", false, true, "Software Rasterizer", Compositing::Off},
        {"Zink over lavapipe", false, true, "zink (Lavapipe)", Compositing::Off},
        {"render node but no GL context", false, true, std::nullopt, Compositing::Off},
        {"Intel GPU", false, true, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", Compositing::WebKitDefault},
        {"AMD GPU", false, true, "AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0)", Compositing::WebKitDefault},
        {"NVIDIA's driver", false, true, "NVIDIA GeForce RTX 3060/PCIe/SSE2", Compositing::WebKitDefault},
        {"virgl: a VM drawing on its host's GPU", false, true, "virgl (NVIDIA GeForce GTX 1080)", Compositing::WebKitDefault},
        {"the user's variable wins without a GPU", true, false, std::nullopt, Compositing::UserSetting},
        {"the user's variable wins with a GPU", true, true, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", Compositing::UserSetting},
    };
    // The rows show the rules: a user's variable wins over everything; otherwise no render node,
    // no GL renderer, or a software renderer (llvmpipe, softpipe, the software rasterizer, Zink on
    // lavapipe) turns compositing off, and any other renderer, virgl included, keeps WebKit's
    // default.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        auto choice = shell::choose_rendering({row.user_chose, row.render_node, row.renderer});
        EXPECT_EQ(choice.compositing, row.expected);
        // Each choice must carry a reason, whichever way it goes.
        EXPECT_FALSE(choice.reason.empty());
    }
}

TEST(HasRenderNode, FindsOnlyRenderNodes)
{
    struct Case {
        const char* name;
        std::vector<std::string> entries;  // empty names: no folder at all
        bool expected;
    } cases[] = {
        {"no /dev/dri", {}, false},
        {"a card node only (display, no rendering)", {"card0", "by-path"}, false},
        {"card and render node", {"card0", "renderD128"}, true},
        {"render node alone", {"renderD129"}, true},
        {"a name that only starts like one", {"renderD", "renderDx"}, false},
    };
    // A render node here is a name starting with renderD and going on with digits; "renderD"
    // alone, "renderDx" and a card node do not count.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // A folder named after the process id, removed before and after each row, so another
        // process's run or an earlier row leaves no entries behind.
        auto folder = std::filesystem::temp_directory_path() / ("velacast-dri-" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder);
        if (!row.entries.empty()) {
            std::filesystem::create_directories(folder);
            // The rows pass with empty regular files, so only the entries' names matter to
            // has_render_node here.
            for (const auto& name : row.entries) std::ofstream(folder / name) << "";
        }
        EXPECT_EQ(shell::has_render_node(folder), row.expected);
        std::filesystem::remove_all(folder);
    }
}

// The variables are read as WebKit reads them: present at all, whatever the value.
TEST(ProbeRendering, TheUsersCompositingVariablesWinWhateverTheirValue)
{
    struct Case {
        const char* name;
        const char* variable;
        const char* value;
    } cases[] = {
        {"disable", "WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
        {"disable set empty (WebKit disables)", "WEBKIT_DISABLE_COMPOSITING_MODE", ""},
        {"disable set to 0 (WebKit keeps compositing)", "WEBKIT_DISABLE_COMPOSITING_MODE", "0"},
        {"force", "WEBKIT_FORCE_COMPOSITING_MODE", "1"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        ::setenv(row.variable, row.value, 1);
        auto facts = shell::probe_rendering();
        ::unsetenv(row.variable);
        EXPECT_TRUE(facts.user_chose_compositing);
        EXPECT_EQ(shell::choose_rendering(facts).compositing, Compositing::UserSetting);
    }
}

// This machine has no GPU: the probe finds no render node and loads no GL driver (its cost is measured
// by bench/rendering_probe_bench.cpp).
TEST(ProbeRendering, OnAMachineWithoutRenderNodeTurnsCompositingOff)
{
    if (shell::has_render_node("/dev/dri")) GTEST_SKIP() << "this machine has a GPU render node";
    // Either variable being present would make the user's choice win, so this test needs both
    // absent.
    ASSERT_EQ(std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"), nullptr);
    ASSERT_EQ(std::getenv("WEBKIT_FORCE_COMPOSITING_MODE"), nullptr);
    auto facts = shell::probe_rendering();
    EXPECT_FALSE(facts.render_node);
    // Without a render node the probe reports no GL renderer at all.
    EXPECT_FALSE(facts.gl_renderer);
    EXPECT_EQ(shell::choose_rendering(facts).compositing, Compositing::Off);
}

// The renderer probe itself, as it would run on a machine with a render node: here EGL has only Mesa's
// software device, and the probe must answer (or say nothing) without crashing.
TEST(ProbeGlRenderer, NamesTheSoftwareRendererOfAMachineWithoutGpu)
{
    if (shell::has_render_node("/dev/dri")) GTEST_SKIP() << "this machine has a GPU render node";
    auto renderer = shell::probe_gl_renderer();
    // The probe may find no renderer; when it names one here, it must be classified as software.
    if (renderer) EXPECT_TRUE(shell::is_software_renderer(*renderer)) << *renderer;
}

}  // namespace
