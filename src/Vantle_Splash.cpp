// The splash image drawn by the shell before the runner starts: one textured quad over a cleared
// display, its program, texture and decoded pixels made on first use and kept until FreeSplash. The
// display's end lets go of the program and the video's texture too (FreeSplashGL): a later display's
// context never had their names.
#include <GLES2/gl2.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/Image_Main.h"
#include "Files/IO/LoadSave.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"
#include "Vantle.h"

namespace {

// Draws a still image or a video frame over the whole display through one shared GL program.
// DrawSplash and DrawSplashVideoFrame each get their texture ready, then pass it to DrawFitted,
// which clears the display and lays out the quad; a texture of 0 leaves just the background. Image
// state sits in s_Splash and the video's in its own statics, so either can be freed without the
// other, but both free paths also drop the program, which the next draw links again. All drawing
// and freeing of live objects needs the GL context current.
struct Splash {
    GLuint program = 0;
    // -1 is GL's own answer for a name that is not in the linked program, and DrawFitted skips
    // attributes that hold it.
    GLint position = -1, texcoord = -1, colour = -1, sampler = -1;
    bool programFailed = false;
    // -1 means no texture yet; a GL name is stored here as a signed number.
    GLint texture = -1;
    int32_t textureWidth = 0, textureHeight = 0;
    uint8_t* pixels = nullptr;
    int32_t width = 0, height = 0;
    // Also set when the image decodes but is too large to upload; either way MakeTexture stops
    // trying until FreeSplash.
    bool decodeFailed = false;
};
Splash s_Splash;

// Positions arrive in clip space already, so -1 to 1 spans the display and larger values are cut
// off at its edges.
const char kVertexShader[] =
    "attribute vec2 i_vPosition;\n"
    "attribute vec2 i_vTexcoord;\n"
    "attribute vec4 i_vColour;\n"
    "varying vec2 o_vTexcoord;\n"
    "varying vec4 o_vColour;\n"
    "void main() {\n"
    "    gl_Position = vec4(i_vPosition, 0.0, 1.0);\n"
    "    o_vTexcoord = i_vTexcoord;\n"
    "    o_vColour = i_vColour;\n"
    "}\n";

const char kFragmentShader[] =
    "precision mediump float;\n"
    "varying vec2 o_vTexcoord;\n"
    "varying vec4 o_vColour;\n"
    "uniform sampler2D s_TexSampler;\n"
    "void main() {\n"
    "    gl_FragColor = o_vColour * texture2D(s_TexSampler, o_vTexcoord);\n"
    "}\n";

// The compile status is not read here: a shader that did not compile makes the link fail, and
// BuildProgram reports that.
GLuint Compile(GLenum kind, const char* source) {
    const GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    return shader;
}

// Links once and remembers either outcome, so a failing link is not repeated, with its console
// line, on every frame.
bool BuildProgram() {
    if (s_Splash.program) return true;
    if (s_Splash.programFailed) return false;
    const GLuint vertex = Compile(GL_VERTEX_SHADER, kVertexShader);
    const GLuint fragment = Compile(GL_FRAGMENT_SHADER, kFragmentShader);
    const GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    // An attached shader is only marked for deletion; GL frees it together with the program.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked) {
        GLint length = 0;
        glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
        // The reported length counts the terminating null, so 1 means an empty log.
        if (length > 1) {
            char* log = static_cast<char*>(MM_Alloc(size_t(length)));
            glGetProgramInfoLog(program, length, nullptr, log);
            ConsoleChannel.Printf("Error linking program:\n%s\n", log);
            MM_Free(log);
        }
        glDeleteProgram(program);
        s_Splash.programFailed = true;
        return false;
    }
    // Stored only after a successful link, so a non-zero program always comes with freshly
    // looked-up locations.
    s_Splash.program = program;
    s_Splash.position = glGetAttribLocation(program, "i_vPosition");
    s_Splash.texcoord = glGetAttribLocation(program, "i_vTexcoord");
    s_Splash.colour = glGetAttribLocation(program, "i_vColour");
    s_Splash.sampler = glGetUniformLocation(program, "s_TexSampler");
    return true;
}

