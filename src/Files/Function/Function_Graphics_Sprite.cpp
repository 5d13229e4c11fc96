// The sprite and texture built-ins of the graphics family: texture handles and UVs of sprite frames,
// the sprite info struct, the page-index texture queries and the draw_sprite family. Each one reads
// and checks its arguments, picks the frame and hands the work to the sprite drawers.
#include <climits>
#include <cmath>
#include <cstring>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Graphics_Sprite.h"
#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Function/Function_InfoStruct.h"
#include "Files/Function/Function_Math.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Query.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Files/TimeLine/Sequence_Class.h"
#include "Files/TimeLine/Sequence_Main.h"
#include "Platform/GC.h"
#include "Platform/Instance.h"
#include "Platform/RValue.h"
#include "Platform/RValue_Containers.h"
#include "Platform/Saturate.h"
#include "Platform/ScriptArray.h"
#include "Platform/ScriptArray_Results.h"
#include "Platform/ScriptObject.h"
#include "Files/Sprite/Sprite_Class.h"

namespace {

// Lets scripts query and draw sprites. A drawing call converts its arguments, finds the sprite
// through DrawableSprite, may raise an error for kinds it does not support and then calls one draw
// method. F_SpriteGetInfo builds a struct from helpers that make arrays of structs, keep them
// rooted while they fill them and then hand them to the struct. Two globals matter:
// g_pDrawnInstance, which DrawnInstanceScope sets around a draw, and CurrentRoom, whose size
// bounds the tiled draws.
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr const char* kNoSprite = "Trying to draw non-existing sprite.";

// The caller when it is an instance. A method bound to a struct runs with the struct as self, and a
// struct has none of an instance's fields: such a caller counts as no instance.
CInstance* Caller(CInstance* self) { return Query_IsInstance(self) ? self : nullptr; }

// The calling instance's image index floored, 0 without an instance. A script may set any float:
// values past the int32 range saturate, and one that is no number is frame 0.
int32_t InstanceFrame(CInstance* self) {
    self = Caller(self);
    if (!self) return 0;
    // Floor comes before the conversion to an integer, so that -0.5 becomes frame -1 instead of 0,
    // and 2.9 becomes 2.
    return Saturate_Int32(std::floor(double(self->GetImageIndex())));
}

// A frame argument where -1 (any negative value for the texture queries) means the instance's frame.
int32_t FrameOrInstance(CInstance* self, const RValue* args, int32_t index, bool anyNegative) {
    // The argument is converted before the instance is consulted, so a script run by the
    // conversion can still change the image index that is used.
    const int32_t frame = PZGI32(args, index);
    // With anyNegative unset, -1 stands for the instance's frame and -3 is passed on as it is;
    // with it set, both select the instance's frame.
    return (anyNegative ? frame < 0 : frame == -1) ? InstanceFrame(self) : frame;
}

// Colours are read as integers and taken bit for bit (-1 is white).
uint32_t SpriteDrawColour(const RValue* args, int32_t index) { return uint32_t(PZGI32(args, index)); }

// Package entries are used in place and may be unaligned: they are read by value.
TexturePageEntry ReadEntry(const TexturePageEntry* e) {
    TexturePageEntry copy;
    std::memcpy(&copy, e, sizeof copy);
    return copy;
}

// The sprite of an index argument read already (every argument is converted before the sprite is
// found: a struct's toString or valueOf may delete or replace it), else the error every drawing call
// raises.
CSprite* DrawableSprite(int32_t index) {
    // The error does not necessarily end the call, so callers test the answer for null before
    // drawing.
    CSprite* s = Sprite_Get(index);
    if (!s) Error_Report("%s", kNoSprite);
    return s;
}

// The float arguments first, first + 1, ... converted in order, before anything is looked up.
template <int32_t N>
struct SpriteFloatArgs {
    // Filled completely by the constructor. Index 0 is the argument numbered first, so f[2] of a
    // set that starts at argument 2 is argument 4. N has to cover the highest index used, as
    // operator[] does not check it.
    float v[N];
    SpriteFloatArgs(const RValue* args, int32_t first) {
        for (int32_t i = 0; i < N; ++i) v[i] = PZGF(args, first + i);
    }
    float operator[](int32_t i) const { return v[i]; }
};

// Raises "<name>: not supported for ..." for a sprite of a kind the call cannot draw. When errors are
// caught silently the call goes on as written, so the answer is only whether it was raised.
void RefuseKind(const CSprite* s, const char* name, bool skeletal, bool vector) {
    if (skeletal && s->m_Type == SPRITE_TYPE_SKELETAL)
        Error_Report("%s: not supported for skeleton based sprites", name);
    else if (vector && s->m_Type == SPRITE_TYPE_VECTOR)
        Error_Report("%s: not supported for vector sprites", name);
}

// The frame rule of draw_sprite and draw_sprite_ext: a frame within epsilon of -1 is the instance's
// image index as it is (the drawer floors or truncates it).
float SpriteFrame(CInstance* self, const RValue* args, int32_t index) {
    float frame = PZGF(args, index);
    // The sum is taken in double and compared with the script epsilon, so a -1 that came out
    // slightly off in a calculation still counts. Unlike FrameOrInstance, the instance's value
    // keeps its fraction: 2.6 stays 2.6.
    if (std::fabs(double(frame) + 1.0) < Math_GetEpsilon()) {
        self = Caller(self);
        // Without a calling instance, -1 means frame 0. The image index may itself be infinite or
        // no number, which is why the finite test below covers this branch too.
        frame = self ? self->GetImageIndex() : 0.0f;
    }
    // The drawers turn the frame into an index: a value that is no number or no finite one is frame 0.
    return std::isfinite(frame) ? frame : 0.0f;
}

// Sets the drawing instance for one call and, however the call ends, leaves `after` there: the
// previous one, or none.
class DrawnInstanceScope {
public:
    // The value to leave behind is passed in rather than read here, which lets F_DrawSelf ask for
    // none and F_DrawSpriteExt for the earlier one. It is taken before the global is overwritten.
    DrawnInstanceScope(CInstance* instance, CInstance* after) : m_previous(after) { g_pDrawnInstance = instance; }
    ~DrawnInstanceScope() { g_pDrawnInstance = m_previous; }
    // A copy would write the global a second time from its own destructor, so copying is ruled
    // out.
    DrawnInstanceScope(const DrawnInstanceScope&) = delete;
    DrawnInstanceScope& operator=(const DrawnInstanceScope&) = delete;

private:
    // Null when no drawing instance is to remain after the call.
    CInstance* m_previous;
};

// {left u, top v, right u, bottom v, x offset, y offset, width ratio, height ratio} of an entry, the
// identity form when there is none or its page cannot be had.
void EntryUVs(RValue* result, const TexturePageEntry* entry) {
    // An entry that is absent or unmapped goes straight to the identity answer, before its page
    // number is used.
    if (entry && !GR_TPE_IsUnmapped(entry)) {
        const TexturePageEntry e = ReadEntry(entry);
        const TexturePage* page = GR_Texture_GetIfUsed(e.page);
        // Sizes of zero are excluded because both are divisors just below.
        if (page && page->textureWidth > 0 && page->textureHeight > 0) {
            const double tw = page->textureWidth, th = page->textureHeight;
            // With x 64, crop width 32 and a page 256 wide, the left and right u are 0.25 and
            // 0.375. The offsets stay in pixels. The two ratios fall back to 1 when the frame size
            // is 0.
            CreateRealArray(result, {e.x / tw, e.y / th, (e.x + e.cropWidth) / tw, (e.y + e.cropHeight) / th,
                                     double(e.xOffset), double(e.yOffset),
                                     e.frameWidth ? double(e.width) / e.frameWidth : 1.0,
                                     e.frameHeight ? double(e.height) / e.frameHeight : 1.0});
            return;
        }
    }
    CreateRealArray(result, {0, 0, 1, 1, 0, 0, 1, 1});
}

// One struct per frame from its page entry; a frame without an entry leaves its element 0.
// Element i of an array value becomes a struct the caller fills.
template <class Fill>
void SetStruct(RValue* array, int32_t i, const Fill& fill) {
    RValue item{};
    // The value starts as undefined, and InfoStruct then makes the struct in it. The inner scope
    // ends that helper before the value is copied into the array.
    item.kind = KIND_UNDEFINED;
    {
        const InfoStruct f(&item);
        fill(f.get());
    }
    // The caller must keep the array rooted, since a struct is allocated for each element while
    // the array hangs on a local value alone. The index is not checked against the length.
    CScriptArray* a = array->pArray;
    RValue* slot = &a->elements[i];
    RValue_Copy(slot, &item);
    // The collector has to be told of the new reference right after the store, because an array it
    // has already scanned now points at a fresh struct.
    GC_WriteBarrierValue(a, slot);
    RValue_Free(&item);
}

// The messages of an embedded sequence's message keys, and its frames track's keys.
void AddSequenceMembers(CScriptObject* info, const CSequence* sequence) {
    // Works in two passes over the message keys, first counting and then filling, because the
    // array is made at its final length.
    const CSequenceKeyframeStore* store = sequence->messageStore;
    int32_t count = 0;
    // Keys holding 2 and 3 messages give a count of 5, and at then runs from 0 to 4. Both passes
    // must skip the same null entries, or the filling pass would run past the end of the array.
    for (int32_t k = 0; store && k < store->count; ++k)
        for (auto& e : *store->keys[k]->channels) count += e.value ? e.value->eventCount : 0;
    RValue messages{};
    RValue_SetArrayAdopt(&messages, ScriptArray_NewWithLength(count));
    {
        // Roots the array while its structs are made. Until it becomes a member of info, just this
        // local value refers to it, and the collector could not find it there.
        GCRootScope root(messages.pArray);
        int32_t at = 0;
        for (int32_t k = 0; store && k < store->count; ++k) {
            const CSequenceKeyframe* key = store->keys[k];
            for (auto& e : *key->channels)
                for (int32_t i = 0; e.value && i < e.value->eventCount; ++i)
                    SetStruct(&messages, at++, [&](CScriptObject* m) {
                        m->AddMemberReal("frame", key->time, INFO_MEMBER_ATTRIBUTES);
                        // A missing text is stored as an empty string, so the element stays and
                        // the numbering agrees with the count.
                        m->AddMemberString("message", e.value->events[i] ? e.value->events[i] : "", INFO_MEMBER_ATTRIBUTES);
                    });
        }
    }
    Info_AddMemberAndRelease(info, "messages", &messages);
    CSequenceTrack* frames = Sequence_FramesTrack(sequence);
    const CSequenceKeyframeStore* keys = frames ? frames->GetKeyframeStore() : nullptr;
    // A sequence without a frames track gets no frame_info member at all, while a track without a
    // key store gets an empty array.
    if (!frames) return;
    RValue list{};
    RValue_SetArrayAdopt(&list, ScriptArray_NewWithLength(keys ? keys->count : 0));
    {
        GCRootScope root(list.pArray);
        for (int32_t k = 0; keys && k < keys->count; ++k) {
            const CSequenceKeyframe* key = keys->keys[k];
            // The first data entry stands for the whole key. A key without one is listed with
            // image_index -1.
            const CSequenceKeyframeData* d = key->FirstData();
            SetStruct(&list, k, [&](CScriptObject* f) {
                f->AddMemberReal("frame", key->time, INFO_MEMBER_ATTRIBUTES);
                f->AddMemberReal("duration", key->length, INFO_MEMBER_ATTRIBUTES);
                f->AddMemberInt("image_index", d ? d->index : -1, INFO_MEMBER_ATTRIBUTES);
            });
        }
    }
    Info_AddMemberAndRelease(info, "frame_info", &list);
}

// The items hold pointers to the strings in the skeleton data rather than copies, so that data
// must stay unchanged until CreateMixedArray has returned.
void SpriteDrawAddNames(CScriptObject* info, const char* name, const std::vector<const std::string*>& names) {
    std::vector<MixedArrayItem> items;
    items.reserve(names.size());
    for (const std::string* n : names) items.push_back({0, n->c_str()});
    RValue array{};
    CreateMixedArray(&array, int32_t(items.size()), items.data());
    Info_AddMemberAndRelease(info, name, &array);
}

// The atlas pages of a skeletal sprite and, once its skeleton is read, its animations, skins,
// bones and slots as the data holds them.
void AddSkeleton(CScriptObject* info, const CSkeletonAnimationData* d) {
    // The atlas members come first because they do not need the parsed skeleton.
    const int32_t pages = d->GetAtlasPageCount();
    info->AddMemberInt("num_atlas", pages, INFO_MEMBER_ATTRIBUTES);
    std::vector<double> textures;
    for (int32_t i = 0; i < pages; ++i) textures.push_back(d->GetAtlasPageTexture(i));
    RValue tex{};
    CreateRealArray(&tex, int32_t(textures.size()), textures.data());
    Info_AddMemberAndRelease(info, "atlas_textures", &tex);
    info->AddMemberBool("premultiplied", d->IsPremultiplied(), INFO_MEMBER_ATTRIBUTES);
    const Kit::SkeletonData* k = d->m_pSkeletonData;
    // When the skeleton has not been read, the struct ends here without the name, bone and slot
    // members. Scripts have to check for them.
    if (!k) return;
    std::vector<const std::string*> names;
    for (const auto& a : k->animations) names.push_back(&a->name);
    SpriteDrawAddNames(info, "animation_names", names);
    // The vector is reused for the skins, so the animation names must already have been put into
    // the struct.
    names.clear();
    for (const auto& skin : k->skins) names.push_back(&skin->name);
    SpriteDrawAddNames(info, "skin_names", names);
    RValue bones{};
    RValue_SetArrayAdopt(&bones, ScriptArray_NewWithLength(int32_t(k->bones.size())));
    {
        GCRootScope root(bones.pArray);
        for (size_t i = 0; i < k->bones.size(); ++i)
            SetStruct(&bones, int32_t(i), [&](CScriptObject* m) {
                const Kit::BoneData& b = k->bones[i];
                // The parent is given by name and stays undefined for a bone whose parent index is
                // outside the table, such as the -1 of a root bone. The value is released once the
                // member has been added.
                RValue parent{};
                parent.kind = KIND_UNDEFINED;
                if (b.parent >= 0 && size_t(b.parent) < k->bones.size())
                    RValue_SetString(&parent, k->bones[size_t(b.parent)].name.c_str());
                m->AddMemberValue("parent", &parent, INFO_MEMBER_ATTRIBUTES);
                RValue_Free(&parent);
                m->AddMemberString("name", b.name.c_str(), INFO_MEMBER_ATTRIBUTES);
                // The position in the bone table, the same numbering that the parent and bone
                // fields of the data refer to.
                m->AddMemberInt("index", int32_t(i), INFO_MEMBER_ATTRIBUTES);
                m->AddMemberReal("length", b.length, INFO_MEMBER_ATTRIBUTES);
                m->AddMemberReal("x", b.x, INFO_MEMBER_ATTRIBUTES);
                m->AddMemberReal("y", b.y, INFO_MEMBER_ATTRIBUTES);
                m->AddMemberReal("rotation", b.rotation, INFO_MEMBER_ATTRIBUTES);
                m->AddMemberReal("scale_x", b.scaleX, INFO_MEMBER_ATTRIBUTES);
                m->AddMemberReal("scale_y", b.scaleY, INFO_MEMBER_ATTRIBUTES);
                m->AddMemberReal("shear_x", b.shearX, INFO_MEMBER_ATTRIBUTES);
                m->AddMemberReal("shear_y", b.shearY, INFO_MEMBER_ATTRIBUTES);
                // The enumerator goes out as its number, so reordering the enumeration would
                // change what scripts see. The same holds for blend_mode below.
                m->AddMemberInt("transform_mode", int32_t(b.mode), INFO_MEMBER_ATTRIBUTES);
            });
    }
    Info_AddMemberAndRelease(info, "bones", &bones);
    RValue slots{};
    RValue_SetArrayAdopt(&slots, ScriptArray_NewWithLength(int32_t(k->slots.size())));
    {
        GCRootScope root(slots.pArray);
        for (size_t i = 0; i < k->slots.size(); ++i)
            SetStruct(&slots, int32_t(i), [&](CScriptObject* m) {
                const Kit::SlotData& sd = k->slots[i];
                m->AddMemberString("name", sd.name.c_str(), INFO_MEMBER_ATTRIBUTES);
                m->AddMemberInt("index", int32_t(i), INFO_MEMBER_ATTRIBUTES);
                // A bone index outside the table is reported as "(none)" and not used for a
                // lookup. An empty attachment, by contrast, stays an empty string.
                const bool hasBone = sd.bone >= 0 && size_t(sd.bone) < k->bones.size();
                m->AddMemberString("bone", hasBone ? k->bones[size_t(sd.bone)].name.c_str() : "(none)",
                                   INFO_MEMBER_ATTRIBUTES);
                m->AddMemberString("attachment", sd.attachment.c_str(), INFO_MEMBER_ATTRIBUTES);
                m->AddMemberReal("red", sd.colour.r, INFO_MEMBER_ATTRIBUTES);
                m->AddMemberReal("green", sd.colour.g, INFO_MEMBER_ATTRIBUTES);
                m->AddMemberReal("blue", sd.colour.b, INFO_MEMBER_ATTRIBUTES);
                m->AddMemberReal("alpha", sd.colour.a, INFO_MEMBER_ATTRIBUTES);
                m->AddMemberInt("blend_mode", int32_t(sd.blend), INFO_MEMBER_ATTRIBUTES);
                // The dark members exist just for slots that have a dark colour, so a script has
                // to test for them before reading.
                if (sd.hasDark) {
                    m->AddMemberReal("dark_red", sd.dark.r, INFO_MEMBER_ATTRIBUTES);
                    m->AddMemberReal("dark_green", sd.dark.g, INFO_MEMBER_ATTRIBUTES);
                    m->AddMemberReal("dark_blue", sd.dark.b, INFO_MEMBER_ATTRIBUTES);
                    m->AddMemberReal("dark_alpha", sd.dark.a, INFO_MEMBER_ATTRIBUTES);
                }
            });
    }
    Info_AddMemberAndRelease(info, "slots", &slots);
}

void AddFrames(CScriptObject* info, const CSprite* s) {
    // A sprite without frames gets the number 0 as its frames member and not an empty array.
    if (s->m_NumFrames <= 0) {
        info->AddMemberReal("frames", 0, INFO_MEMBER_ATTRIBUTES);
        return;
    }
    RValue frames{};
    RValue_SetArrayAdopt(&frames, ScriptArray_NewWithLength(s->m_NumFrames));
    CScriptArray* array = frames.pArray;
    // The root lives until the function returns, so the array is also protected while it is being
    // added to info.
    GCRootScope rootFrames(array);
    for (int32_t i = 0; i < s->m_NumFrames; ++i) {
        const TexturePageEntry* entry = s->Entry(i);
        // The element is skipped, not removed, so index i in the array remains frame i of the
        // sprite.
        if (!entry) continue;
        const TexturePageEntry e = ReadEntry(entry);
        RValue frame{};
        frame.kind = KIND_UNDEFINED;
        const InfoStruct f(&frame);
        f->AddMemberInt("x", e.x, INFO_MEMBER_ATTRIBUTES);
        f->AddMemberInt("y", e.y, INFO_MEMBER_ATTRIBUTES);
        f->AddMemberInt("w", e.width, INFO_MEMBER_ATTRIBUTES);
        f->AddMemberInt("h", e.height, INFO_MEMBER_ATTRIBUTES);
        f->AddMemberInt("x_offset", e.xOffset, INFO_MEMBER_ATTRIBUTES);
        f->AddMemberInt("y_offset", e.yOffset, INFO_MEMBER_ATTRIBUTES);
        f->AddMemberInt("crop_width", e.cropWidth, INFO_MEMBER_ATTRIBUTES);
        f->AddMemberInt("crop_height", e.cropHeight, INFO_MEMBER_ATTRIBUTES);
        f->AddMemberInt("original_width", e.frameWidth, INFO_MEMBER_ATTRIBUTES);
        f->AddMemberInt("original_height", e.frameHeight, INFO_MEMBER_ATTRIBUTES);
        f->AddMemberInt("texture", e.page, INFO_MEMBER_ATTRIBUTES);
        // The copy, the write barrier and the release follow the same order as in SetStruct: the
        // array must refer to the struct before the temporary lets go of it.
        RValue* slot = &array->elements[i];
        RValue_Copy(slot, &frame);
        GC_WriteBarrierValue(array, slot);
        RValue_Free(&frame);
    }
    Info_AddMemberAndRelease(info, "frames", &frames);
}

}  // namespace

