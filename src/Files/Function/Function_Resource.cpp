// The resource family's registrar and its font members (the sprite members are in Function_Sprite.cpp;
// lookup and textures in Function_Asset.cpp, tags in Function_Tags.cpp, scripts in
// Function_Script.cpp, time lines in Function_TimeLine.cpp, curves in Function_AnimCurve.cpp, sequences in Function_Sequence.cpp,
// objects and rooms in Function_ObjectRoom.cpp,
// paths in Function_Path.cpp, effects in Function_Fx.cpp).
// Names whose back ends are not in this run-time yet raise "NAME :: not yet available in this run-time".
#include "Files/Function/Function_Resource.h"

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Font/Font_Main.h"
#include "Files/Function/Function_AnimCurve.h"
#include "Files/Function/Function_Fx.h"
#include "Files/Function/Function_Asset.h"
#include "Files/Function/Function_NineSlice.h"
#include "Files/Function/Function_ObjectRoom.h"
#include "Files/Function/Function_Path.h"
#include "Files/Function/Function_Script.h"
#include "Files/Function/Function_Sequence.h"
#include "Files/Function/Function_Sprite.h"
#include "Files/Function/Function_TimeLine.h"
#include "Files/Function/Function_Tags.h"
#include "Files/Function/Function_Variadic.h"
#include "Files/Runner/Runner_GameData.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/RValue.h"
#include "Files/Support/Support_Hold.h"

namespace {

// The font queries below share one shape: read the font index from the first argument, look the
// font up, and give a fixed neutral value when there is none. They raise no error of their own, so
// a script can probe any index.
void F_FontExists(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, Font_Exists(PZGI32(args, 0)) ? 1.0 : 0.0);
}

void F_FontGetName(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    // Works from the index alone, without fetching the font, so the name for a missing index is
    // chosen by Font_GetName. The next query reads its name from the CFont object instead, and the
    // two need not be equal.
    RValue_SetString(result, Font_GetName(PZGI32(args, 0)));
}

void F_FontGetFontName(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const CFont* font = Font_Get(PZGI32(args, 0));
    // The null test comes first because the name is read through the pointer; a missing font gives
    // empty text.
    RValue_SetString(result, font ? font->GetName() : "");
}

void F_FontGetSize(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const CFont* font = Font_Get(PZGI32(args, 0));
    // A missing font gives size 0. The size is widened to double because script numbers are set as
    // reals.
    RValue_SetReal(result, font ? double(font->GetSize()) : 0.0);
}

void F_FontGetBold(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const CFont* font = Font_Get(PZGI32(args, 0));
    // The && binds tighter than the ?:, so this reads as (font && bold) ? 1 : 0. The font is not
    // touched when it is missing, and the answer is then the same as for a font that is not bold.
    RValue_SetReal(result, font && font->GetBold() ? 1.0 : 0.0);
}

void F_FontGetItalic(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const CFont* font = Font_Get(PZGI32(args, 0));
    // Same shape as the bold query: a missing font reads as not italic.
    RValue_SetReal(result, font && font->GetItalic() ? 1.0 : 0.0);
}

void F_FontGetFirst(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const CFont* font = Font_Get(PZGI32(args, 0));
    // A missing font gives -1 here and in the query for the last character, not the 0 that the
    // size, bold and italic queries use. Keep the two alike, since scripts are likely to read them
    // as a pair.
    RValue_SetReal(result, font ? double(font->GetFirst()) : -1.0);
}

void F_FontGetLast(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const CFont* font = Font_Get(PZGI32(args, 0));
    RValue_SetReal(result, font ? double(font->GetLast()) : -1.0);
}

void F_FontAddEnableAA(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    // The flag names no font: it is one setting held by the font module, and
    // font_add_get_enable_aa reads it back. No result is set.
    Font_SetAddAntiAlias(PZGB(args, 0));
}

void F_FontAddGetEnableAA(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(result, Font_GetAddAntiAlias() ? 1.0 : 0.0);
}

void F_FontAdd(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    // The arguments are read in script order: file, size, bold, italic, first, last.
    const char* file = PZGS(args, 0);
    const float size = PZGF(args, 1);
    const bool bold = PZGB(args, 2), italic = PZGB(args, 3);
    const int32_t first = PZGI32(args, 4), last = PZGI32(args, 5);
    // Font_AddFile takes the size last, while the script passes it second. Numbers and bools
    // convert into one another silently in C++, so a mixed-up order here would still compile. The
    // value that comes back goes to the script as it is, and nothing is checked or raised at this
    // level.
    RValue_SetReal(result, Font_AddFile(file, bold, italic, first, last, size));
}

