// The animation-curve built-ins: look-up by index or struct, channels by name or index, a channel's
// value at a position; curves created and destroyed, and new channels and points.
#include "Files/Function/Function_AnimCurve.h"

#include <cstring>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/TimeLine/Sequence_Class.h"
#include "Platform/RValue.h"

namespace {

// A curve argument: a struct must be a curve; anything else is an index into the curve list.
CAnimationCurve* CurveArgument(const RValue* args) {
    if (args[0].Kind() == KIND_OBJECT) {
        // A struct that is null or of another kind gives null and never falls through to the index
        // look-up. The kind is tested before the cast because the static_cast itself checks
        // nothing.
        CScriptObject* object = args[0].pObj;
        return object && object->kind == OBJECT_KIND_ANIMCURVE ? static_cast<CAnimationCurve*>(object) : nullptr;
    }
    return CurveList_Get(PZGI32(args, 0));
}

// Answers true when the caller has to stop, after reporting the message. Callers test this before
// touching args, so the arguments they go on to read are known to be present.
bool WrongCount(int32_t argc, int32_t expected, const char* message) {
    if (argc == expected) return false;
    Error_Report("%s", message);
    return true;
}

// Compares names exactly, case included, and the first match wins. Null channels and channels
// without a name are skipped but still count as positions: with slots null, "x", "y", "x", looking
// for "x" gives 1. No match gives -1.
int32_t ChannelIndexByName(const CAnimationCurve* curve, const char* name) {
    for (int32_t i = 0; i < curve->channelCount; ++i) {
        const CAnimationCurveChannel* c = curve->channels[i];
        if (c && c->name && std::strcmp(c->name, name) == 0) return i;
    }
    return -1;
}

}  // namespace

void F_AnimCurveGet(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // The failure answer goes in first, so each early return below leaves -1 for the script.
    RValue_SetReal(result, -1);
    if (WrongCount(argc, 1, "animcurve_get() - requires a curve ID")) return;
    CAnimationCurve* curve = CurveArgument(args);
    if (!curve) {
        Error_Report("animcurve_get() - specified curve not valid");
        return;
    }
    RValue_SetObject(result, curve);
}

void F_AnimCurveExists(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(result, -1);
    if (WrongCount(argc, 1, "animcurve_exists() - requires an animcurve ID or struct")) return;
    bool exists;
    if (args[0].Kind() == KIND_OBJECT) {
        const CScriptObject* object = args[0].pObj;
        // Being a curve is not enough for a struct: it must still be listed. A script can hold the
        // struct of a curve already taken off the list, and that one answers 0.
        exists = object && object->kind == OBJECT_KIND_ANIMCURVE && CurveList_Contains(object);
    } else {
        exists = CurveList_Get(PZGI32(args, 0)) != nullptr;
    }
    RValue_SetReal(result, exists ? 1 : 0);
}

void F_AnimCurveGetChannel(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(result, -1);
    if (WrongCount(argc, 2, "animcurve_get_channel() - wrong number of arguments")) return;
    const bool isStruct = args[0].Kind() == KIND_OBJECT;
    CAnimationCurve* curve = CurveArgument(args);
    if (!curve) {
        // Only a bad struct is reported here; an index that finds no curve returns the -1 set
        // above without a message from this function.
        if (isStruct)
            Error_Report("animcurve_get_channel() - invalid object specified as curve object (either null or wrong type)");
        return;
    }
    if (args[1].Kind() == KIND_STRING) {
        const int32_t i = ChannelIndexByName(curve, PZGS(args, 1));
        // An unknown name leaves -1 and reports nothing, unlike a bad index below. A found
        // position needs no null test, since the search skips null channels.
        if (i >= 0) RValue_SetObject(result, curve->channels[i]);
        return;
    }
    const int32_t index = PZGI32(args, 1);
    // Reading the index may have run script code: the curve's channels are read only now.
    if (index < 0 || index >= curve->channelCount) {
        Error_Report("animcurve_get_channel() - specified channel index out of range");
        return;
    }
    // A position inside the range can still hold a null channel, so the range test alone does not
    // make the slot usable.
    if (!curve->channels[index]) {
        Error_Report("animcurve_get_channel() - specified channel is invalid");
        return;
    }
    RValue_SetObject(result, curve->channels[index]);
}

// Gives the position where the by-name form of F_AnimCurveGetChannel gives the channel itself. A
// name that matches nothing answers -1 without an error, the same number the reported failures
// leave.
void F_AnimCurveGetChannelIndex(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(result, -1);
    if (WrongCount(argc, 2, "animcurve_get_channel_index() - wrong number of arguments")) return;
    const CAnimationCurve* curve = CurveArgument(args);
    if (!curve) {
        Error_Report("animcurve_get_channel_index() - specified curve not valid");
        return;
    }
    if (args[1].Kind() != KIND_STRING) {
        Error_Report("animcurve_get_channel_index() - channel name must be a string");
        return;
    }
    RValue_SetReal(result, ChannelIndexByName(curve, PZGS(args, 1)));
}

void F_AnimCurveChannelEvaluate(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // Failure answers 0 here, not the -1 used by the look-ups.
    RValue_SetReal(result, 0);
    if (WrongCount(argc, 2, "animcurvechannel_evaluate() - wrong number of arguments")) return;
    CScriptObject* object = args[0].Kind() == KIND_OBJECT ? args[0].pObj : nullptr;
    // Only a channel struct is accepted: there is no index form, so a number ends up as a null
    // object and is reported. The kind test also guards the cast further down.
    if (!object || object->kind != OBJECT_KIND_ANIMCURVECHANNEL) {
        Error_Report("animcurvechannel_evaluate() - first parameter is not valid animation curve channel");
        return;
    }
    const float x = PZGF(args, 1);
    RValue_SetReal(result, double(static_cast<CAnimationCurveChannel*>(object)->Evaluate(x)));
}

// Takes no notice of its arguments. The curve comes from CurveList_Add, and the script receives
// its struct, not an index; a null from the list is reported and leaves -1.
void F_AnimCurveCreate(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(result, -1);
    CAnimationCurve* curve = CurveList_Add();
    if (!curve) {
        Error_Report("animcurve_create() - could not create new curve");
        return;
    }
    RValue_SetObject(result, curve);
}

void F_AnimCurveDestroy(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // Nothing below writes the result again, so a successful destroy answers -1 as well.
    RValue_SetReal(result, -1);
    if (WrongCount(argc, 1, "animcurve_destroy() - requires a curve ID or object")) return;
    // A struct of a curve destroyed before is no longer listed: destroying it twice is refused.
    CAnimationCurve* curve = CurveArgument(args);
    if (!curve || !CurveList_Contains(curve)) {
        Error_Report("animcurve_destroy() - specified curve not valid");
        return;
    }
    // A track's own curve stays in the track whatever the list does: it is the package's too.
    if (curve->fromPackage || curve->heldByTrack) {
        Error_Report("animcurve_destroy() - can't delete a curve created in the IDE");
        return;
    }
    // Reached only by a curve that is still listed, did not come from the package and is not held
    // by a track.
    CurveList_Remove(curve);
}

// The new channel belongs to no curve yet: it is handed to the script only through the result.
void F_AnimCurveChannelNew(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetObject(result, new CAnimationCurveChannel);
}

void F_AnimCurvePointNew(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetObject(result, new CCurvePoint);
}