// ---- textures and UVs ----------------------------------------------------------------------------

void F_SpriteGetTexture(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
    // Set first so that the refusals below leave -1 in place if Error_Report returns.
    RValue_SetReal(result, -1);
    const int32_t index = PZGI32(args, 0);
    const int32_t frame = FrameOrInstance(self, args, 1, true);
    CSprite* s = Sprite_Get(index);
    if (!s) {
        Error_Report("Trying to get texture from non-existing sprite.");
        return;
    }
    if (s->m_Type == SPRITE_TYPE_SKELETAL) {
        Error_Report("sprite_get_texture: not supported for skeleton based sprites");
        return;
    }
    if (s->m_Type == SPRITE_TYPE_VECTOR) {
        Error_Report("sprite_get_texture: not supported for vector sprites");
        return;
    }
    // The handle goes out as a pointer value and not as a real. The texture queries read their
    // argument through Arg_GetPointerOrInt, which takes either form.
    const int64_t handle = s->GetTexture(frame);
    RValue_SetPtr(result, reinterpret_cast<void*>(intptr_t(handle)));
}

void F_SpriteGetUVs(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
    const int32_t index = PZGI32(args, 0);
    const int32_t wanted = FrameOrInstance(self, args, 1, true);
    CSprite* s = Sprite_Get(index);
    if (!s) {
        Error_Report("Trying to get texture from non-existing sprite.");
        return;
    }
    // Everything that is not a bitmap is refused here, skeletal sprites included, and they share
    // the one message.
    if (s->m_Type != SPRITE_TYPE_BITMAP) {
        Error_Report("sprite_get_uvs: not supported for vector sprites");
        return;
    }
    const TexturePageEntry* entry = nullptr;
    // The test keeps the modulo from dividing by zero. A sprite without frames leaves entry null,
    // which EntryUVs answers with the identity form.
    if (s->m_NumFrames > 0) {
        // Frames wrap in both directions. With 4 frames, 7 becomes 3; an instance frame of -1
        // leaves a remainder of -1, and adding 4 gives 3.
        int32_t frame = wanted % s->m_NumFrames;
        if (frame < 0) frame += s->m_NumFrames;
        entry = s->Entry(frame);
    }
    EntryUVs(result, entry);
}

