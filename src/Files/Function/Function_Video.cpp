// The fourteen video built-ins: argument reading and one call into the player each, and video_draw,
// which keeps a surface and a buffer of the video's size and copies the current frame through them.
#include "Files/Function/Function_Video.h"

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Args.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/IO/LoadSave.h"
#include "Files/Video/Video_Main.h"
#include "Platform/OutputChannel.h"
#include "Platform/RValue.h"
#include "Platform/ScriptArray.h"

namespace {

// video_draw's surface, buffer and the size they were made for: -4 at start, -1 after a stop.
struct VideoDrawState {
    double surface = -4, buffer = -4, width = -4, height = -4;
};
VideoDrawState s_Draw;
// The buffer itself, held while video_draw keeps it: a script cannot delete it meanwhile, and a
// buffer that takes its index later is never the one frames are copied into or that is destroyed.
IBuffer* s_DrawBuffer = nullptr;

void DestroyBuffer() {
    IBuffer* buffer = s_DrawBuffer;
    s_DrawBuffer = nullptr;
    if (!buffer) return;
    const int32_t id = int32_t(s_Draw.buffer);
    if (s_Draw.buffer >= 0 && Buffer_IsAt(id, buffer)) Buffer_Free(id);
    Buffer_Release(buffer);
}

void CreateDrawBuffer(int32_t size) {
    s_Draw.buffer = Buffer_Create(size, 0, 1);
    s_DrawBuffer = s_Draw.buffer >= 0 ? Buffer_Get(int32_t(s_Draw.buffer)) : nullptr;
    Buffer_AddRef(s_DrawBuffer);
}

void Result3(RValue* result, double a, double b, double c) {
    CScriptArray* array = CScriptArray::New();
    RValue_SetArrayAdopt(result, array);
    if (!array->Resize(3)) return;
    RValue_SetReal(array->GetElement(0), a);
    RValue_SetReal(array->GetElement(1), b);
    RValue_SetReal(array->GetElement(2), c);
}

}  // namespace

void F_VideoOpen(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, 0.0);
    const char* name = PZGS(args, 0);
    if (LoadSave_BundleFileExists(name)) {
        char mapped[LOADSAVE_PATH_SIZE];
        LoadSave_MapBundlePath(mapped, name);
        Video_Open(mapped);
    } else {
        Video_Open(name);
    }
}

void F_VideoClose(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(result, 0.0);
    Video_Close();
}

void F_VideoDraw(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(result, 0.0);
    const double ready = Video_GetReadyStatus();
    bool surfaceExists = GR_Surface_Exists(int32_t(s_Draw.surface));
    if (ready != 0) {
        if (surfaceExists) GR_Surface_Free(int32_t(s_Draw.surface), true);
        s_Draw.surface = -1;
        DestroyBuffer();
        s_Draw.buffer = s_Draw.width = s_Draw.height = -1;
        Result3(result, Video_GetReadyStatus(), -1, -1);
        return;
    }
    if (!surfaceExists) {
        s_Draw.width = s_Draw.height = 1;
        s_Draw.surface = GR_Surface_Create(1, 1, -1);
        ConsoleChannel.Printf("Surface Created!!! %d\n", int32_t(s_Draw.surface));
        DestroyBuffer();
        CreateDrawBuffer(4);
        ConsoleChannel.Printf("CreateBuffer!!! %d\n", int32_t(s_Draw.buffer));
        surfaceExists = GR_Surface_Exists(int32_t(s_Draw.surface));
    }
    const double width = Video_GetWidth(), height = Video_GetHeight();
    if (width != 0 && height != 0 && (width != s_Draw.width || height != s_Draw.height)) {
        s_Draw.width = width;
        s_Draw.height = height;
        if (GR_Surface_Exists(int32_t(s_Draw.surface))) {
            ConsoleChannel.Printf("Surface Free\n");
            GR_Surface_Free(int32_t(s_Draw.surface), true);
        }
        if (s_DrawBuffer) {
            ConsoleChannel.Printf("Buffer delete\n");
            DestroyBuffer();
        }
        const bool depth = GR_SurfaceDepthEnabled;
        GR_SurfaceDepthEnabled = false;
        s_Draw.surface = GR_Surface_Create(int32_t(width), int32_t(height), -1);
        GR_SurfaceDepthEnabled = depth;
        const int32_t size = int32_t(height * int32_t(width) * 4);
        CreateDrawBuffer(size);
        ConsoleChannel.Printf("Surface Created!!! %d; W: %d H: %d\n", int32_t(s_Draw.surface), int32_t(width),
                              int32_t(height));
        ConsoleChannel.Printf("CreateBuffer!!! %d; size: %d\n", int32_t(s_Draw.buffer), size);
    }
    IBuffer* buffer = s_DrawBuffer;
    // The copy never writes past the buffer: the size asked is the one the buffer holds.
    const int32_t w = int32_t(s_Draw.width), h = int32_t(s_Draw.height);
    const bool fits = buffer && w > 0 && h > 0 && int64_t(w) * h * 4 <= buffer->m_size;
    if (fits && Video_WriteFrame(buffer->m_data, w, h)) {
        buffer->SetSurface(int32_t(s_Draw.surface), 0);
        Result3(result, Video_GetReadyStatus(), s_Draw.surface, -1);
        return;
    }
    Result3(result, -1, -1, -1);
}

void F_VideoSetVolume(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, 0.0);
    Video_SetVolume(PZGR(args, 0));
}

void F_VideoPause(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(result, 0.0);
    Video_Pause();
}

void F_VideoResume(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(result, 0.0);
    Video_Resume();
}

void F_VideoEnableLoop(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, 0.0);
    Video_SetLoop(PZGR(args, 0));
}

void F_VideoSeekTo(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, 0.0);
    Video_SeekTo(PZGR(args, 0));
}

#define VIDEO_GETTER(name, call)                                                    \
    void name(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {          \
        RValue_SetReal(result, 0.0);                                               \
        RValue_SetReal(result, call());                                            \
    }
VIDEO_GETTER(F_VideoGetDuration, Video_GetDuration)
VIDEO_GETTER(F_VideoGetPosition, Video_GetPosition)
VIDEO_GETTER(F_VideoGetStatus, Video_GetState)
VIDEO_GETTER(F_VideoGetFormat, Video_GetFormat)
VIDEO_GETTER(F_VideoIsLooping, Video_IsLooping)
VIDEO_GETTER(F_VideoGetVolume, Video_GetVolume)
#undef VIDEO_GETTER

void Video_DrawStateReset() {
    // Before the buffers go: the held buffer is let go of like any other.
    DestroyBuffer();
    s_Draw = VideoDrawState{};
}
