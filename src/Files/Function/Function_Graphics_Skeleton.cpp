// The skeleton built-ins of the graphics family and the two texture queries beside them. Each reads
// and converts every argument first (a struct's toString or valueOf may swap the instance's sprite,
// which releases its state, or delete a sprite), then finds the calling instance's skeleton state or
// the sprite's skeleton data, makes one call into the skeleton module and returns its answer.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Graphics_Skeleton.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/Image_Main.h"
#include "Files/Run/Run_Query.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_Registry.h"
#include "Platform/Instance.h"
#include "Platform/OutputChannel.h"
#include "Platform/RValue.h"
#include "Platform/ScriptArray.h"
#include "Platform/Saturate.h"
#include "Platform/ScriptArray_Results.h"

// Connects script calls to the skeleton module. A typical built-in puts a fallback answer in
// result, converts its arguments, asks State for the caller's skeleton or SkeletalSprite for a
// sprite's, and replaces the fallback once that lookup has succeeded, so an early return still
// leaves a defined answer. The order matters because a conversion can run script code that
// invalidates a pointer fetched earlier. Built-ins that answer with several values either build an
// array in result or fill a list the script passes by index. Two settings, g_SkeletonBlendModes
// and g_TextureGlobalScale, are global rather than kept per instance.
#define VANTLE_BUILTIN(name) void name(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args)

namespace {

// The calling instance's state, resolved through the guard (GetSkeletonInstance): looked up only
// after every argument is converted.
CSkeletonAnimation* State(CInstance* self) {
    // The instance test has to come first, since self may be a struct without an instance's
    // members. A struct caller therefore ends up on the same null path as an instance that has no
    // skeleton.
    return Query_IsInstance(self) ? self->GetSkeletonInstance() : nullptr;
}
void Real(RValue* result, double v) { RValue_SetReal(result, v); }
void Bool(RValue* result, bool v) { RValue_SetBool(result, v); }
// A null text becomes an empty string here, so the built-ins can pass on a name from the skeleton
// module without testing it.
void SkeletonText(RValue* result, const char* text) { RValue_SetString(result, text ? text : ""); }

// A name argument: its text, or none for a value that is not a string.
const char* NameArg(const RValue* args, int32_t argc, int32_t i) {
    // The count is tested before args[i] is touched, so an optional name that was left out is not
    // read past the end of the arguments. Callers hand the null on to the skeleton module as "no
    // name given".
    if (i >= argc || (args[i].kind & KIND_MASK) != KIND_STRING) return nullptr;
    return PZGS(args, i);
}

// Null covers four cases: no such sprite, a sprite of another kind, no skeleton data, or data that
// is not valid. The order of the tests matters, as each one makes the next dereference possible.
CSprite* SkeletalSprite(int32_t index) {
    CSprite* s = Sprite_Get(index);
    return s && s->m_Type == SPRITE_TYPE_SKELETAL && s->m_pSkeletonData && s->m_pSkeletonData->IsValid() ? s
                                                                                                           : nullptr;
}

// Error_Report can come back to its caller when errors are caught silently, so whoever calls this
// must still test for null before using the list.
CDsList* ListOrRaise(int32_t index) {
    CDsList* l = DsList_Get(index);
    if (!l) Error_Report("Data structure with index does not exist.");
    return l;
}

// The pointers refer to strings owned elsewhere, which have to stay alive until the loop ends. The
// temporary value made for a name is released on the same turn, after Add has returned.
void AddNames(CDsList* list, const std::vector<const std::string*>& names) {
    for (const std::string* n : names) {
        RValue v{};
        RValue_SetString(&v, n->c_str());
        list->Add(&v);
        RValue_Free(&v);
    }
}

// The frame of a position argument and the built-in's reset of a track 0 that starts over.
void ResetFrame(CInstance* self, CSkeletonAnimation* s) {
    // The frame is held in two places, the instance's image index and track 0 of the skeleton
    // state, and both go back to zero together. Callers come here after State has returned a
    // state, which also proves that self is an instance.
    self->imageIndex = 0;
    s->SetFrame(0, 0);
}

}  // namespace

// Answers 0 when the caller has no skeleton and 1 otherwise. With a single argument the animation
// loops.
VANTLE_BUILTIN(F_SkeletonAnimationSet) {
    Real(result, 0);
    const char* name = NameArg(args, argc, 0);
    const bool loop = argc > 1 ? PZGB(args, 1) : true;
    CSkeletonAnimation* s = State(self);
    if (!s) return;
    // A false answer from SetAnimation does not change the result; it leads to the frame reset,
    // and 1 is still reported.
    if (!s->SetAnimation(name, loop, self)) ResetFrame(self, s);
    Real(result, 1);
}