void F_FontAddSprite(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    // The failure value is set before the check, so the early return after the error leaves -1.
    // The replace and delete members start from 0 instead, because they answer yes or no and not
    // with an index.
    RValue_SetReal(result, -1.0);
    const int32_t sprite = PZGI32(args, 0);
    // The sprite is checked before the remaining arguments are read, so for a missing sprite this
    // error comes before anything else is converted.
    if (!Sprite_Exists(sprite)) {
        Error_Report("Trying to create font from non-existing sprite.");
        // The return is needed because Error_Report is not relied on to leave the function;
        // without it the missing sprite would go on to Font_AddSprite.
        return;
    }
    const int32_t first = PZGI32(args, 1);
    const bool proportional = PZGB(args, 2);
    const int32_t separation = PZGI32(args, 3);
    // Replaces the -1 set at the top with whatever Font_AddSprite returns, so a failure inside
    // that call reaches the script in that call's own terms.
    RValue_SetReal(result, Font_AddSprite(sprite, first, proportional, separation));
}

void F_FontAddSpriteExt(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    // Follows the same steps as font_add_sprite: -1 first, then the sprite check, then the other
    // arguments.
    RValue_SetReal(result, -1.0);
    const int32_t sprite = PZGI32(args, 0);
    if (!Sprite_Exists(sprite)) {
        Error_Report("Trying to create font from non-existing sprite.");
        return;
    }
    // The second argument is text here, where font_add_sprite takes a number in the same place.
    // This is what separates the two members, and why they call different font functions.
    const char* characters = PZGS(args, 1);
    const bool proportional = PZGB(args, 2);
    const int32_t separation = PZGI32(args, 3);
    RValue_SetReal(result, Font_AddSpriteExt(sprite, characters, proportional, separation));
}

// The checks both replace members make first; false when one raised.
bool CanReplace(RValue* result, int32_t font, int32_t sprite) {
    // Writes the result for its callers as well, so they need no default of their own. For the
    // same reason it has to run before a caller stores its outcome, or it would overwrite that
    // with 0.
    RValue_SetReal(result, 0.0);
    // The font is tested before the sprite. When both are missing, only the font error is raised,
    // because the function returns at once.
    if (!Font_Exists(font)) {
        Error_Report("Trying to replace non-existing font.");
        return false;
    }
    if (!Sprite_Exists(sprite)) {
        Error_Report("Trying to replace font from non-existing sprite.");
        return false;
    }
    // Nothing has been changed at this point; the result still holds 0 until the caller stores the
    // outcome of the replacement.
    return true;
}

void F_FontReplaceSprite(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    // Only the two indices are read before the check; the other arguments are converted once both
    // are known to exist.
    const int32_t font = PZGI32(args, 0), sprite = PZGI32(args, 1);
    // CanReplace has already raised the error and set the result to 0, so a plain return is
    // enough.
    if (!CanReplace(result, font, sprite)) return;
    const int32_t first = PZGI32(args, 2);
    const bool proportional = PZGB(args, 3);
    const int32_t separation = PZGI32(args, 4);
    // The font keeps its index in a replacement, so the script gets 1 or 0 for the outcome and not
    // a new index.
    RValue_SetReal(result, Font_ReplaceSprite(font, sprite, first, proportional, separation) ? 1.0 : 0.0);
}

void F_FontReplaceSpriteExt(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t font = PZGI32(args, 0), sprite = PZGI32(args, 1);
    if (!CanReplace(result, font, sprite)) return;
    // The characters come as text in the third argument, where font_replace_sprite takes a number.
    // The check, the other arguments and the 1 or 0 result are handled as there.
    const char* characters = PZGS(args, 2);
    const bool proportional = PZGB(args, 3);
    const int32_t separation = PZGI32(args, 4);
    RValue_SetReal(result, Font_ReplaceSpriteExt(font, sprite, characters, proportional, separation) ? 1.0 : 0.0);
}