// These four take a page index only: a value naming no page answers 1 or does nothing.
void F_TextureGetWidth(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    // The argument may be a pointer value or a number. It is narrowed to 32 bits because a page
    // index is expected, so an address is not looked up here as it is in F_TextureGetUvs.
    RValue_SetReal(result, GR_Texture_GetUVWidth(int32_t(Arg_GetPointerOrInt(args, 0))));
}

void F_TextureGetHeight(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, GR_Texture_GetUVHeight(int32_t(Arg_GetPointerOrInt(args, 0))));
}

void F_TexturePreload(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    GR_Texture_Preload(int32_t(Arg_GetPointerOrInt(args, 0)));
}

void F_TextureSetPriority(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    GR_Texture_SetPriority(int32_t(Arg_GetPointerOrInt(args, 0)), PZGI32(args, 1));
}

// ---- the info struct ----------------------------------------------------------------------------

void F_SpriteGetInfo(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t index = PZGI32(args, 0);
    CSprite* s = Sprite_Get(index);
    // A missing sprite raises no error. The return comes before the struct is made, so result is
    // left as it was.
    if (!s) return;
    // The struct is created inside result, and the helpers below receive the same object and add
    // their members to it.
    const InfoStruct info(result);
    info->AddMemberInt("width", s->m_Width, INFO_MEMBER_ATTRIBUTES);
    info->AddMemberInt("height", s->m_Height, INFO_MEMBER_ATTRIBUTES);
    info->AddMemberInt("xoffset", s->m_OriginX, INFO_MEMBER_ATTRIBUTES);
    info->AddMemberInt("yoffset", s->m_OriginY, INFO_MEMBER_ATTRIBUTES);
    info->AddMemberBool("transparent", s->m_Transparent, INFO_MEMBER_ATTRIBUTES);
    info->AddMemberBool("smooth", s->m_Smooth, INFO_MEMBER_ATTRIBUTES);
    info->AddMemberBool("preload", s->m_Preload, INFO_MEMBER_ATTRIBUTES);
    info->AddMemberInt("type", s->m_Type, INFO_MEMBER_ATTRIBUTES);
    info->AddMemberReal("bbox_left", s->m_BBoxLeft, INFO_MEMBER_ATTRIBUTES);
    info->AddMemberReal("bbox_top", s->m_BBoxTop, INFO_MEMBER_ATTRIBUTES);
    info->AddMemberReal("bbox_right", s->m_BBoxRight, INFO_MEMBER_ATTRIBUTES);
    info->AddMemberReal("bbox_bottom", s->m_BBoxBottom, INFO_MEMBER_ATTRIBUTES);
    info->AddMemberString("name", Sprite_GetName(index), INFO_MEMBER_ATTRIBUTES);
    info->AddMemberInt("num_subimages", s->m_NumFrames, INFO_MEMBER_ATTRIBUTES);
    const CSequence* sequence = s->m_pSequence;
    // A sprite without a sequence reports -1 for both the speed and its type, so the two members
    // exist in any case.
    info->AddMemberReal("frame_speed", sequence ? sequence->playbackSpeed : -1, INFO_MEMBER_ATTRIBUTES);
    info->AddMemberInt("frame_type", sequence ? sequence->playbackSpeedType : -1, INFO_MEMBER_ATTRIBUTES);
    info->AddMemberBool("use_mask", s->m_Precise, INFO_MEMBER_ATTRIBUTES);
    info->AddMemberInt("num_masks", s->MaskCount(), INFO_MEMBER_ATTRIBUTES);
    // Page entries are listed for bitmaps, atlas and bone data for skeletal sprites. A sprite of
    // another kind gets neither group.
    if (s->m_Type == SPRITE_TYPE_BITMAP) AddFrames(info.get(), s);
    if (s->m_Type == SPRITE_TYPE_SKELETAL && s->m_pSkeletonData) AddSkeleton(info.get(), s->m_pSkeletonData);
    // A record's nine-slice becomes the collector's once a script can hold it.
    RValue nineSlice{};
    nineSlice.kind = KIND_UNDEFINED;
    if (NineSlice* n = s->m_pNineSlice) {
        // The order matters: the nine-slice is published and set on the sprite again before the
        // struct receives a reference that scripts can follow.
        n->Publish();
        s->SetNineSlice(n);
        RValue_SetObject(&nineSlice, n);
    }
    // Added even when there is no nine-slice, in which case its value is undefined.
    info->AddMemberValue("nineslice", &nineSlice, INFO_MEMBER_ATTRIBUTES);
    if (sequence) AddSequenceMembers(info.get(), sequence);
}