// Works like F_SkeletonAnimationSet for a chosen track, but its fallback is -1 instead of 0, so
// scripts must not test the two answers alike.
VANTLE_BUILTIN(F_SkeletonAnimationSetExt) {
    Real(result, -1);
    const char* name = NameArg(args, argc, 0);
    const int32_t track = PZGI32(args, 1);
    const bool loop = argc > 2 ? PZGB(args, 2) : true;
    CSkeletonAnimation* s = State(self);
    if (!s) return;
    // Track 0 is the one tied to the image index: a false answer for track 2 leaves imageIndex
    // alone. The call must stay on the left of the &&, because with the track test first it would
    // be skipped for the other tracks.
    if (!s->SetAnimationOnTrack(name, track, loop, self) && track == 0) ResetFrame(self, s);
    Real(result, 1);
}

VANTLE_BUILTIN(F_SkeletonAnimationGet) {
    SkeletonText(result, "");
    // Called without arguments this asks about track 0, and args[0] is then not read.
    const int32_t track = argc == 1 ? PZGI32(args, 0) : 0;
    if (CSkeletonAnimation* s = State(self)) SkeletonText(result, s->GetAnimationName(track));
}

// Both names go through PZGS, so unlike the names read by NameArg they are converted whatever
// their kind. The three conversions are separate statements, which fixes their order.
VANTLE_BUILTIN(F_SkeletonAnimationMix) {
    Real(result, -1);
    const char* from = PZGS(args, 0);
    const char* to = PZGS(args, 1);
    const float duration = PZGF(args, 2);
    if (CSkeletonAnimation* s = State(self)) {
        s->SetMix(from, to, duration);
        Real(result, 1);
    }
}

// The fallback 0 is also a possible duration, so a script cannot tell a caller without a skeleton
// from an animation of zero length by this answer.
VANTLE_BUILTIN(F_SkeletonAnimationGetDuration) {
    Real(result, 0);
    const char* name = PZGS(args, 0);
    if (CSkeletonAnimation* s = State(self)) Real(result, s->GetAnimationDuration(name));
}

VANTLE_BUILTIN(F_SkeletonAnimationGetFrames) {
    Real(result, 0);
    const char* name = PZGS(args, 0);
    if (CSkeletonAnimation* s = State(self)) Real(result, s->GetAnimationFrameCount(name));
}

// The result stays 0 whether or not there was a track to clear.
VANTLE_BUILTIN(F_SkeletonAnimationClear) {
    Real(result, 0);
    const int32_t track = PZGI32(args, 0);
    if (CSkeletonAnimation* s = State(self)) s->ClearTrack(track);
}

VANTLE_BUILTIN(F_SkeletonAnimationGetFrame) {
    Real(result, -1);
    const int32_t track = PZGI32(args, 0);
    if (CSkeletonAnimation* s = State(self)) Real(result, s->GetFrame(track));
}

// The frame is passed on without a range check, and the result is 0 in either case.
// F_SkeletonAnimationSetPosition is the variant that wraps and clamps its argument first.
VANTLE_BUILTIN(F_SkeletonAnimationSetFrame) {
    Real(result, 0);
    const int32_t track = PZGI32(args, 0);
    const float frame = PZGF(args, 1);
    if (CSkeletonAnimation* s = State(self)) s->SetFrame(track, frame);
}

VANTLE_BUILTIN(F_SkeletonAnimationIsLooping) {
    Bool(result, false);
    const int32_t track = PZGI32(args, 0);
    if (CSkeletonAnimation* s = State(self)) Bool(result, s->IsLooping(track));
}

VANTLE_BUILTIN(F_SkeletonAnimationIsFinished) {
    Bool(result, false);
    const int32_t track = PZGI32(args, 0);
    if (CSkeletonAnimation* s = State(self)) Bool(result, s->IsFinished(track));
}

// Turns the track's current frame into a fraction from 0 to 1, or keeps -1 when there is no
// skeleton or the frame count is 0.
VANTLE_BUILTIN(F_SkeletonAnimationGetPosition) {
    Real(result, -1);
    const int32_t track = PZGI32(args, 0);
    CSkeletonAnimation* s = State(self);
    if (!s) return;
    // No animation name is passed, so the count is asked for by track alone. A zero count returns
    // on the next line, before it could become the divisor.
    const int32_t frames = Saturate_Int32(s->GetAnimationFrames(nullptr, track));
    if (frames == 0) return;
    double p = double(Saturate_Int32(s->GetFrame(track))) / frames;
    // The clamp handles a frame outside the counted range. With 30 frames, frame 15 gives 0.5,
    // while frame 45 gives 1.5 and is answered as 1.
    Real(result, p < 0 ? 0 : p > 1 ? 1 : p);
}

