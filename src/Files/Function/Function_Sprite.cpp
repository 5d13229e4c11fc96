// The sprite members of the resource family: queries of a sprite's frames, size, origin and box;
// changes of its origin, box and collision mask; sprites made from files, URLs and surfaces;
// copying, merging, deleting and saving them. Function_Resource_Init registers them. Each converts
// every argument before it looks a sprite up: a struct's toString or valueOf may delete, replace or
// change the very sprite.
#include "Files/Function/Function_Sprite.h"

#include <memory>
#include <string>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Platform/TBitmap.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/OutputChannel.h"
#include "Platform/RValue.h"

namespace {

// Flags given as numbers count when above 0.
bool SpriteFlag(const RValue* args, int32_t i) { return PZGI32(args, i) > 0; }

// A sprite has a single type value, so a skeletal sprite is not a vector one; callers that refuse
// both must test both.
bool IsVector(const CSprite* s) { return s->m_Type == SPRITE_TYPE_VECTOR; }
bool IsSkeleton(const CSprite* s) { return s->m_Type == SPRITE_TYPE_SKELETAL; }
// Whether the sprite keeps frame bitmaps of its own (not the package's page entries).
bool OwnsBitmaps(const CSprite* s) { return !(s->m_ppEntries && !s->m_OwnedEntries); }

// A 32-bit image as a PNG file of its own size in the save area.
void WriteImage(TBitmap* image, const char* name) {
    // The rows are null when the image gives no access; nothing is written then, and the caller is
    // not told.
    uint8_t* rows = image->BeginAccess(0, nullptr, nullptr);
    // Four bytes a pixel are required, so an image in a narrower format is skipped. The product is
    // taken in 64 bits: 64 by 32 needs 8192 bytes, and large sizes cannot wrap.
    if (rows && image->PixelBytes() >= int64_t(image->GetWidth()) * image->GetHeight() * 4)
        write_png_file(name, rows, image->GetWidth(), image->GetHeight());
    // Ends the access whether or not a file was written, so it pairs with BeginAccess on both
    // paths.
    image->EndAccess();
}

// Shared body of the numeric getters: it looks up the sprite of argument 0 and lets the caller's
// lambda pick the field, which runs only when the sprite exists. A missing sprite gives -1, and so
// does an origin of -1, so a script that must tell them apart has to ask F_SpriteExists.
template <typename Field>
void Query(RValue* result, const RValue* args, Field field) {
    const CSprite* s = Sprite_Get(PZGI32(args, 0));
    RValue_SetReal(result, s ? field(s) : -1.0);
}

}  // namespace

// Answers with the real 1 or 0, not with a boolean value.
void F_SpriteExists(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, Sprite_Exists(PZGI32(args, 0)) ? 1.0 : 0.0);
}
// Does not go through Query: the index is handed on unchecked, and the answer for a missing sprite
// is up to Sprite_GetName.
void F_SpriteGetName(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetString(result, Sprite_GetName(PZGI32(args, 0)));
}
void F_SpriteGetNumber(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    Query(result, args, [](const CSprite* s) { return double(s->m_NumFrames); });
}
void F_SpriteGetWidth(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    Query(result, args, [](const CSprite* s) { return double(s->m_Width); });
}
void F_SpriteGetHeight(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    Query(result, args, [](const CSprite* s) { return double(s->m_Height); });
}
void F_SpriteGetXOffset(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    Query(result, args, [](const CSprite* s) { return double(s->m_OriginX); });
}
void F_SpriteGetYOffset(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    Query(result, args, [](const CSprite* s) { return double(s->m_OriginY); });
}
void F_SpriteGetBBoxMode(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    Query(result, args, [](const CSprite* s) { return double(s->m_BBoxMode); });
}
void F_SpriteGetBBoxLeft(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    Query(result, args, [](const CSprite* s) { return double(s->m_BBoxLeft); });
}
void F_SpriteGetBBoxRight(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    Query(result, args, [](const CSprite* s) { return double(s->m_BBoxRight); });
}
void F_SpriteGetBBoxTop(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    Query(result, args, [](const CSprite* s) { return double(s->m_BBoxTop); });
}
void F_SpriteGetBBoxBottom(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    Query(result, args, [](const CSprite* s) { return double(s->m_BBoxBottom); });
}