// ---- drawing -------------------------------------------------------------------------------------

void F_DrawSelf(RValue*, CInstance* caller, CInstance*, int32_t, RValue*) {
    CInstance* self = Caller(caller);
    // The caller is tested before spriteIndex is read, and a struct caller gets the same error as
    // an instance without a sprite.
    CSprite* s = self ? Sprite_Get(self->spriteIndex) : nullptr;
    if (!s) {
        Error_Report("%s", kNoSprite);
        return;
    }
    // Leaves no drawing instance behind, whatever was set before the call. F_DrawSpriteExt puts
    // the earlier one back instead.
    DrawnInstanceScope drawn(self, nullptr);
    s->Draw(self->imageBlend, self->GetImageIndex(), self->x, self->y, self->imageXScale, self->imageYScale,
            self->imageAngle, self->imageAlpha);
}

void F_DrawSprite(RValue*, CInstance* self, CInstance*, int32_t, RValue* args) {
    const int32_t index = PZGI32(args, 0);
    const float frame = SpriteFrame(self, args, 1);
    const SpriteFloatArgs<2> f(args, 2);
    // Passes a frame and a position and leaves g_pDrawnInstance untouched.
    if (CSprite* s = DrawableSprite(index)) s->DrawSimple(frame, f[0], f[1]);
}