// The inverse of F_SkeletonAnimationGetPosition, except that positions wrap instead of clamping: 1
// has no fractional part and therefore selects frame 0.
VANTLE_BUILTIN(F_SkeletonAnimationSetPosition) {
    Real(result, 0);
    const int32_t track = PZGI32(args, 0);
    double p = PZGR(args, 1);
    CSkeletonAnimation* s = State(self);
    if (!s) return;
    // An infinity would turn into NaN in the subtraction below, and NaN has no frame, so such
    // positions are dropped and the track stays as it is.
    if (!std::isfinite(p)) return;
    // Keeps the fractional part and moves a negative one up into range: 1.25 becomes 0.25, and
    // -0.25 becomes 0.75, a quarter back from the end.
    double f = p - std::trunc(p);
    if (f < 0) f += 1;
    const int32_t frames = Saturate_Int32(s->GetAnimationFrames(nullptr, track));
    if (frames == 0) return;
    int32_t frame = Saturate_Int32(f * frames);
    // Adding 1 to a tiny negative fraction can round to exactly 1, which would give a frame equal
    // to the count. The clamp brings that back to the last frame. In the ordinary case 0.75 of 40
    // frames is frame 30.
    frame = frame < 0 ? 0 : frame > frames - 1 ? frames - 1 : frame;
    s->SetFrame(track, float(frame));
}

VANTLE_BUILTIN(F_SkeletonAnimationGetEventFrames) {
    const char* animation = PZGS(args, 0);
    const char* event = PZGS(args, 1);
    std::vector<float> frames;
    if (CSkeletonAnimation* s = State(self)) frames = s->GetEventFrames(animation, event);
    // An empty vector means either no skeleton or no matching event, and both are answered with
    // the one-element array [-1]. Scripts therefore get an array with at least one element.
    if (frames.empty()) {
        CreateRealArray(result, {-1});
        return;
    }
    // The frames are widened to double because the pointer form of CreateRealArray is given
    // doubles.
    std::vector<double> d(frames.begin(), frames.end());
    CreateRealArray(result, int32_t(d.size()), d.data());
}

VANTLE_BUILTIN(F_SkeletonSkinSet) {
    Real(result, -1);
    // A combined skin is the argument's own object (the argument keeps it alive); anything else is
    // a name, converted before the state is looked up.
    CSkeletonSkinRef* ref = nullptr;
    const char* name = nullptr;
    // The kind, the null test and the object's own kind are checked in this order before the cast,
    // as the static_cast itself verifies nothing. An object of another sort falls through to the
    // conversion to a name.
    if ((args[0].kind & KIND_MASK) == KIND_OBJECT && args[0].pObj && args[0].pObj->kind == OBJECT_KIND_SKELETONSKIN)
        ref = static_cast<CSkeletonSkinRef*>(args[0].pObj);
    else
        name = PZGS(args, 0);
    CSkeletonAnimation* s = State(self);
    if (!s) return;
    // The answer becomes 1 on the route by name; after a skin object has been set it remains -1.
    if (ref) {
        s->SetSkin(ref);
        return;
    }
    s->SetSkinByName(name);
    Real(result, 1);
}

// Builds a combined skin from an array of skin names and returns it as an object. The result is
// cleared first, so the error returns and a caller without a skeleton leave it cleared.
VANTLE_BUILTIN(F_SkeletonSkinCreate) {
    RValue_Clear(result);
    if ((args[1].kind & KIND_MASK) != KIND_ARRAY || !args[1].pArray) {
        Error_Report("skeleton_skin_create argument 2 incorrect type (%s) expecting an Array", RValue_KindName(&args[1]));
        return;
    }
    CScriptArray* array = args[1].pArray;
    // The names are copied out of the array before argument 0 is converted. That conversion can
    // run a script which changes the array, and pointers into its elements might not survive it.
    std::vector<std::string> names;
    for (int32_t i = 0; i < array->GetLength(); ++i) {
        const RValue* e = array->GetElement(i);
        // Elements have to be strings already; a number is refused instead of converted. The
        // message counts arguments from 1 but elements from 0, so "argument 2 [array element 0]"
        // is the first entry of args[1].
        if ((e->kind & KIND_MASK) != KIND_STRING) {
            Error_Report("skeleton_skin_create argument 2 [array element %d] incorrect type (%s) expecting a String", i,
                         RValue_KindName(e));
            return;
        }
        names.emplace_back(PZGS(e, 0));
    }
    const std::string name = PZGS(args, 0);
    CSkeletonAnimation* s = State(self);
    // The skeleton itself is tested as well as the state, because the new skin object is built
    // from that state.
    if (!s || !s->m_pSkeleton) return;
    RValue_SetObject(result, new CSkeletonSkinRef(s, name.c_str(), names));
}