// Both origin fields are stored before the radius is recomputed, so it never sees a new x with an
// old y. The instances are marked last, by index, once the sprite is consistent again. A missing
// sprite is ignored without an error.
void F_SpriteSetOffset(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t index = PZGI32(args, 0);
    const int32_t x = PZGI32(args, 1), y = PZGI32(args, 2);
    CSprite* s = Sprite_Get(index);
    if (!s) return;
    s->m_OriginX = x;
    s->m_OriginY = y;
    s->ComputeMaxRadius();
    Sprite_MarkInstancesDirty(index);
}

// The mode is passed on without a range check here; SetBBoxMode receives whatever number the
// script gave.
void F_SpriteSetBBoxMode(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t index = PZGI32(args, 0);
    const int32_t mode = PZGI32(args, 1);
    CSprite* s = Sprite_Get(index);
    if (!s) return;
    s->SetBBoxMode(mode);
    Sprite_MarkInstancesDirty(index);
}

// The edges stay floats and go on in the order left, top, right, bottom. Nothing here swaps them
// when left exceeds right.
void F_SpriteSetBBox(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t index = PZGI32(args, 0);
    const float left = PZGF(args, 1), top = PZGF(args, 2), right = PZGF(args, 3), bottom = PZGF(args, 4);
    CSprite* s = Sprite_Get(index);
    if (!s) return;
    s->SetManualBBox(left, top, right, bottom);
    Sprite_MarkInstancesDirty(index);
}

void F_SpriteCollisionMask(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t index = PZGI32(args, 0);
    const bool separate = SpriteFlag(args, 1);
    const int32_t mode = PZGI32(args, 2);
    const float rect[4] = {PZGF(args, 3), PZGF(args, 4), PZGF(args, 5), PZGF(args, 6)};
    const int32_t kind = PZGI32(args, 7);
    // Moves the tolerance into the top byte of a 32-bit word: 1 becomes 0x01000000 and 255 becomes
    // 0xFF000000. Higher bits fall off, so 256 acts as 0.
    const uint32_t tolerance = uint32_t(PZGI32(args, 8)) << 24;
    CSprite* s = Sprite_Get(index);
    // A sprite without frames is left alone silently. This comes before the type check, so an
    // empty vector sprite raises no error either.
    if (!s || s->m_NumFrames < 1) return;
    // Refuses every type but bitmap, so skeletal sprites end here too.
    if (s->m_Type != SPRITE_TYPE_BITMAP) {
        Error_Report("sprite_collision_mask: not supported for vector sprites");
        return;
    }
    // Every kind except the rectangle counts as precise. The flag is set before the mask is built,
    // so SetCollisionMask already runs with the new value.
    s->m_Precise = kind != MASK_KIND_RECTANGLE;
    s->SetCollisionMask(separate, mode, rect, kind, tolerance);
}

void F_SpriteSetAlphaFromSprite(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t index = PZGI32(args, 0), sourceIndex = PZGI32(args, 1);
    CSprite* s = Sprite_Get(index);
    const CSprite* source = Sprite_Get(sourceIndex);
    // Either sprite missing makes the call do nothing, unlike assign and merge, which raise for
    // it.
    if (!s || !source) return;
    // The destination is checked first, so when neither sprite is a bitmap one the error names the
    // sprite to change.
    if (s->m_Type != SPRITE_TYPE_BITMAP) {
        Error_Report("sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to change is a vector sprite");
        return;
    }
    if (source->m_Type != SPRITE_TYPE_BITMAP) {
        Error_Report("sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to derive transparency "
                     "from is a vector sprite");
        return;
    }
    s->SetAlphaFromSprite(source);
}

