// The sprite nine-slice built-ins.
#include "Files/Function/Function_NineSlice.h"

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/OutputChannel.h"
#include "Platform/RValue.h"

// Scripts and sprites share nine-slice objects here: one call makes a detached object, one returns
// a sprite's object, and one attaches or detaches it. Sprites are looked up by index, and an
// unknown index is printed to the console and answered with -1. A nine-slice that was already on a
// sprite, or that a script passes in, is published before it is attached.
void F_SpriteNineSliceCreate(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetObject(result, NineSlice::Create());
}

void F_SpriteGetNineSlice(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc != 1) {
        Error_Report("Invalid number of arguments to sprite_get_nineslice() - should be 1 argument");
        return;
    }
    const int32_t index = PZGI32(args, 0);
    CSprite* sprite = Sprite_Get(index);
    if (!sprite) {
        ConsoleChannel.Printf("Sprite id %d not found\n", index);
        RValue_SetReal(result, -1.0);
        return;
    }
    NineSlice* n = sprite->m_pNineSlice;
    if (n) {
        // A record's nine-slice becomes the collector's once a script holds it.
        n->Publish();
    } else {
        n = NineSlice::Create();
    }
    // Runs for a found nine-slice as well as a new one, so a script's later edits reach the
    // sprite.
    sprite->SetNineSlice(n);
    RValue_SetObject(result, n);
}

void F_SpriteSetNineSlice(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc != 2) {
        Error_Report("Invalid number of arguments passed to sprite_set_nineslice() - should be 2 arguments");
        return;
    }
    // Stands as the result on each later path, a successful attach included.
    RValue_SetReal(result, -1.0);
    const int32_t index = PZGI32(args, 0);
    CSprite* sprite = Sprite_Get(index);
    if (!sprite) {
        ConsoleChannel.Printf("Sprite id %d not found\n", index);
        return;
    }
    const RValue& value = args[1];
    const bool isStruct = value.Kind() == KIND_OBJECT && value.pObj;
    // The struct test comes first so that an object is not converted to a number; only a plain -1
    // detaches.
    if (!isStruct && RValue_ToInt32(&value) == -1) {
        sprite->SetNineSlice(nullptr);
        return;
    }
    if (isStruct && value.pObj->kind == OBJECT_KIND_NINESLICE) {
        auto* n = static_cast<NineSlice*>(value.pObj);
        n->Publish();
        sprite->SetNineSlice(n);
        return;
    }
    ConsoleChannel.Printf("Invalid second argument passed to sprite_set_nineslice() - should be a nineslice object\n");
}