VANTLE_BUILTIN(F_SkeletonSkinGet) {
    SkeletonText(result, "");
    if (CSkeletonAnimation* s = State(self)) SkeletonText(result, s->GetSkinName());
}

// The second argument selects the mode. A string names an attachment, and anything else is read as
// a sprite index, from which an attachment is made when the slot has none of that name.
VANTLE_BUILTIN(F_SkeletonAttachmentSet) {
    Real(result, -1);
    const char* slot = PZGS(args, 0);
    // Decided once, before any conversion, so that the argument is converted in just one of the
    // two ways and the later branch agrees with it.
    const bool named = (args[1].kind & KIND_MASK) == KIND_STRING;
    const char* attachment = named ? PZGS(args, 1) : nullptr;
    const int32_t index = named ? -1 : PZGI32(args, 1);
    CSkeletonAnimation* s = State(self);
    if (!s) return;
    if (named) {
        s->SetAttachment(slot, attachment, false);
    } else {
        const CSprite* sprite = Sprite_Get(index);
        // The name is copied because creating the attachment can run scripts, and those may delete
        // the sprite that owns the text.
        const std::string name = sprite && sprite->m_pName ? sprite->m_pName : "";
        // Repeated calls with the same sprite reuse the attachment made the first time. A new one
        // uses frame 0, the sprite's origin as its offset, scale 1, angle 0 and full alpha.
        if (sprite && !s->HasAttachment(slot, name.c_str(), false))
            s->CreateSpriteAttachment(name.c_str(), sprite, 0, 0xFFFFFFFFu, false, float(sprite->m_OriginX),
                                      float(sprite->m_OriginY), 1, 1, 0, 1);
        s = State(self);  // an error raised while creating may have run scripts
        if (!s) return;
        // After the scripts that may have run, sprite is compared with null but no longer
        // followed. An index that named no sprite passes a null attachment for the slot.
        s->SetAttachment(slot, sprite ? name.c_str() : nullptr, false);
    }
    Real(result, 1);
}

VANTLE_BUILTIN(F_SkeletonAttachmentGet) {
    SkeletonText(result, "");
    const char* slot = PZGS(args, 0);
    if (CSkeletonAnimation* s = State(self)) SkeletonText(result, s->GetAttachmentName(slot));
}

namespace {

// Shared body of the four create and replace built-ins. The colour flag says whether arguments 8
// and 9 exist, and replace is handed through to the skeleton module.
void CreateAttachment(RValue* result, CInstance* self, int32_t argc, const RValue* args, bool colour, bool replace) {
    Real(result, -1);
    const char* name = PZGS(args, 0);
    const int32_t index = PZGI32(args, 1), frame = PZGI32(args, 2);
    const float x = PZGF(args, 3), y = PZGF(args, 4), xs = PZGF(args, 5), ys = PZGF(args, 6), angle = PZGF(args, 7);
    // Without the flag the arguments are not read at all, since the shorter calls need not supply
    // them. White and alpha 1 take their place.
    const uint32_t c = colour ? uint32_t(PZGI32(args, 8)) : 0xFFFFFFFFu;
    const float alpha = colour ? PZGF(args, 9) : 1;
    CSkeletonAnimation* s = State(self);
    if (!s) return;
    const CSprite* sprite = Sprite_Get(index);
    // A missing sprite or a negative frame ends the call quietly with -1. The upper end of the
    // frame range is not tested here.
    if (!sprite || frame < 0) return;
    // A sprite of the wrong kind is reported on the console instead of raising a script error, so
    // the script carries on and sees -1.
    if (sprite->m_Type != SPRITE_TYPE_BITMAP) {
        ConsoleChannel.Printf("ERROR: Sprite '%s' is not valid for use as an attachment (must be a bitmap)\n",
                              sprite->m_pName ? sprite->m_pName : "");
        return;
    }
    s->CreateSpriteAttachment(name, sprite, frame, c, replace, x, y, xs, ys, angle, alpha);
    (void)argc;
    Real(result, 1);
}

}  // namespace

// The last two arguments of these four calls are colour and then replace; nothing else differs
// between them.
VANTLE_BUILTIN(F_SkeletonAttachmentCreate) { CreateAttachment(result, self, argc, args, false, false); }
VANTLE_BUILTIN(F_SkeletonAttachmentCreateColour) { CreateAttachment(result, self, argc, args, true, false); }
VANTLE_BUILTIN(F_SkeletonAttachmentReplace) { CreateAttachment(result, self, argc, args, false, true); }
VANTLE_BUILTIN(F_SkeletonAttachmentReplaceColour) { CreateAttachment(result, self, argc, args, true, true); }

