// The gif_* built-ins: each reads its arguments, makes one call into the GIF writer and sets its result.
#include "Files/Function/Function_Gif.h"

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Gif/Gif_Main.h"
#include "Platform/MemoryManager.h"
#include "Platform/RValue.h"
#include "Files/Graphics/Graphics_Surface.h"

namespace {

constexpr int32_t PALETTE_FIXED = 0;

// Calls another built-in of the table by name with the given arguments (released afterwards, also
// when the call raises); false when the table does not hold it.
bool GifCallBuiltin(const char* name, RValue* args, int32_t argc) {
    struct Release {
        RValue* args;
        int32_t argc;
        ~Release() {
            for (int32_t i = 0; i < argc; ++i) RValue_Free(&args[i]);
        }
    } release{args, argc};
    BuiltinRoutine routine = nullptr;
    if (!Function_GetInfo(Function_Find(name), nullptr, &routine, nullptr) || !routine) return false;
    RValue result{};
    result.kind = KIND_UNDEFINED;
    routine(&result, nullptr, nullptr, argc, args);
    RValue_Free(&result);
    return true;
}

}  // namespace

void F_GifOpen(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(result, -1);
    if (argc < 2) {
        Error_Report("gif_open: must specify dimensions for gif");
        return;
    }
    const int32_t width = PZGI32(args, 0);
    const int32_t height = PZGI32(args, 1);
    const bool background = argc >= 3;
    const uint32_t colour = background ? uint32_t(PZGI32(args, 2)) : 0;
    const int32_t handle = Gif_Open(width, height);
    if (handle < 0) return;
    if (background) Gif_SetBackground(handle, colour);
    RValue_SetReal(result, handle);
}

void F_GifAddSurface(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(result, -1);
    if (argc < 3) return;
    const int32_t handle = PZGI32(args, 0);
    const int32_t surface = PZGI32(args, 1);
    const int32_t delay = PZGI32(args, 2);
    const int32_t x = argc >= 5 ? PZGI32(args, 3) : 0;
    const int32_t y = argc >= 5 ? PZGI32(args, 4) : 0;
    const bool fixedPalette = argc >= 6 && PZGI32(args, 5) == PALETTE_FIXED;
    if (!Gif_IsOpen(handle)) return;
    int32_t width = 0, height = 0;
    const MMOwned<uint8_t> pixels{GR_Surface_GetPixels(surface, &width, &height)};
    RValue_SetReal(result, Gif_AddFrame(handle, reinterpret_cast<const uint32_t*>(pixels.get()), width, height, delay, x,
                                        y, fixedPalette));
}

void F_GifSave(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(result, -1);
    if (argc < 2) return;
    // A struct's name is made text before the file's buffer exists: its toString may free buffers
    // and make its own, which would take the buffer's index that this call frees at its end.
    RValue name = {};
    if (args[1].Kind() == KIND_OBJECT) RValue_SetString(&name, PZGS(args, 1));
    else RValue_Copy(&name, &args[1]);
    struct FreeName {
        RValue* name;
        ~FreeName() { RValue_Free(name); }
    } freeName{&name};
    const int32_t handle = PZGI32(args, 0);
    const int32_t buffer = Gif_Finish(handle);
    if (buffer < 0) return;
    // The finished file's buffer belongs to this call alone: when buffer_save raises (a name that
    // is not text, say) it is still freed on the way out. Buffer_Free never raises, so it is safe
    // while the error unwinds, where calling the buffer_delete built-in would not be.
    struct FreeOnRaise {
        int32_t buffer;
        ~FreeOnRaise() {
            if (buffer >= 0) Buffer_Free(buffer);
        }
    } guard{buffer};
    RValue saveArgs[2] = {};
    RValue_SetReal(&saveArgs[0], buffer);
    RValue_Copy(&saveArgs[1], &name);
    GifCallBuiltin("buffer_save", saveArgs, 2);
    guard.buffer = -1;
    RValue deleteArgs[1] = {};
    RValue_SetReal(&deleteArgs[0], buffer);
    if (!GifCallBuiltin("buffer_delete", deleteArgs, 1)) Buffer_Free(buffer);
    RValue_SetReal(result, 0);
}

void F_GifSaveBuffer(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(result, -1);
    if (argc >= 1) RValue_SetReal(result, Gif_Finish(PZGI32(args, 0)));
}