void FreeProgram() {
    if (s_Splash.program) glDeleteProgram(s_Splash.program);
    s_Splash.program = 0;
    s_Splash.position = s_Splash.texcoord = s_Splash.colour = s_Splash.sampler = -1;
    // A link that failed on one display is tried again on the next.
    s_Splash.programFailed = false;
}

// Decodes and uploads on the first successful call. Later calls return at once without looking at
// the bytes, so a different image is shown only after FreeSplash.
bool MakeTexture(const uint8_t* image, int32_t size) {
    if (s_Splash.texture != -1) return true;
    if (s_Splash.decodeFailed) return false;
    if (!s_Splash.pixels) s_Splash.pixels = DecodePNGToBuffer(image, uint32_t(size), &s_Splash.width, &s_Splash.height);
    if (!s_Splash.pixels) {
        s_Splash.decodeFailed = true;
        return false;
    }
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    // A side past the device's largest texture cannot be uploaded whole: the image is not drawn.
    if (s_Splash.width > maxSize || s_Splash.height > maxSize) {
        ConsoleChannel.Printf("The splash image (%dx%d) is larger than the largest texture (%d)\n", s_Splash.width,
                              s_Splash.height, int(maxSize));
        s_Splash.decodeFailed = true;
        return false;
    }
    // Past the size check both minimums give the image's own size, so u and v in DrawFitted come
    // out as 1.
    s_Splash.textureWidth = std::min<int32_t>(s_Splash.width, maxSize);
    s_Splash.textureHeight = std::min<int32_t>(s_Splash.height, maxSize);
    GLuint name = 0;
    glGenTextures(1, &name);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // OpenGL ES 2 without extensions samples a texture whose sides are not powers of two as black
    // unless it clamps to the edge and uses no mipmaps.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, s_Splash.textureWidth, s_Splash.textureHeight, 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, nullptr);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, s_Splash.width, s_Splash.height, GL_RGBA, GL_UNSIGNED_BYTE,
                    s_Splash.pixels);
    s_Splash.texture = GLint(name);
    return true;
}

}  // namespace