VANTLE_BUILTIN(F_SkeletonAttachmentDestroy) {
    RValue_Clear(result);
    const char* name = PZGS(args, 0);
    CSkeletonAnimation* s = State(self);
    if (!s) return;
    // A name that does not exist produces a console line, not a script error, and the result is
    // cleared either way.
    if (!s->DestroyAttachment(name))
        ConsoleChannel.Printf("skeleton_attachment_destroy: Attempted to destroy non-existant attachment '%s'\n", name);
}

VANTLE_BUILTIN(F_SkeletonAttachmentExists) {
    RValue_Clear(result);
    const char* name = PZGS(args, 0);
    // The null slot makes this a question about the name alone. Without a skeleton the result
    // stays as RValue_Clear left it and is not set to false.
    if (CSkeletonAnimation* s = State(self)) Bool(result, s->HasAttachment(nullptr, name, true));
}

VANTLE_BUILTIN(F_SkeletonCollisionDrawSet) {
    Real(result, -1);
    const bool draw = PZGB(args, 0);
    if (CSkeletonAnimation* s = State(self)) {
        // The flag lives in the skeleton state, so it lasts no longer than that state: swapping
        // the sprite, which releases the state, drops it too.
        s->m_DrawCollision = draw;
        Real(result, 1);
    }
}

namespace {

// The member function is a template argument, so the four bone built-ins share one body. The
// answers are -1 without a skeleton, 0 when the operation returns false and 1 when it returns
// true. The map index is passed on without being looked up here.
template <bool (CSkeletonAnimation::*Op)(const char*, int32_t)>
void BoneMap(RValue* result, CInstance* self, const RValue* args) {
    Real(result, -1);
    const char* bone = PZGS(args, 0);
    const int32_t map = PZGI32(args, 1);
    if (CSkeletonAnimation* s = State(self)) Real(result, (s->*Op)(bone, map) ? 1 : 0);
}

}  // namespace

VANTLE_BUILTIN(F_SkeletonBoneDataGet) { BoneMap<&CSkeletonAnimation::GetBoneData>(result, self, args); }
VANTLE_BUILTIN(F_SkeletonBoneDataSet) { BoneMap<&CSkeletonAnimation::SetBoneData>(result, self, args); }
VANTLE_BUILTIN(F_SkeletonBoneStateGet) { BoneMap<&CSkeletonAnimation::GetBoneState>(result, self, args); }
VANTLE_BUILTIN(F_SkeletonBoneStateSet) { BoneMap<&CSkeletonAnimation::SetBoneState>(result, self, args); }

namespace {

// The arguments the three skeleton drawers share: the sprite or instance, the animation and skin
// names, frame or time, position, scales, angle, colour and alpha, all read before anything is found.
struct DrawArgs {
    // A sprite index for F_DrawSkeleton and F_DrawSkeletonTime, but an instance id for
    // F_DrawSkeletonInstance.
    int32_t index;
    // Null when the argument is not a string, as for the skin below; the drawers receive the null
    // unchanged.
    const char* animation;
    const char* skin;
    // F_DrawSkeletonTime passes the frame field on as a time.
    float frame, x, y, xs, ys, angle;
    uint32_t colour;
    float alpha;
};
DrawArgs ReadDrawArgs(const RValue* args, int32_t argc) {
    // The fields are filled by statements and comma operators, which run from left to right.
    // Scripts triggered by conversions therefore run in argument order, which C++ does not promise
    // for the arguments of one function call.
    DrawArgs d{};
    d.index = PZGI32(args, 0);
    d.animation = NameArg(args, argc, 1);
    d.skin = NameArg(args, argc, 2);
    d.frame = PZGF(args, 3), d.x = PZGF(args, 4), d.y = PZGF(args, 5);
    d.xs = PZGF(args, 6), d.ys = PZGF(args, 7), d.angle = PZGF(args, 8);
    d.colour = uint32_t(PZGI32(args, 9));
    d.alpha = PZGF(args, 10);
    return d;
}

}  // namespace

VANTLE_BUILTIN(F_DrawSkeleton) {
    Real(result, -1);
    const DrawArgs d = ReadDrawArgs(args, argc);
    CSprite* sprite = SkeletalSprite(d.index);
    if (!sprite) return;
    // The caller is handed to the drawer just when it shows this very sprite. In other cases null
    // is passed and the sprite's data is drawn without an instance.
    CInstance* in = Query_IsInstance(self) && self->spriteIndex == d.index ? self : nullptr;
    // The return value is dropped on purpose: the call makes the guard resolve the instance's
    // state before the drawer is given the instance.
    if (in) in->GetSkeletonInstance();
    sprite->m_pSkeletonData->DrawAnimation(d.animation, d.skin, d.colour, in, d.frame, d.x, d.y, d.xs, d.ys, d.angle,
                                           d.alpha);
}