void F_DrawSpriteExt(RValue*, CInstance* self, CInstance*, int32_t, RValue* args) {
    const int32_t index = PZGI32(args, 0);
    const float frame = SpriteFrame(self, args, 1);
    // The five floats are x, y, the two scales and the angle, the order in which F_DrawSelf fills
    // the same parameters. Colour and alpha follow as arguments 7 and 8.
    const SpriteFloatArgs<5> f(args, 2);
    const uint32_t colour = SpriteDrawColour(args, 7);
    const float alpha = PZGF(args, 8);
    CSprite* s = DrawableSprite(index);
    if (!s) return;
    // A struct caller sets the drawing instance to null for the duration of the call. The previous
    // value is read before it is replaced and comes back when the function ends, so a draw made
    // inside another draw does not disturb the outer one.
    DrawnInstanceScope drawn(Caller(self), g_pDrawnInstance);
    s->Draw(colour, frame, f[0], f[1], f[2], f[3], f[4], alpha);
}

void F_DrawSpritePos(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t index = PZGI32(args, 0);
    // Taken as written: -1 is not replaced by the instance's frame in this call.
    const int32_t frame = PZGI32(args, 1);
    const SpriteFloatArgs<9> f(args, 2);
    CSprite* s = DrawableSprite(index);
    if (!s) return;
    // Both skeletal and vector sprites are refused, while the stretched and tiled calls let vector
    // sprites through.
    RefuseKind(s, "draw_sprite_pos", true, true);
    s->DrawPos(frame, 0xFFFFFFFFu, f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8]);
}