void F_SpriteAdd(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    // The result stays -1 until Sprite_Add returns its own.
    RValue_SetReal(result, -1.0);
    const char* name = PZGS(args, 0);
    const int32_t frames = PZGI32(args, 1);
    const bool removeBack = SpriteFlag(args, 2), smooth = SpriteFlag(args, 3);
    const int32_t xo = PZGI32(args, 4), yo = PZGI32(args, 5);
    RValue_SetReal(result, Sprite_Add(name, frames, false, removeBack, smooth, false, xo, yo, false));
}

void F_SpriteReplace(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t index = PZGI32(args, 0);
    const char* name = PZGS(args, 1);
    const int32_t frames = PZGI32(args, 2);
    const bool removeBack = SpriteFlag(args, 3), smooth = SpriteFlag(args, 4);
    const int32_t xo = PZGI32(args, 5), yo = PZGI32(args, 6);
    // Looked at after the conversions: one may have deleted the sprite, whose slot is not refilled.
    if (!Sprite_Exists(index)) {
        RValue_SetReal(result, -1.0);
        return;
    }
    // The cast keeps the number that reaches script from being negative: a return of -1 would
    // arrive as 4294967295, whereas the missing sprite above gives a plain -1.
    RValue_SetReal(result, double(uint32_t(Sprite_Replace(index, name, frames, true, removeBack, smooth, true, xo, yo))));
}

void F_SpriteCreateFromSurface(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t surface = PZGI32(args, 0), x = PZGI32(args, 1), y = PZGI32(args, 2), w = PZGI32(args, 3),
                  h = PZGI32(args, 4);
    const bool removeBack = SpriteFlag(args, 5), smooth = SpriteFlag(args, 6);
    const int32_t xo = PZGI32(args, 7), yo = PZGI32(args, 8);
    // The empty sprite is made before the surface is read, and its index is already the result. If
    // no image comes back, the script still holds the index of a sprite that exists but was not
    // filled.
    const int32_t index = Sprite_CreateEmpty();
    RValue_SetReal(result, index);
    TBitmap* image = GR_Surface_GetImage(surface, x, y, w, h);
    if (!image) return;
    // The last argument is the inverse of removeBack, so exactly one of the two is true.
    if (CSprite* s = Sprite_Get(index)) s->SetFromImage(image, true, removeBack, smooth, false, xo, yo, !removeBack);
    // The image belongs to this function, so SetFromImage must not keep the pointer.
    delete image;
}

void F_SpriteAddFromSurface(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t index = PZGI32(args, 0);
    const int32_t surface = PZGI32(args, 1), x = PZGI32(args, 2), y = PZGI32(args, 3), w = PZGI32(args, 4),
                  h = PZGI32(args, 5);
    const bool removeBack = SpriteFlag(args, 6), smooth = SpriteFlag(args, 7);
    CSprite* s = Sprite_Get(index);
    if (!s) return;
    if (s->m_Type != SPRITE_TYPE_BITMAP) {
        Error_Report("sprite_add_from_surface: not supported with vector sprites");
        return;
    }
    // Frames can be added only to a sprite with bitmaps of its own. One with page entries it does
    // not own is refused; one with no entries, or with owned ones, passes.
    if (!OwnsBitmaps(s)) {
        Error_Report("sprite_add_from_surface() requires the destination sprite to have been duplicated");
        return;
    }
    // Fetched after all the checks, so the refusals above have no image to free.
    TBitmap* image = GR_Surface_GetImage(surface, x, y, w, h);
    if (!image) return;
    s->AddFrameFromImage(image, removeBack, smooth, !removeBack);
    delete image;
}

void F_SpriteDelete(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    // Failure is reported as -1, not 0.
    RValue_SetReal(result, Sprite_Delete(PZGI32(args, 0)) ? 1.0 : -1.0);
}

void F_SpriteDuplicate(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t index = PZGI32(args, 0);
    const CSprite* s = Sprite_Get(index);
    if (!s) {
        RValue_SetReal(result, -1.0);
        return;
    }
    // A missing sprite only yields -1, while the two unsupported types raise an error.
    if (IsSkeleton(s)) {
        Error_Report("sprite_duplicate: not supported for skeleton based sprites");
        return;
    }
    if (IsVector(s)) {
        Error_Report("sprite_duplicate: not supported for vector sprites");
        return;
    }
    RValue_SetReal(result, Sprite_Duplicate(index));
}