VANTLE_BUILTIN(F_DrawSkeletonTime) {
    Real(result, -1);
    const DrawArgs d = ReadDrawArgs(args, argc);
    CSprite* sprite = SkeletalSprite(d.index);
    if (!sprite) return;
    sprite->m_pSkeletonData->DrawTime(d.animation, d.skin, d.colour, d.frame, d.x, d.y, d.xs, d.ys, d.angle, d.alpha);
}

VANTLE_BUILTIN(F_DrawSkeletonInstance) {
    Real(result, -1);
    const DrawArgs d = ReadDrawArgs(args, argc);
    const int32_t id = d.index;
    // A negative id skips the search and is reported like an id that finds nothing.
    CInstance* in = id >= 0 ? Instance_Find(id) : nullptr;
    if (!in) {
        ConsoleChannel.Printf("skeleton_draw_instance: could not find specified instance %d\n", id);
        return;
    }
    CSkeletonAnimation* s = in->GetSkeletonInstance();
    if (!s) {
        ConsoleChannel.Printf("skeleton_draw_instance: specified instance %d does not have skeleton data\n", id);
        return;
    }
    CSprite* sprite = Sprite_Get(in->spriteIndex);
    // The state must have been built from the data the sprite holds now. Without this test
    // DrawInstance could combine the state of one skeleton with the data of another. Unlike the
    // two failures above, this one prints nothing.
    if (!sprite || sprite->m_Type != SPRITE_TYPE_SKELETAL || sprite->m_pSkeletonData != s->m_pData) return;
    sprite->m_pSkeletonData->DrawInstance(s, d.animation, d.skin, d.colour, d.frame, d.x, d.y, d.xs, d.ys, d.angle,
                                          d.alpha);
}

VANTLE_BUILTIN(F_DrawEnableSkeletonBlendmodes) {
    g_SkeletonBlendModes = PZGB(args, 0);
    Real(result, -1);
}

VANTLE_BUILTIN(F_DrawGetEnableSkeletonBlendmodes) { Real(result, g_SkeletonBlendModes ? 1 : 0); }

namespace {

// Common body of the four name lists: names collects pointers to the strings, and AddNames puts
// them in the script's list. The list is not emptied first, so the names join what it already
// holds. The result is -1 throughout, as the answer is in the list.
template <typename Names>
void ListOf(RValue* result, const RValue* args, const char* error, Names names) {
    Real(result, -1);
    const int32_t index = PZGI32(args, 0), listIndex = PZGI32(args, 1);
    CSprite* sprite = SkeletalSprite(index);
    if (!sprite) {
        // The message goes through "%s" so that a percent sign in it could not be taken for a
        // format.
        Error_Report("%s", error);
        return;
    }
    CDsList* list = ListOrRaise(listIndex);
    if (!list) return;
    std::vector<const std::string*> out;
    names(*sprite->m_pSkeletonData->m_pSkeletonData, &out);
    AddNames(list, out);
}

}  // namespace

VANTLE_BUILTIN(F_SkeletonAnimationList) {
    ListOf(result, args, "skeleton_animation_list: Sprite is not a Skeleton",
           [](const Kit::SkeletonData& d, std::vector<const std::string*>* out) {
               for (const auto& a : d.animations) out->push_back(&a->name);
           });
}
VANTLE_BUILTIN(F_SkeletonSkinList) {
    ListOf(result, args, "skeleton_skin_list: Sprite is not a Skeleton",
           [](const Kit::SkeletonData& d, std::vector<const std::string*>* out) {
               for (const auto& s : d.skins) out->push_back(&s->name);
           });
}
VANTLE_BUILTIN(F_SkeletonBoneList) {
    ListOf(result, args, "skeleton_bone_list: Sprite is not a Skeleton",
           [](const Kit::SkeletonData& d, std::vector<const std::string*>* out) {
               // Bones and slots are stored by value, animations and skins behind pointers. The
               // loop variable must stay a reference, or the address pushed here would be that of
               // a copy which dies at the end of the turn.
               for (const auto& b : d.bones) out->push_back(&b.name);
           });
}
VANTLE_BUILTIN(F_SkeletonSlotList) {
    ListOf(result, args, "skeleton_slot_list: Sprite is not a Skeleton",
           [](const Kit::SkeletonData& d, std::vector<const std::string*>* out) {
               for (const auto& s : d.slots) out->push_back(&s.name);
           });
}