void F_DrawSpriteStretched(RValue*, CInstance* self, CInstance*, int32_t, RValue* args) {
    const int32_t index = PZGI32(args, 0);
    const int32_t frame = FrameOrInstance(self, args, 1, false);
    const SpriteFloatArgs<4> f(args, 2);
    CSprite* s = DrawableSprite(index);
    if (!s) return;
    RefuseKind(s, "draw_sprite_stretched", true, false);
    // The alpha is the current drawing alpha, read after the conversions, so a change made by a
    // script they run takes effect.
    s->DrawStretched(frame, kWhite, f[0], f[1], f[2], f[3], GR_Draw_GetAlpha());
}

void F_DrawSpriteStretchedExt(RValue*, CInstance* self, CInstance*, int32_t, RValue* args) {
    const int32_t index = PZGI32(args, 0);
    const int32_t frame = FrameOrInstance(self, args, 1, false);
    const SpriteFloatArgs<4> f(args, 2);
    // Four floats occupy arguments 2 to 5, which puts the colour at 6 and the alpha at 7.
    const uint32_t colour = SpriteDrawColour(args, 6);
    const float alpha = PZGF(args, 7);
    CSprite* s = DrawableSprite(index);
    if (!s) return;
    RefuseKind(s, "draw_sprite_stretched_ext", true, false);
    s->DrawStretched(frame, colour, f[0], f[1], f[2], f[3], alpha);
}