namespace {

// Clears the display to the background and, with a texture, draws it fitted or filled by aspect.
void DrawFitted(GLuint texture, int32_t width, int32_t height, int32_t textureWidth, int32_t textureHeight,
                int32_t fill, float red, float green, float blue, float brightness) {
    const int32_t displayWidth = GR_D3D_GetDisplayWidth(), displayHeight = GR_D3D_GetDisplayHeight();
    if (displayWidth <= 0 || displayHeight <= 0) return;
    glViewport(0, 0, displayWidth, displayHeight);
    // The clear obeys the scissor box and the depth mask, so both are opened first; otherwise
    // state left by earlier drawing could keep part of the old contents.
    glScissor(0, 0, displayWidth, displayHeight);
    glDepthMask(GL_TRUE);
    glClearColor(red * brightness, green * brightness, blue * brightness, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    if (!texture || width <= 0 || height <= 0) return;

    // Example: a 1600x900 image (a = 1.78) on a 1024x768 display (d = 1.33). Fill 0 gives x =
    // 1.33, so the sides are cut off; fill 1 gives y = 0.75, so bars of an eighth of the height
    // stay above and below; fill 2 keeps both at 1.
    const float a = float(width) / float(height);
    const float d = float(displayWidth) / float(displayHeight);
    float x = 1.0f, y = 1.0f;
    if (fill != 2) {
        if ((fill == 0 && a > d) || (fill == 1 && a < d)) x = a / d;
        else y = d / a;
    }
    const float u = float(width) / float(textureWidth);
    const float v = float(height) / float(textureHeight);
    const float b = brightness;
    // x, y, u, v, r, g, b, a: 32 bytes a vertex. The image's first row is the top of the display.
    const float quad[4][8] = {
        {-x, y, 0, 0, b, b, b, b},
        {x, y, u, 0, b, b, b, b},
        {-x, -y, 0, v, b, b, b, b},
        {x, -y, u, v, b, b, b, b},
    };
    // These four tests stay off on return; they are not restored.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    // With no buffer bound, the attribute pointers below are read as addresses in client memory;
    // with one bound they would be taken as offsets into it.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glUseProgram(s_Splash.program);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glUniform1i(s_Splash.sampler, 0);
    const GLint attributes[3] = {s_Splash.position, s_Splash.texcoord, s_Splash.colour};
    const GLint counts[3] = {2, 2, 4};
    // Offsets count floats, not bytes: position starts at float 0, texture coordinate at 2 and
    // colour at 4 of each vertex.
    const int offsets[3] = {0, 2, 4};
    for (int i = 0; i < 3; ++i) {
        if (attributes[i] < 0) continue;
        glEnableVertexAttribArray(GLuint(attributes[i]));
        glVertexAttribPointer(GLuint(attributes[i]), counts[i], GL_FLOAT, GL_FALSE, sizeof quad[0], &quad[0][offsets[i]]);
    }
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    // The arrays point into the local quad, which is gone after the return, so they must not stay
    // enabled for a later draw.
    for (GLint attribute : attributes)
        if (attribute >= 0) glDisableVertexAttribArray(GLuint(attribute));
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
}

// The splash video's texture, made at the first frame's size.
GLuint s_VideoTexture = 0;
// The size the texture's storage was made for; a frame of another size makes new storage under the
// same name.
int32_t s_VideoWidth = 0, s_VideoHeight = 0;

}  // namespace

void DrawSplash(const uint8_t* image, int32_t size, int32_t fill, float red, float green, float blue,
                float brightness) {
    // The order matters: without bytes or a program nothing is decoded, and any failure still
    // clears the display to the background.
    const bool ready = image && size > 0 && BuildProgram() && MakeTexture(image, size);
    DrawFitted(ready ? GLuint(s_Splash.texture) : 0, s_Splash.width, s_Splash.height, s_Splash.textureWidth,
               s_Splash.textureHeight, fill, red, green, blue, brightness);
}

// A null, empty or oversized frame uploads nothing and shows plain black.
void DrawSplashVideoFrame(const uint8_t* rgba, int32_t width, int32_t height) {
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    const bool fits = rgba && width > 0 && height > 0 && width <= maxSize && height <= maxSize;
    if (fits && BuildProgram()) {
        glActiveTexture(GL_TEXTURE0);
        if (!s_VideoTexture || width != s_VideoWidth || height != s_VideoHeight) {
            if (!s_VideoTexture) glGenTextures(1, &s_VideoTexture);
            glBindTexture(GL_TEXTURE_2D, s_VideoTexture);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            s_VideoWidth = width;
            s_VideoHeight = height;
        }
        glBindTexture(GL_TEXTURE_2D, s_VideoTexture);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    }
    // The player shows the whole picture, with black bars.
    DrawFitted(fits ? s_VideoTexture : 0, width, height, width, height, 1, 0, 0, 0, 1);
}

void FreeSplashVideo() {
    if (s_VideoTexture) glDeleteTextures(1, &s_VideoTexture);
    s_VideoTexture = 0;
    s_VideoWidth = s_VideoHeight = 0;
}

void FreeSplashGL() {
    FreeSplashVideo();
    FreeProgram();
}

// Takes ownership of the bytes, so the caller must not use them afterwards. The video's texture is
// left alone.
void FreeSplash(uint8_t* image) {
    ConsoleChannel.Printf("FreeSplash\n");
    if (s_Splash.texture != -1) {
        const GLuint name = GLuint(s_Splash.texture);
        glDeleteTextures(1, &name);
    }
    FreeProgram();
    ConsoleChannel.Printf("FreePNGFile()\n");
    MM_Free(s_Splash.pixels);
    s_Splash.pixels = nullptr;
    s_Splash.texture = -1;
    // With pixels, texture and this flag reset, the next DrawSplash decodes its image afresh, even
    // after an earlier failure.
    s_Splash.decodeFailed = false;
    MM_Free(image);
    ConsoleChannel.Printf("FreeSplash - finished\n");
}

uint8_t* Runner_ReadFile(const char* path, uint32_t* length) {
    *length = 0;
    struct stat info;
    // Only regular files are read; a directory or a pipe gives null with the length at 0.
    if (!path || stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
    return LoadSave_ReadWholeFile(path, length);
}