namespace {

// Per slot a new map of its name, bone and attachment ("(none)" for none), its index added to the list.
void AddSlotMaps(CDsList* list, const Kit::SkeletonData& d, const std::vector<std::string>& attachments) {
    // The attachments run parallel to the slots: entry i belongs to slot i, so the vector needs at
    // least as many entries as there are slots.
    const std::vector<Kit::SlotData>& slots = d.slots;
    for (size_t i = 0; i < slots.size(); ++i) {
        const std::string& a = attachments[i];
        const int32_t map = DsMap_Build(3, "name", 0.0, slots[i].name.c_str(), "bone", 0.0,
                                        d.bones[size_t(slots[i].bone)].name.c_str(), "attachment", 0.0,
                                        a.empty() ? "(none)" : a.c_str());
        RValue v{};
        // The map travels as a plain number, so unlike the strings in AddNames the value needs no
        // release. The maps are not destroyed here either; the list is what holds their indices.
        RValue_SetReal(&v, map);
        list->Add(&v);
    }
}

}  // namespace

VANTLE_BUILTIN(F_SkeletonSlotData) {
    Real(result, -1);
    const int32_t index = PZGI32(args, 0), listIndex = PZGI32(args, 1);
    CSprite* sprite = SkeletalSprite(index);
    if (!sprite) {
        Error_Report("skeleton_slot_map: Sprite is not a Skeleton");
        return;
    }
    CDsList* list = ListOrRaise(listIndex);
    if (!list) return;
    const Kit::SkeletonData& d = *sprite->m_pSkeletonData->m_pSkeletonData;
    std::vector<std::string> attachments;
    // These are the attachments recorded in the sprite's data, not what some instance shows at the
    // moment. F_SkeletonSlotDataInstance reports the latter.
    for (const Kit::SlotData& slot : d.slots) attachments.push_back(slot.attachment);
    AddSlotMaps(list, d, attachments);
    Real(result, 1);
}

VANTLE_BUILTIN(F_SkeletonSlotDataInstance) {
    Real(result, -1);
    const int32_t listIndex = PZGI32(args, 0);
    CSkeletonAnimation* s = State(self);
    if (!s || !s->m_pSkeleton) return;
    CDsList* list = ListOrRaise(listIndex);
    if (!list) return;
    std::vector<std::string> attachments;
    // The attachments come from the live slots, while names and bones come from the skeleton's
    // data, so both must hold their slots in the same order.
    for (const Kit::Slot& slot : s->m_pSkeleton->slots)
        attachments.push_back(slot.attachment ? slot.attachment->name : "");
    AddSlotMaps(list, *s->m_pSkeleton->data, attachments);
    Real(result, 1);
}

VANTLE_BUILTIN(F_DrawSkeletonCollision) {
    // The colour argument is read by callers' habit only: bounds draw in the current colour.
    Real(result, -1);
    // There is no skin argument here, so the numbers start at argument 2, one earlier than in
    // ReadDrawArgs.
    const int32_t index = PZGI32(args, 0);
    const char* animation = NameArg(args, argc, 1);
    const float frame = PZGF(args, 2), x = PZGF(args, 3), y = PZGF(args, 4), xs = PZGF(args, 5), ys = PZGF(args, 6),
                angle = PZGF(args, 7);
    CSprite* sprite = SkeletalSprite(index);
    if (!sprite) return;
    sprite->m_pSkeletonData->DrawCollision(animation, sprite, frame, x, y, xs, ys, angle);
}

VANTLE_BUILTIN(F_SkeletonSlotColourSet) {
    Real(result, -1);
    const char* slot = PZGS(args, 0);
    const uint32_t colour = uint32_t(PZGI32(args, 1));
    const float alpha = PZGF(args, 2);
    if (CSkeletonAnimation* s = State(self)) {
        // Colour and alpha are applied by two calls whose outcome is not examined: 1 means that
        // the caller has a skeleton, not that the slot was found.
        s->SetSlotColour(slot, colour);
        s->SetSlotAlpha(slot, alpha);
        Real(result, 1);
    }
}

VANTLE_BUILTIN(F_SkeletonSlotColourGet) {
    Real(result, -1);
    const char* slot = PZGS(args, 0);
    if (CSkeletonAnimation* s = State(self)) Real(result, double(s->GetSlotColour(slot)));
}

VANTLE_BUILTIN(F_SkeletonSlotAlphaGet) {
    Real(result, -1);
    const char* slot = PZGS(args, 0);
    if (CSkeletonAnimation* s = State(self)) Real(result, s->GetSlotAlpha(slot));
}

