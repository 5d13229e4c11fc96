// A real GL ES context for the device tests: the host's display (Mesa's surfaceless EGL, no window
// system) of a chosen size, with the device started on it. Without a context the test fails.
#pragma once
#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"
#include "host/Host_Display.h"

namespace gltest {

// Console lines printed while it lives.
class ConsoleLines {
public:
    ConsoleLines() {
        s_lines = &m_lines;
        OutputChannel_SetCaptureSink([](const char* text) {
            if (!s_lines) return;
            std::string line(text);
            if (!line.empty() && line.back() == '\n') line.pop_back();
            s_lines->push_back(line);
        });
    }
    ~ConsoleLines() {
        OutputChannel_SetCaptureSink(nullptr);
        s_lines = nullptr;
    }
    const std::vector<std::string>& Lines() const { return m_lines; }
    bool Has(const std::string& line) const {
        for (const auto& l : m_lines)
            if (l == line) return true;
        return false;
    }
    std::string All() const {
        std::string s;
        for (const auto& l : m_lines) s += l + "\n";
        return s;
    }

private:
    std::vector<std::string> m_lines;
    static inline std::vector<std::string>* s_lines = nullptr;
};

class GLTest : public ::testing::Test {
protected:
    // The display size; a test of another size overrides it.
    virtual int32_t Width() const { return 1024; }
    virtual int32_t Height() const { return 768; }

    void SetUp() override {
        // The surfaceless platform needs no window system; make sure none is picked up either.
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        ASSERT_TRUE(Host_Display_Create(Width(), Height())) << "no GL context: " << Host_Display_LastError();
        g_RenderStateManager = RenderStateManager();
        GR_TargetYSign = 1;
        ASSERT_TRUE(GR_D3D_Init(nullptr, Width(), Height(), 0));
    }
    void TearDown() override {
        g_RenderStateManager = RenderStateManager();
        GR_TargetYSign = 1;
        GR_D3D_Finish();
        GR_D3D_ReleaseDeviceObjects();
        Host_Display_Destroy();
    }

    static GLint Int(GLenum what) {
        GLint v = -1;
        glGetIntegerv(what, &v);
        return v;
    }
    // The pixel at (x, y), top-left origin, as r, g, b, a.
    static std::vector<int> Pixel(int32_t x, int32_t y) {
        const uint32_t v = GR_D3D_ReadScreenPixel(x, y);
        return {int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF), int(v >> 24)};
    }
    // The w x h pixels from (x, y), rows top to bottom, each as Pixel gives it; one read of the block.
    static std::vector<std::vector<int>> Pixels(int32_t x, int32_t y, int32_t w, int32_t h) {
        uint8_t* p = GR_D3D_ReadScreenPixels(x, y, w, h);
        std::vector<std::vector<int>> out;
        if (!p) return out;
        for (size_t i = 0; i < size_t(w) * size_t(h); ++i)
            out.push_back({p[i * 4], p[i * 4 + 1], p[i * 4 + 2], p[i * 4 + 3]});
        MM_Free(p);
        return out;
    }
};

}  // namespace gltest