namespace {

// The checks assign and merge make, in their order; false when one raised.
bool CanCopy(const char* op, const char* missing, int32_t destination, int32_t source) {
    const CSprite* d = Sprite_Get(destination);
    const CSprite* s = Sprite_Get(source);
    if (!d || !s) {
        // The caller's text goes through "%s", so a percent sign in it would not be read as a
        // format.
        Error_Report("%s", missing);
        return false;
    }
    if (IsVector(d)) {
        Error_Report("%s: not supported for vector sprites - destination sprite is a vector sprite", op);
        return false;
    }
    if (IsVector(s)) {
        Error_Report("%s: not supported for vector sprites - source sprite is a vector sprite", op);
        return false;
    }
    // Both vector checks come before the skeleton ones: a skeletal destination with a vector
    // source is reported as a vector source.
    if (IsSkeleton(d)) {
        Error_Report("%s: not supported for skeleton based sprites - destination sprite is a skeleton sprite", op);
        return false;
    }
    if (IsSkeleton(s)) {
        Error_Report("%s: not supported for skeleton based sprites - source sprite is a skeleton sprite", op);
        return false;
    }
    return true;
}

}  // namespace

void F_SpriteAssign(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t destination = PZGI32(args, 0), source = PZGI32(args, 1);
    if (!CanCopy("sprite_assign", "Cannot assign to or from non-existing sprite", destination, source)) return;
    // Sprite_Assign can still fail after the checks have passed, and that gets its own error.
    if (!Sprite_Assign(destination, source)) Error_Report("Error assigning a sprite.");
}

void F_SpriteMerge(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t destination = PZGI32(args, 0), source = PZGI32(args, 1);
    if (!CanCopy("sprite_merge", "Cannot merge to or from non-existing sprite", destination, source)) return;
    // Both pointers are used without a null test because CanCopy has just found both sprites and
    // no argument is converted in between.
    Sprite_Get(destination)->Merge(Sprite_Get(source));
}

void F_SpriteSave(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t index = PZGI32(args, 0), frame = PZGI32(args, 1);
    // Copied into a string, so the name no longer depends on the argument's storage while the
    // image is fetched and written.
    const std::string name = PZGS(args, 2);
    const CSprite* s = Sprite_Get(index);
    if (!s) return;
    if (s->m_Type != SPRITE_TYPE_BITMAP) {
        Error_Report("sprite_save: not supported for vector sprites");
        return;
    }
    TBitmap* image = s->GetFrameImage(frame);
    if (!image) {
        // No bitmap for the frame is only logged to the console; the script goes on without an
        // error.
        ConsoleChannel.Printf("sprite_save() failed - no bitmap data available\n");
        return;
    }
    // The bitmap's own size: frames taken from pages at a reduced scale are smaller than the sprite.
    // The image goes however the write ends (a refused allocation raises).
    const std::unique_ptr<TBitmap> owned(image);
    WriteImage(image, name.c_str());
}

void F_SpriteSaveStrip(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t index = PZGI32(args, 0);
    const std::string name = PZGS(args, 1);
    const CSprite* s = Sprite_Get(index);
    if (!s) return;
    if (s->m_Type != SPRITE_TYPE_BITMAP) {
        Error_Report("sprite_save_strip: not supported for vector sprites");
        return;
    }
    // With no frames there is no strip to build, so the call ends without a message.
    if (s->m_NumFrames < 1) return;
    bool missing = false;
    TBitmap* image = s->GetStripImage(&missing);
    // The flag and the image are tested separately: if some bitmap data was missing but an image
    // still came back, the message is printed and the strip is saved all the same.
    if (missing) ConsoleChannel.Printf("sprite_save_strip() failed - Missing bitmap data\n");
    if (!image) return;
    const std::unique_ptr<TBitmap> owned(image);  // goes however the write ends (it may raise)
    WriteImage(image, name.c_str());
}