VANTLE_BUILTIN(F_SkeletonGetMinmax) {
    float a = 0, b = 0, c = 0, d = 0;
    CSkeletonAnimation* s = State(self);
    // Zeros replace the numbers after a failure too, in case some were already written. The script
    // gets four elements either way.
    if (!s || !s->GetMinMax(&a, &b, &c, &d)) a = b = c = d = 0;
    CreateRealArray(result, {a, b, c, d});
}

VANTLE_BUILTIN(F_SkeletonGetNumBounds) {
    Real(result, 0);
    if (CSkeletonAnimation* s = State(self)) Real(result, s->GetBoundsCount());
}

VANTLE_BUILTIN(F_SkeletonGetBounds) {
    const int32_t n = PZGI32(args, 0);
    CSkeletonAnimation* s = State(self);
    std::string name;
    std::vector<float> points;
    // A failure answers [0, ""], the same leading pair as a success, so a script can read the
    // point count first in both cases.
    if (!s || !s->GetBounds(n, &name, &points)) {
        const MixedArrayItem empty[2] = {{0, nullptr}, {0, ""}};
        CreateMixedArray(result, 2, empty);
        return;
    }
    std::vector<MixedArrayItem> items;
    // Points are stored as x, y pairs: 8 floats make 4 points and an array of 10 elements, the
    // count, the name and the 8 coordinates. A null text marks an item as a number.
    items.push_back({double(points.size() / 2), nullptr});
    items.push_back({0, name.c_str()});
    for (float p : points) items.push_back({p, nullptr});
    CreateMixedArray(result, int32_t(items.size()), items.data());
}

VANTLE_BUILTIN(F_SkeletonFindSlot) {
    // The answer is in the list; the result says whether a search was made.
    Real(result, -1);
    const float x = PZGF(args, 0), y = PZGF(args, 1);
    const int32_t listIndex = PZGI32(args, 2);
    CSkeletonAnimation* s = State(self);
    if (!s) return;
    // The list is looked up just to raise the error for a bad index; the search below receives the
    // index itself.
    if (!ListOrRaise(listIndex)) return;
    const CSprite* sprite = Sprite_Get(self->spriteIndex);
    if (sprite && sprite->FindSkeletonSlot(self, listIndex, x, y)) Real(result, 1);
}

VANTLE_BUILTIN(F_TextureGlobalScale) {
    RValue_Clear(result);
    const double n = PZGR(args, 0);
    // Range first: a value past int64 (or no number at all) has no integer to test.
    const int64_t i = n >= 1 && n <= double(int64_t(1) << 30) ? int64_t(n) : 0;
    // A power of two shares no bit with the number below it: 8 & 7 is 0, but 6 & 5 is 4. The value
    // 2.5 is cut to 2 and fails the comparison with n. The upper limit of 2 to the 30th is the
    // largest power of two an int32_t holds, so the later cast loses nothing.
    if (i < 1 || n != double(i) || (i & (i - 1)) != 0) {
        Error_Report("texture global scale needs to be a positive power of 2 integer (i.e. 1, 2, 4, 8....)");
        return;
    }
    g_TextureGlobalScale = int32_t(i);
}

VANTLE_BUILTIN(F_TextureGetUvs) {
    const intptr_t value = Arg_GetPointerOrInt(args, 0);
    // Small values are page indices and get the identity answer at the end. Larger ones are
    // treated as the address of a page entry and looked up before anything is read through them.
    if (value != -1 && value > GR_Texture_Count()) {
        if (const TexturePageEntry* at = GR_TPE_FromAddress(uint64_t(value))) {
            TexturePageEntry e;
            std::memcpy(&e, at, sizeof e);
            if (const TexturePage* p = GR_Texture_Get(e.page, 0, 0, 0, 1)) {
                const float W = p->width, H = p->height;
                // Positions are divided by the page size: x 256 with crop width 128 on a page 1024
                // wide gives 0.25 and 0.375. The last two elements compare the stored size with
                // the frame size, so 48 of 64 gives 0.75; a zero frame size gives 0, where
                // EntryUVs gives 1.
                CreateRealArray(result, {float(e.x) / W, float(e.y) / H, float(e.x + e.cropWidth) / W,
                                         float(e.y + e.cropHeight) / H, double(e.xOffset), double(e.yOffset),
                                         e.frameWidth ? double(e.width) / e.frameWidth : 0,
                                         e.frameHeight ? double(e.height) / e.frameHeight : 0});
                return;
            }
        }
    }
    CreateRealArray(result, {0, 0, 1, 1, 0, 0, 1, 1});
}