void F_DrawSpritePart(RValue*, CInstance* self, CInstance*, int32_t, RValue* args) {
    const int32_t index = PZGI32(args, 0);
    const int32_t frame = FrameOrInstance(self, args, 1, false);
    const SpriteFloatArgs<6> f(args, 2);
    CSprite* s = DrawableSprite(index);
    if (!s) return;
    RefuseKind(s, "draw_sprite_part", true, true);
    // The two ones are the scales that the extended variant takes from its arguments; colour and
    // alpha are white and the current drawing alpha.
    s->DrawPart(frame, kWhite, f[0], f[1], f[2], f[3], f[4], f[5], 1, 1, GR_Draw_GetAlpha());
}

void F_DrawSpritePartExt(RValue*, CInstance* self, CInstance*, int32_t, RValue* args) {
    const int32_t index = PZGI32(args, 0);
    const int32_t frame = FrameOrInstance(self, args, 1, false);
    // Eight floats fill arguments 2 to 9. The last two are the scales, in the place where
    // F_DrawSpritePart passes 1 and 1, and colour and alpha come after them as 10 and 11.
    const SpriteFloatArgs<8> f(args, 2);
    const uint32_t colour = SpriteDrawColour(args, 10);
    const float alpha = PZGF(args, 11);
    CSprite* s = DrawableSprite(index);
    if (!s) return;
    RefuseKind(s, "draw_sprite_part_ext", true, true);
    s->DrawPart(frame, colour, f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], alpha);
}

