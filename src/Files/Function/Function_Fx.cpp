// fx_create and the other effect-object built-ins, and the layer built-ins that give a layer an
// effect. Every one presets its result to -1 and checks its argument count exactly.
#include "Files/Function/Function_Fx.h"

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Effects.h"
#include "Files/Room/Room_Layers.h"
#include "Platform/GC.h"
#include "Platform/RValue.h"
#include "Platform/ScriptArray.h"

namespace {

// The interpreter pads a call to the registered count with undefined values: those count as absent,
// so that a call with too few arguments raises the count error, not a type error.
bool FxCount(int32_t argc, const RValue* args, int32_t want, const char* name) {
    if (layerfn::GivenCount(argc, args, 0) == want) return true;
    Error_Report("%s() - wrong number of arguments", name);
    return false;
}

// The effect object of argument 0, raising `message` when it is not one.
CFxObject* FxArg(RValue* args, const char* message) {
    CFxObject* fx = FxObjectValue_Get(&args[0]);
    if (!fx) Error_Report("%s", message);
    return fx;
}

// The layer is looked up in the current target room, so the setters and getters below reach the
// same layer only while that target stays the same. A null return means no such layer, and each
// caller checks for it before touching the layer.
CLayer* LayerArg(RValue* arg) { return layerfn::FindLayer(Layer_GetTargetRoom(), arg); }

// Wraps the bare object pointer in a local value and hands it to RValue_Copy instead of writing
// the fields of the result directly. The local is only a carrier and is not passed to RValue_Free.
void SetObjectResult(RValue* result, CScriptObject* object) {
    RValue v{{0}, 0, KIND_OBJECT};
    v.pObj = object;
    RValue_Copy(result, &v);
}

}  // namespace

void F_FxCreate(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(result, -1.0);
    if (!FxCount(argc, args, 1, "fx_create")) return;
    CFxObject* fx = g_EffectsManager.CreateFx(PZGS(args, 0));
    // A null return from CreateFx leaves the preset -1, so script can tell a failed creation from
    // an effect object.
    if (fx) SetObjectResult(result, fx);
}

void F_FxGetName(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(result, -1.0);
    if (!FxCount(argc, args, 1, "fx_get_name")) return;
    CFxObject* fx = FxArg(args, "fx_get_name() - parameter should be an FX object");
    // Two cases differ here: an effect object without a description keeps the -1, while a
    // description without a name gives an empty string.
    if (fx && fx->description) RValue_SetString(result, fx->description->name ? fx->description->name : "");
}

void F_FxGetParameterNames(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(result, -1.0);
    if (!FxCount(argc, args, 1, "fx_get_parameter_names")) return;
    if (CFxObject* fx = FxArg(args, "fx_get_parameter_names() - parameter should be an FX object"))
        FilterHost_GetParameterNames(fx, result);
}

void F_FxGetParameter(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(result, -1.0);
    if (!FxCount(argc, args, 2, "fx_get_parameter")) return;
    // The name before the effect object: its toString may run script.
    const char* name = PZGS(args, 1);
    CFxObject* fx = FxArg(args, "fx_get_parameter() - first parameter should be an FX object");
    if (!fx) return;
    // A described parameter the host holds no value for (no defaults) reads as -1 too.
    RValue* value = FilterHost_GetParameter(fx, name);
    if (value && value->Kind() != KIND_UNSET) RValue_Copy(result, value);
}

void F_FxGetParameters(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(result, -1.0);
    if (!FxCount(argc, args, 1, "fx_get_parameters")) return;
    CFxObject* fx = FxArg(args, "fx_get_parameters() - parameter should be an FX object");
    // The conditional keeps a null fx away from the host. A bad argument and a host that returns
    // no struct both end with the preset -1.
    if (CScriptObject* parameters = fx ? FilterHost_GetParameters(fx) : nullptr) SetObjectResult(result, parameters);
}

void F_FxGetSingleLayer(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(result, -1.0);
    if (!FxCount(argc, args, 1, "fx_get_single_layer")) return;
    CFxObject* fx = FxArg(args, "fx_get_single_layer() - parameter should be an FX object");
    if (!fx) return;
    // From here the argument is known to be an effect object, so the fallback changes from -1 to
    // 0: an effect that lacks the member reads as false, and -1 is left for the error paths.
    RValue_SetReal(result, 0.0);
    // PZGB expects an argument array and an index. Passing the member's address with index 0
    // treats it as an array of one and applies the usual conversion to bool.
    if (RValue* v = FilterHost_GetMember(fx, "vtAffectsSingleLayerOnly")) RValue_SetReal(result, PZGB(v, 0) ? 1.0 : 0.0);
}