void F_FontDelete(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, 0.0);
    const int32_t font = PZGI32(args, 0);
    // Checked here so that a missing font raises an error, while a Font_Delete that returns false
    // for an existing font just gives 0.
    if (!Font_Exists(font)) {
        Error_Report("Trying to delete non-existing font.");
        return;
    }
    RValue_SetReal(result, Font_Delete(font) ? 1.0 : 0.0);
}

// One row of the registration table: what Function_Register needs for a name, plus the flag that
// decides whether the name is registered at all. The rows are constant, and Function_Resource_Init
// is their one reader here.
struct ResourceRegistration {
    // The name as scripts write it. Several rows may lead to one entry, as the two spellings
    // room_set_background_color and room_set_background_colour do.
    const char* name;
    // A plain function pointer, so entries from other modules, the local font functions and the
    // instances of Function_Variadic all fit the same field.
    BuiltinRoutine entry;
    // The number of arguments, or -1 for the variadic entries. The font and path entries index
    // args without looking at the count they receive, so the number must cover the highest index
    // they read: font_add reads args 0 to 5 and states 6.
    int32_t argc;
    // True keeps the name out of games that are not in the new format; false registers it for
    // both.
    bool newFormatOnly;
};


// A new built-in of this family needs one row here, and the rows are registered from top to
// bottom. The argument count has to be kept in step with the entry by hand, since the compiler
// cannot compare the two: path_insert_point reads args 0 to 4 and so states 5. The four cache rows
// share a single entry although their counts differ (2, 3, 2 and 2), which works because the count
// belongs to the row and not to the function.
const ResourceRegistration kResourceRegistrations[] = {
    // sprite queries and changes
    {"sprite_exists", F_SpriteExists, 1, false},
    {"sprite_get_name", F_SpriteGetName, 1, false},
    {"sprite_get_number", F_SpriteGetNumber, 1, false},
    {"sprite_get_width", F_SpriteGetWidth, 1, false},
    {"sprite_get_height", F_SpriteGetHeight, 1, false},
    {"sprite_get_xoffset", F_SpriteGetXOffset, 1, false},
    {"sprite_get_yoffset", F_SpriteGetYOffset, 1, false},
    {"sprite_get_bbox_mode", F_SpriteGetBBoxMode, 1, false},
    {"sprite_get_bbox_left", F_SpriteGetBBoxLeft, 1, false},
    {"sprite_get_bbox_right", F_SpriteGetBBoxRight, 1, false},
    {"sprite_get_bbox_top", F_SpriteGetBBoxTop, 1, false},
    {"sprite_get_bbox_bottom", F_SpriteGetBBoxBottom, 1, false},
    {"sprite_collision_mask", F_SpriteCollisionMask, 9, false},
    {"sprite_set_offset", F_SpriteSetOffset, 3, false},
    {"sprite_set_bbox_mode", F_SpriteSetBBoxMode, 2, false},
    {"sprite_set_bbox", F_SpriteSetBBox, 5, false},
    {"sprite_set_alpha_from_sprite", F_SpriteSetAlphaFromSprite, 2, false},
    {"sprite_add", F_SpriteAdd, 6, false},
    {"sprite_create_from_surface", F_SpriteCreateFromSurface, 9, false},
    {"sprite_add_from_surface", F_SpriteAddFromSurface, 8, false},
    {"sprite_replace", F_SpriteReplace, 7, false},
    {"sprite_save_strip", F_SpriteSaveStrip, 2, false},
    {"sprite_delete", F_SpriteDelete, 1, false},
    {"sprite_duplicate", F_SpriteDuplicate, 1, false},
    {"sprite_assign", F_SpriteAssign, 2, false},
    {"sprite_merge", F_SpriteMerge, 2, false},
    {"sprite_save", F_SpriteSave, 3, false},
    // sprite caches and prefetching
    {"sprite_set_cache_size", F_CacheSizeNoOp, 2, false},
    {"sprite_set_cache_size_ext", F_CacheSizeNoOp, 3, false},
    {"font_set_cache_size", F_CacheSizeNoOp, 2, false},
    {"sprite_get_tpe", F_CacheSizeNoOp, 2, false},
    {"sprite_prefetch", F_SpritePrefetch, 1, false},
    {"sprite_prefetch_multi", F_SpritePrefetchMulti, 1, false},
    {"sprite_flush", F_SpriteFlush, 1, false},
    {"sprite_flush_multi", F_SpriteFlushMulti, 1, false},
    // sprite speed
    {"sprite_set_speed", F_SpriteSetSpeed, 3, true},
    {"sprite_get_speed_type", F_SpriteGetSpeedType, 1, true},
    {"sprite_get_speed", F_SpriteGetSpeed, 1, true},
    // nine-slice
    {"sprite_get_nineslice", F_SpriteGetNineSlice, 1, false},
    {"sprite_set_nineslice", F_SpriteSetNineSlice, 2, false},
    {"sprite_nineslice_create", F_SpriteNineSliceCreate, 0, false},
    // textures and texture groups
    {"texture_is_ready", F_TextureIsReady, 1, true},
    {"texture_prefetch", F_TexturePrefetch, 1, true},
    {"texture_flush", F_TextureFlush, 1, true},
    {"texturegroup_get_textures", F_TextureGroupGetTextures, 1, true},
    {"texturegroup_get_sprites", F_TextureGroupGetSprites, 1, true},
    {"texturegroup_get_fonts", F_TextureGroupGetFonts, 1, true},
    {"texturegroup_get_tilesets", F_TextureGroupGetTilesets, 1, true},
    {"texturegroup_load", Function_Variadic<F_TextureGroupLoad>, -1, true},
    {"texturegroup_unload", F_TextureGroupUnload, 1, true},
    {"texturegroup_get_status", F_TextureGroupGetStatus, 1, true},
    {"texturegroup_set_mode", Function_Variadic<F_TextureGroupSetMode>, -1, true},
    {"texture_debug_messages", F_TextureDebugMessages, 1, true},
    // fonts
    {"font_exists", F_FontExists, 1, false},
    {"font_get_name", F_FontGetName, 1, false},
    {"font_get_fontname", F_FontGetFontName, 1, false},
    {"font_get_size", F_FontGetSize, 1, false},
    {"font_get_bold", F_FontGetBold, 1, false},
    {"font_get_italic", F_FontGetItalic, 1, false},
    {"font_get_first", F_FontGetFirst, 1, false},
    {"font_get_last", F_FontGetLast, 1, false},
    {"font_add_enable_aa", F_FontAddEnableAA, 1, false},
    {"font_add_get_enable_aa", F_FontAddGetEnableAA, 0, false},
    {"font_add", F_FontAdd, 6, false},
    {"font_add_sprite", F_FontAddSprite, 4, false},
    {"font_add_sprite_ext", F_FontAddSpriteExt, 4, false},
    {"font_replace_sprite", F_FontReplaceSprite, 5, false},
    {"font_replace_sprite_ext", F_FontReplaceSpriteExt, 5, false},
    {"font_delete", F_FontDelete, 1, false},
    // scripts
    {"script_exists", F_ScriptExists, 1, false},
    {"script_get_name", F_ScriptGetName, 1, false},
    {"script_execute", Function_Variadic<F_ScriptExecute>, -1, false},
    {"script_execute_ext", Function_Variadic<F_ScriptExecuteExt>, -1, false},
    // paths
    {"path_exists", F_PathExists, 1, false},
    {"path_get_name", F_PathGetName, 1, false},
    {"path_get_length", F_PathGetLength, 1, false},
    {"path_get_kind", F_PathGetKind, 1, false},
    {"path_get_closed", F_PathGetClosed, 1, false},
    {"path_get_precision", F_PathGetPrecision, 1, false},
    {"path_get_number", F_PathGetNumber, 1, false},
    {"path_get_point_x", F_PathGetPointX, 2, false},
    {"path_get_point_y", F_PathGetPointY, 2, false},
    {"path_get_point_speed", F_PathGetPointSpeed, 2, false},
    {"path_get_x", F_PathGetX, 2, false},
    {"path_get_y", F_PathGetY, 2, false},
    {"path_get_speed", F_PathGetSpeed, 2, false},
    {"path_set_kind", F_PathSetKind, 2, false},
    {"path_set_closed", F_PathSetClosed, 2, false},
    {"path_set_precision", F_PathSetPrecision, 2, false},
    {"path_add", F_PathAdd, 0, false},
    {"path_duplicate", F_PathDuplicate, 1, false},
    {"path_assign", F_PathAssign, 2, false},
    {"path_append", F_PathAppend, 2, false},
    {"path_delete", F_PathDelete, 1, false},
    {"path_add_point", F_PathAddPoint, 4, false},
    {"path_insert_point", F_PathInsertPoint, 5, false},
    {"path_change_point", F_PathChangePoint, 5, false},
    {"path_delete_point", F_PathDeletePoint, 2, false},
    {"path_clear_points", F_PathClearPoints, 1, false},
    {"path_reverse", F_PathReverse, 1, false},
    {"path_mirror", F_PathMirror, 1, false},
    {"path_flip", F_PathFlip, 1, false},
    {"path_rotate", F_PathRotate, 2, false},
    {"path_rescale", F_PathRescale, 3, false},
    {"path_shift", F_PathShift, 3, false},
    // timelines, objects and rooms
    {"timeline_exists", F_TimelineExists, 1, false},
    {"timeline_get_name", F_TimelineGetName, 1, false},
    {"timeline_add", F_TimelineAdd, 0, false},
    {"timeline_delete", F_TimelineDelete, 1, false},
    {"timeline_moment_clear", F_TimelineMomentClear, 2, false},
    {"timeline_clear", F_TimelineClear, 1, false},
    {"timeline_moment_add", F_TimelineMomentAdd, 3, false},
    {"timeline_moment_add_script", F_TimelineMomentAddScript, 3, false},
    {"timeline_size", F_TimelineSize, 1, false},
    {"timeline_max_moment", F_TimelineMaxMoment, 1, false},
    {"object_exists", F_ObjectExists, 1, false},
    {"object_get_name", F_ObjectGetName, 1, false},
    {"object_get_sprite", F_ObjectGetSprite, 1, false},
    {"object_get_solid", F_ObjectGetSolid, 1, false},
    {"object_get_visible", F_ObjectGetVisible, 1, false},
    {"object_get_persistent", F_ObjectGetPersistent, 1, false},
    {"object_get_mask", F_ObjectGetMask, 1, false},
    {"object_get_parent", F_ObjectGetParent, 1, false},
    {"object_get_physics", F_ObjectGetPhysics, 1, false},
    {"object_is_ancestor", F_ObjectIsAncestor, 2, false},
    {"object_set_sprite", F_ObjectSetSprite, 2, false},
    {"object_set_solid", F_ObjectSetSolid, 2, false},
    {"object_set_visible", F_ObjectSetVisible, 2, false},
    {"object_set_persistent", F_ObjectSetPersistent, 2, false},
    {"object_set_mask", F_ObjectSetMask, 2, false},
    {"object_set_parent", F_ObjectSetParent, 2, false},
    {"object_add", F_ObjectAdd, 0, false},
    {"object_delete", F_ObjectDelete, 1, false},
    {"object_event_clear", F_ObjectEventClear, 3, false},
    {"object_event_add", F_ObjectEventAdd, 4, false},
    {"room_exists", F_RoomExists, 1, false},
    {"room_get_name", F_RoomGetName, 1, false},
    {"room_set_width", F_RoomSetWidth, 2, false},
    {"room_set_height", F_RoomSetHeight, 2, false},
    {"room_set_caption", F_RoomSetCaption, 2, false},
    {"room_set_persistent", F_RoomSetPersistent, 2, false},
    {"room_set_background_color", F_RoomSetBackgroundColour, 3, false},
    {"room_set_background_colour", F_RoomSetBackgroundColour, 3, false},
    {"room_set_viewport", F_RoomSetViewport, 7, true},
    {"room_get_viewport", F_RoomGetViewport, 2, true},
    {"room_set_view_enabled", F_RoomSetViewEnabled, 2, false},
    {"room_add", F_RoomAdd, 0, false},
    {"room_duplicate", F_RoomDuplicate, 1, false},
    {"room_assign", F_RoomAssign, 2, false},
    {"room_instance_add", F_RoomInstanceAdd, 4, false},
    {"room_instance_clear", F_RoomInstanceClear, 1, false},
    {"room_get_camera", F_RoomGetCamera, 2, true},
    {"room_set_camera", F_RoomSetCamera, 3, true},
    // asset lookup
    {"asset_get_index", F_AssetGetIndex, 1, false},
    {"asset_get_type", F_AssetGetType, 1, false},
    // sequences and animation curves
    {"sequence_length", F_SequenceLength, 2, true},
    {"sequence_fps", F_SequenceFps, 2, true},
    {"sequence_loopmode", F_SequenceLoopmode, 2, true},
    {"sequence_name", F_SequenceName, 2, true},
    {"sequence_get_length", F_SequenceGetLength, 1, true},
    {"sequence_get_fps", F_SequenceGetFps, 1, true},
    {"sequence_get_loopmode", F_SequenceGetLoopmode, 1, true},
    {"sequence_get_name", F_SequenceGetName, 1, true},
    {"sequence_get_tracks", F_SequenceGetTracks, 1, true},
    {"sequence_track_get_name", F_SequenceTrackGetName, 1, true},
    {"sequence_track_get_type", F_SequenceTrackGetType, 1, true},
    {"sequence_track_get_animcurves", F_SequenceTrackGetAnimcurves, 1, true},
    {"sequence_track_get_numkeyframes", F_SequenceTrackGetNumkeyframes, 1, true},
    {"sequence_track_get_keyframe", F_SequenceTrackGetKeyframe, 2, true},
    {"sequence_track_get_tracks", F_SequenceTrackGetTracks, 1, true},
    {"animcurve_get", F_AnimCurveGet, 1, true},
    {"animcurve_get_channel", F_AnimCurveGetChannel, 2, true},
    {"animcurve_get_channel_index", F_AnimCurveGetChannelIndex, 2, true},
    {"animcurve_channel_evaluate", F_AnimCurveChannelEvaluate, 2, true},
    {"sequence_create", F_SequenceCreate, 0, true},
    {"sequence_destroy", F_SequenceDestroy, 1, true},
    {"sequence_get", F_SequenceGet, 1, true},
    {"sequence_exists", F_SequenceExists, 1, true},
    {"animcurve_create", F_AnimCurveCreate, 0, true},
    {"animcurve_destroy", F_AnimCurveDestroy, 1, true},
    {"animcurve_exists", F_AnimCurveExists, 1, true},
    {"animcurve_channel_new", F_AnimCurveChannelNew, 0, true},
    {"animcurve_point_new", F_AnimCurvePointNew, 0, true},
    {"sequence_keyframe_new", F_SequenceKeyframeNew, 1, true},
    {"sequence_keyframedata_new", F_SequenceKeyframedataNew, 1, true},
    {"sequence_track_new", F_SequenceTrackNew, 1, true},
    {"sequence_get_objects", F_SequenceGetObjects, 1, true},
    {"sequence_instance_override_object", F_SequenceInstanceOverrideObject, 3, true},
    // effects
    {"fx_create", F_FxCreate, 1, true},
    {"fx_get_name", F_FxGetName, 1, true},
    {"fx_get_parameter_names", F_FxGetParameterNames, 1, true},
    {"fx_get_parameter", F_FxGetParameter, 2, true},
    {"fx_get_parameters", F_FxGetParameters, 1, true},
    {"fx_get_single_layer", F_FxGetSingleLayer, 1, true},
    {"fx_set_parameter", F_FxSetParameter, -1, true},
    {"fx_set_parameters", F_FxSetParameters, 2, true},
    {"fx_set_single_layer", F_FxSetSingleLayer, 2, true},
    {"layer_set_fx", F_LayerSetFx, 2, true},
    {"layer_get_fx", F_LayerGetFx, 1, true},
    {"layer_clear_fx", F_LayerClearFx, 1, true},
    {"layer_enable_fx", F_LayerEnableFx, 2, true},
    {"layer_fx_is_enabled", F_LayerFxIsEnabled, 1, true},
    // tags
    {"tag_get_asset_ids", F_TagGetAssetIds, 2, false},
    {"tag_get_assets", F_TagGetAssets, 1, false},
    {"asset_get_tags", F_AssetGetTags, 1, false},
    {"asset_add_tags", F_AssetAddTags, 2, false},
    {"asset_remove_tags", F_AssetRemoveTags, 2, false},
    {"asset_has_tags", F_AssetHasTags, 2, false},
    {"asset_has_any_tag", F_AssetHasAnyTag, 2, false},
    {"asset_clear_tags", F_AssetClearTags, 1, false},
};

#undef P

}  // namespace

// Hands the whole table to the function registry in one pass. The game header must be loaded
// before this runs, because its format flag decides which names exist; changing the flag later
// adds or removes nothing.
void Function_Resource_Init() {
    // Read once before the loop, so all the rows are judged by the same value.
    const bool newFormat = g_GameHeader.newFormat;
    for (const ResourceRegistration& r : kResourceRegistrations)
        if (newFormat || !r.newFormatOnly) Function_Register(r.name, r.entry, r.argc);
}