void F_DrawSpriteGeneral(RValue*, CInstance* self, CInstance*, int32_t, RValue* args) {
    const int32_t index = PZGI32(args, 0);
    const int32_t frame = FrameOrInstance(self, args, 1, false);
    const SpriteFloatArgs<9> f(args, 2);
    // Nine floats end at argument 10, so the four colours are 11 to 14 and the alpha is 15. The
    // colours are handed on in the order in which they were written.
    const uint32_t c1 = SpriteDrawColour(args, 11), c2 = SpriteDrawColour(args, 12), c3 = SpriteDrawColour(args, 13),
                   c4 = SpriteDrawColour(args, 14);
    const float alpha = PZGF(args, 15);
    CSprite* s = DrawableSprite(index);
    if (!s) return;
    RefuseKind(s, "draw_sprite_general", true, true);
    s->DrawGeneral(frame, c1, c2, c3, c4, f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], alpha);
}

void F_DrawSpriteTiled(RValue*, CInstance* self, CInstance*, int32_t, RValue* args) {
    // Without a room there is no area to fill, and the call ends before any argument is converted
    // and without an error.
    if (!CurrentRoom) return;
    const int32_t index = PZGI32(args, 0);
    const int32_t frame = FrameOrInstance(self, args, 1, false);
    const SpriteFloatArgs<2> f(args, 2);
    CSprite* s = DrawableSprite(index);
    // The room is tested again because converting the arguments may have run a script, and the
    // lines below read its width and height.
    if (!s || !CurrentRoom) return;
    RefuseKind(s, "draw_sprite_tiled", true, false);
    // The area runs from 0, 0 to the room's width and height, and the scale is fixed at 1.
    // Position comes from the two floats.
    s->DrawTiled(frame, true, true, kWhite, f[0], f[1], 1, 1, 0, 0, float(CurrentRoom->width),
                 float(CurrentRoom->height), GR_Draw_GetAlpha());
}

void F_DrawSpriteTiledExt(RValue*, CInstance* self, CInstance*, int32_t, RValue* args) {
    if (!CurrentRoom) return;
    const int32_t index = PZGI32(args, 0);
    const int32_t frame = FrameOrInstance(self, args, 1, false);
    // Two more floats than in F_DrawSpriteTiled supply the scales, which moves the colour to
    // argument 6 and the alpha to 7.
    const SpriteFloatArgs<4> f(args, 2);
    const uint32_t colour = SpriteDrawColour(args, 6);
    const float alpha = PZGF(args, 7);
    CSprite* s = DrawableSprite(index);
    // Both conditions are needed after the conversions: the sprite may not exist, and the room
    // seen at the top may be gone by now.
    if (!s || !CurrentRoom) return;
    RefuseKind(s, "draw_sprite_tiled_ext", true, false);
    s->DrawTiled(frame, true, true, colour, f[0], f[1], f[2], f[3], 0, 0, float(CurrentRoom->width),
                 float(CurrentRoom->height), alpha);
}