// Accepts three or more arguments, so it compares argc with a minimum and does not use FxCount.
// With exactly three the value is passed on as it is; with more, the tail is packed into an array.
// For example, an effect, a name and four numbers make argc 6, and args[2] to args[5] become a
// four-element array. The result is -1 on success as well.
void F_FxSetParameter(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(result, -1.0);
    if (argc < 3) {
        Error_Report("fx_set_parameter() - wrong number of arguments");
        return;
    }
    // The conversion to a string comes before the effect object is fetched, for the same reason as
    // in F_FxGetParameter.
    const char* name = PZGS(args, 1);
    CFxObject* fx = FxArg(args, "fx_set_parameter() - first parameter should be an FX object");
    if (!fx) return;
    if (argc == 3) {
        FilterHost_SetParameter(fx, name, &args[2]);
        return;
    }
    RValue values{{0}, 0, KIND_UNDEFINED};
    CScriptArray* array = RValue_NewArray(&values);
    if (array)
        for (int32_t i = 2; i < argc; ++i) array->PushBack(&args[i]);
    FilterHost_SetParameter(fx, name, &values);
    // Drops this function's own hold on the array once the host has had it. There is no return
    // between the creation and this line, and an early exit added there would have to free the
    // value too.
    RValue_Free(&values);
}

void F_FxSetParameters(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(result, -1.0);
    if (!FxCount(argc, args, 2, "fx_set_parameters")) return;
    CFxObject* fx = FxArg(args, "fx_set_parameters() - first parameter should be an FX object");
    if (!fx) return;
    // The kind is tested first because pObj is meaningful only for an object value; the second
    // test refuses an object value whose pointer is null.
    if (args[1].Kind() != KIND_OBJECT || !args[1].pObj) {
        Error_Report("fx_set_parameters() - second parameter should be a parameter struct");
        return;
    }
    FilterHost_SetParameters(fx, args[1].pObj);
}

void F_FxSetSingleLayer(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(result, -1.0);
    if (!FxCount(argc, args, 2, "fx_set_single_layer")) return;
    // The flag is converted before the effect object is fetched, since the conversion may run
    // script. It is narrowed to a single byte because the host call below takes the address of raw
    // data, not a script value.
    const uint8_t on = PZGB(args, 1) ? 1 : 0;
    CFxObject* fx = FxArg(args, "fx_set_single_layer() - first parameter should be an FX object");
    if (!fx) return;
    // Describes the data as one bool at the given address. The member name must stay identical to
    // the one F_FxGetSingleLayer reads, or the getter would no longer see what is set here.
    FilterHost_SetParameterValue(fx, "vtAffectsSingleLayerOnly", EFFECT_PARAM_BOOL, 1, &on);
}

void F_LayerSetFx(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(result, -1.0);
    if (!FxCount(argc, args, 2, "layer_set_fx")) return;
    CLayer* layer = LayerArg(&args[0]);
    // The effect argument is checked before the null layer is, so a wrong second argument raises
    // its error even when the layer does not exist. A missing layer with a valid effect returns
    // quietly.
    if (!IsFxObjectValue(&args[1])) {
        Error_Report("layer_set_fx() - second parameter should be an FX object");
        return;
    }
    if (!layer) return;
    Layer_SetEffect(layer, &args[1]);
    // The layer is entered in the room's effect list by id after the effect is attached;
    // F_LayerClearFx undoes both steps in the same order.
    if (CRoom* room = Layer_GetTargetRoom()) room->AddEffectLayer(layer->id);
}

void F_LayerGetFx(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(result, -1.0);
    if (!FxCount(argc, args, 1, "layer_get_fx")) return;
    CLayer* layer = LayerArg(&args[0]);
    if (layer && IsFxObjectValue(&layer->effect)) RValue_Copy(result, &layer->effect);
}

void F_LayerClearFx(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(result, -1.0);
    if (!FxCount(argc, args, 1, "layer_clear_fx")) return;
    CLayer* layer = LayerArg(&args[0]);
    if (!layer) return;
    // The id is saved first so that the call on the room after the effect is removed does not have
    // to read the layer again.
    const int32_t id = layer->id;
    // Clearing is done by assigning an undefined value, which F_LayerGetFx then reports as -1
    // because it is not an effect object.
    const RValue undefined{{0}, 0, KIND_UNDEFINED};
    Layer_SetEffect(layer, &undefined);
    if (CRoom* room = Layer_GetTargetRoom()) room->RemoveEffectLayer(id);
}

void F_LayerEnableFx(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(result, -1.0);
    if (!FxCount(argc, args, 2, "layer_enable_fx")) return;
    // The flag before the layer: its valueOf may destroy the layer.
    const bool on = PZGB(args, 1);
    // Only the request flag changes; the effect value and the room's effect list stay as they are,
    // so an effect can be switched off and on without being set again.
    if (CLayer* layer = LayerArg(&args[0])) layer->effectRequested = on;
}

void F_LayerFxIsEnabled(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(result, -1.0);
    if (!FxCount(argc, args, 1, "layer_fx_is_enabled")) return;
    // A missing layer answers 1, not -1: the preset is replaced once the argument count is right,
    // and only a layer that is found can turn the answer into 0.
    RValue_SetReal(result, 1.0);
    if (CLayer* layer = LayerArg(&args[0])) RValue_SetReal(result, layer->effectRequested ? 1.0 : 0.0);
}
