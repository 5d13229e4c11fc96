// The audio built-ins: each reads its arguments with the typed getters and hands the work to one
// engine operation. Registered in a fixed order (it fixes their indices in the built-in table).
#include "Files/Sound/Function_Sound.h"

#include <cstddef>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Sound/Audio_Buffer.h"
#include "Files/Sound/Audio_Bus.h"
#include "Files/Sound/Audio_Effect.h"
#include "Files/Sound/Audio_Emitter.h"
#include "Files/Sound/Audio_Group.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_Record.h"
#include "Files/Sound/Audio_Sound.h"
#include "Files/Sound/Audio_SyncGroup.h"
#include "Files/Sound/Audio_Voice.h"
#include "Platform/OutputChannel.h"
#include "Platform/RValue.h"
#include "Platform/ScriptArray.h"

// Gives each built-in the one signature the registration table holds. A built-in answers through
// `result`, not a return value, and many use neither `result` nor `argc`, hence the maybe_unused
// marks.
#define SOUND_BUILTIN(name) \
    void name([[maybe_unused]] RValue* result, CInstance*, CInstance*, [[maybe_unused]] int32_t argc, \
              [[maybe_unused]] RValue* args)

namespace {

// An argument passed as undefined counts as left out, so a script can skip one option and still
// give a later one: audio_play_sound(s, 1, false, undefined, 2) keeps the gain of 1 and sets the
// offset to 2. The index is tested first, so nothing past the end of `args` is read.
bool Given(int32_t argc, const RValue* args, int32_t index) {
    return index < argc && args[index].Kind() != KIND_UNDEFINED;
}

// The optional arguments from `first` on (gain, offset, pitch, listener mask), converted only when
// the call has at most `last` arguments; those not given keep the defaults.
struct PlayOptions {
    float gain = 1, offset = -1, pitch = 1;
    int32_t listenerMask = 1;
    // Kept apart from the mask's value, because a mask of 1 that the script gave must be told from
    // the default 1: the given one replaces the mask already in the play parameters, the default
    // one does not.
    bool maskGiven = false;
};
// The callers pass `last` = `first` + 4, one place for each option. A call with more arguments
// than that gets the defaults for all four: audio_play_sound with 8 arguments plays with gain 1
// whatever argument 3 holds, and its optional arguments are not converted.
PlayOptions ReadOptional(int32_t argc, const RValue* args, int32_t first, int32_t last) {
    PlayOptions o;
    if (argc > last) return o;
    if (Given(argc, args, first)) o.gain = float(PZGR(args, first));
    if (Given(argc, args, first + 1)) o.offset = float(PZGR(args, first + 1));
    if (Given(argc, args, first + 2)) o.pitch = float(PZGR(args, first + 2));
    if (Given(argc, args, first + 3)) {
        // Read as unsigned and stored in a signed field with the same 32 bits, so a mask of
        // 0xFFFFFFFF is held as -1.
        o.listenerMask = int32_t(PZGU32(args, first + 3));
        o.maskGiven = true;
    }
    return o;
}

// Runs after one of the Init calls, which fill in the parameters, and lays the options over them.
// Gain, offset and pitch are written in each case, given or default, whereas the mask set by the
// Init call stays unless the script named one.
void Apply(AudioPlayParams& p, const PlayOptions& o) {
    p.gain = o.gain;
    p.offset = o.offset;
    p.pitch = o.pitch;
    if (o.maskGiven) p.listenerMask = o.listenerMask;
}

// Every argument is converted (a struct's toString or valueOf may free the sound, the emitter or
// anything else) before the sound and the emitter are looked up.
SOUND_BUILTIN(F_audio_play_sound) {
    // Registered with an argument count of -1, so the minimum is checked here. The same holds for
    // the other built-ins that call Error_Report.
    if (argc < 3) Error_Report("audio_play_sound requires at least 3 arguments");
    const int32_t sound = PZGI32(args, 0);
    const float priority = float(PZGR(args, 1));
    const bool loop = PZGB(args, 2);
    const PlayOptions options = ReadOptional(argc, args, 3, 7);
    AudioPlayParams p;
    p.InitPlain(sound, loop, priority);
    Apply(p, options);
    RValue_SetReal(result, Audio_PlaySound(p));
}

// The argument order differs from audio_play_sound: the emitter comes first, and the loop flag
// stands before the priority instead of after it. The options follow from argument 4 on.
SOUND_BUILTIN(F_audio_play_sound_on) {
    if (argc < 4) Error_Report("audio_play_sound_on requires at least 4 arguments");
    const int32_t emitter = PZGI32(args, 0), sound = PZGI32(args, 1);
    const bool loop = PZGB(args, 2);
    const float priority = float(PZGR(args, 3));
    const PlayOptions options = ReadOptional(argc, args, 4, 8);
    AudioPlayParams p;
    p.InitOnEmitter(emitter, sound, loop, priority);
    Apply(p, options);
    RValue_SetReal(result, Audio_PlaySound(p));
}

SOUND_BUILTIN(F_audio_play_sound_at) {
    if (argc < 9) Error_Report("audio_play_sound_at requires at least 9 arguments");
    const int32_t sound = PZGI32(args, 0);
    float position[6];
    // Arguments 1 to 6 are passed on in order as one block of six floats. The loop flag is
    // argument 7, the priority argument 8, and the options take places 9 to 12.
    for (int32_t i = 0; i < 6; ++i) position[i] = float(PZGR(args, 1 + i));
    const bool loop = PZGB(args, 7);
    const float priority = float(PZGR(args, 8));
    const PlayOptions options = ReadOptional(argc, args, 9, 13);
    AudioPlayParams p;
    p.InitAtPosition(sound, loop, position, priority);
    Apply(p, options);
    RValue_SetReal(result, Audio_PlaySound(p));
}

// A value that is not a struct gives the defaults, whose sound -1 is refused.
SOUND_BUILTIN(F_audio_play_sound_ext) {
    AudioPlayParams p;
    // With no argument there is no args[0] to point at, so a null pointer goes in its place. The
    // options of the other play calls are not read here; what the struct sets is up to
    // InitFromStruct.
    p.InitFromStruct(argc >= 1 ? &args[0] : nullptr);
    RValue_SetReal(result, Audio_PlaySound(p));
}

// Requests such as this one write nothing to `result`, so the script sees whatever the caller put
// there beforehand. The index is converted and passed on without a range check; this layer does
// not know which sounds or voices exist.
SOUND_BUILTIN(F_audio_stop_sound) { Audio_StopSound(PZGI32(args, 0)); }
SOUND_BUILTIN(F_audio_pause_sound) { Audio_PauseSound(PZGI32(args, 0)); }
SOUND_BUILTIN(F_audio_resume_sound) { Audio_ResumeSound(PZGI32(args, 0)); }
SOUND_BUILTIN(F_audio_pause_all) { Audio_PauseAll(); }
SOUND_BUILTIN(F_audio_resume_all) { Audio_ResumeAll(); }
SOUND_BUILTIN(F_audio_stop_all) { Audio_StopAll(false); }
// Yes-or-no answers go out as real numbers through RValue_SetReal. The exception is
// F_audio_system_is_available, which sets a bool.
SOUND_BUILTIN(F_audio_is_playing) { RValue_SetReal(result, Audio_IsPlaying(PZGI32(args, 0))); }
SOUND_BUILTIN(F_audio_is_paused) { RValue_SetReal(result, Audio_IsPaused(PZGI32(args, 0))); }
SOUND_BUILTIN(F_audio_exists) { RValue_SetReal(result, Audio_Exists(PZGI32(args, 0))); }
SOUND_BUILTIN(F_audio_get_type) { RValue_SetReal(result, Audio_GetType(PZGI32(args, 0))); }
SOUND_BUILTIN(F_audio_get_name) { RValue_SetString(result, Audio_GetName(PZGI32(args, 0))); }
SOUND_BUILTIN(F_audio_sound_gain) {
    Audio_SoundGain(PZGI32(args, 0), PZGF(args, 1), PZGI32(args, 2));
}
SOUND_BUILTIN(F_audio_sound_get_gain) { RValue_SetReal(result, Audio_SoundGetGain(PZGI32(args, 0))); }
SOUND_BUILTIN(F_audio_sound_pitch) { Audio_SoundPitch(PZGI32(args, 0), PZGF(args, 1)); }
SOUND_BUILTIN(F_audio_sound_get_pitch) {
    RValue_SetReal(result, Audio_SoundGetPitch(PZGI32(args, 0)));
}
SOUND_BUILTIN(F_audio_sound_length) { RValue_SetReal(result, Audio_SoundLength(PZGI32(args, 0))); }
SOUND_BUILTIN(F_audio_sound_set_track_position) {
    Audio_SetTrackPos(PZGI32(args, 0), PZGF(args, 1));
}
SOUND_BUILTIN(F_audio_sound_get_track_position) {
    RValue_SetReal(result, Audio_GetTrackPos(PZGI32(args, 0)));
}
SOUND_BUILTIN(F_audio_sound_get_listener_mask) {
    RValue_SetReal(result, Audio_GetVoiceListenerMask(PZGI32(args, 0)));
}
SOUND_BUILTIN(F_audio_sound_set_listener_mask) {
    Audio_SetVoiceListenerMask(PZGI32(args, 0), PZGI32(args, 1));
}
SOUND_BUILTIN(F_audio_group_load) { RValue_SetReal(result, AudioGroup_LoadFile(PZGI32(args, 0))); }
SOUND_BUILTIN(F_audio_group_unload) { RValue_SetReal(result, AudioGroup_Unload(PZGI32(args, 0))); }
SOUND_BUILTIN(F_audio_group_is_loaded) { RValue_SetReal(result, AudioGroup_IsLoaded(PZGI32(args, 0))); }
SOUND_BUILTIN(F_audio_group_load_progress) { RValue_SetReal(result, AudioGroup_GetProgress(PZGI32(args, 0))); }
SOUND_BUILTIN(F_audio_group_name) { RValue_SetString(result, AudioGroup_GetName(PZGI32(args, 0))); }
SOUND_BUILTIN(F_audio_group_stop_all) { Audio_StopGroup(PZGI32(args, 0)); }
SOUND_BUILTIN(F_audio_group_set_gain) { Audio_GroupSetGain(PZGI32(args, 0), PZGF(args, 1), PZGI32(args, 2)); }
SOUND_BUILTIN(F_audio_group_get_gain) { RValue_SetReal(result, Audio_GroupGetGain(PZGI32(args, 0))); }
// ---- Buffer sounds, play queues and streams ---------------------------------------------------------

SOUND_BUILTIN(F_audio_create_buffer_sound) {
    // The arguments are converted into named locals first, which fixes the order from left to
    // right. Inside a call's argument list C++ leaves that order open, and converting a struct can
    // run script code, so the order can be visible to the script.
    const int32_t buffer = PZGI32(args, 0), type = PZGI32(args, 1), rate = PZGI32(args, 2), offset = PZGI32(args, 3),
                  length = PZGI32(args, 4), channels = PZGI32(args, 5);
    RValue_SetReal(result, Audio_CreateBufferSound(buffer, type, rate, offset, length, channels));
}
SOUND_BUILTIN(F_audio_free_buffer_sound) { RValue_SetReal(result, Audio_FreeBufferSound(PZGI32(args, 0))); }
SOUND_BUILTIN(F_audio_create_play_queue) {
    const int32_t type = PZGI32(args, 0), rate = PZGI32(args, 1), channels = PZGI32(args, 2);
    RValue_SetReal(result, Audio_CreatePlayQueue(type, rate, channels));
}
// Registered without arguments yet names a queue: a call that gives none frees nothing.
SOUND_BUILTIN(F_audio_free_play_queue) { RValue_SetReal(result, argc >= 1 && Audio_FreePlayQueue(PZGI32(args, 0))); }
SOUND_BUILTIN(F_audio_queue_sound) {
    // Converted in order for the same reason as in F_audio_create_buffer_sound, and before the
    // queue is touched: a conversion that runs script code does so before Audio_QueueSound starts.
    const int32_t queue = PZGI32(args, 0), buffer = PZGI32(args, 1), offset = PZGI32(args, 2), length = PZGI32(args, 3);
    RValue_SetReal(result, Audio_QueueSound(queue, buffer, offset, length));
}
SOUND_BUILTIN(F_audio_create_stream) { RValue_SetReal(result, Audio_CreateStream(PZGS(args, 0))); }
SOUND_BUILTIN(F_audio_destroy_stream) { RValue_SetReal(result, Audio_DestroyStream(PZGI32(args, 0))); }

SOUND_BUILTIN(F_audio_start_recording) { RValue_SetReal(result, Audio_StartRecording(PZGI32(args, 0))); }
SOUND_BUILTIN(F_audio_stop_recording) { RValue_SetReal(result, Audio_StopRecording(PZGI32(args, 0))); }
SOUND_BUILTIN(F_audio_get_recorder_count) { RValue_SetReal(result, Audio_GetRecorderCount()); }
SOUND_BUILTIN(F_audio_get_recorder_info) { RValue_SetReal(result, Audio_GetRecorderInfo(PZGI32(args, 0))); }

SOUND_BUILTIN(F_audio_debug) { Audio_SetDebug(PZGB(args, 0)); }

// ---- Sync groups ------------------------------------------------------------------------------------

SOUND_BUILTIN(F_audio_create_sync_group) { RValue_SetReal(result, Audio_CreateSyncGroup(PZGI32(args, 0) > 0)); }
// The operation has no outcome to report, so the script gets a fixed 0 whether or not the index
// named a group. SyncGroupRequest answers in the same way.
SOUND_BUILTIN(F_audio_destroy_sync_group) {
    Audio_DestroySyncGroup(PZGI32(args, 0));
    RValue_SetReal(result, 0);
}
// Arguments 2 and 3 are registered but not read.
SOUND_BUILTIN(F_audio_play_in_sync_group) {
    RValue_SetReal(result, Audio_PlayInSyncGroup(PZGI32(args, 0), PZGI32(args, 1)));
}
// One body for the sync group calls that take just a group index: start, pause, resume, stop and
// debug. The operation is a template argument, not a run-time one, so each instance is an ordinary
// function with the built-in signature and fits the table without extra data.
template <void (*Operation)(int32_t)>
void SyncGroupRequest(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    Operation(PZGI32(args, 0));
    RValue_SetReal(result, 0);
}
SOUND_BUILTIN(F_audio_sync_group_get_track_pos) { RValue_SetReal(result, Audio_SyncGroupGetTrackPos(PZGI32(args, 0))); }
SOUND_BUILTIN(F_audio_sync_group_is_playing) { RValue_SetReal(result, Audio_SyncGroupIsPlaying(PZGI32(args, 0))); }
SOUND_BUILTIN(F_audio_sync_group_is_paused) { RValue_SetReal(result, Audio_SyncGroupIsPaused(PZGI32(args, 0))); }
SOUND_BUILTIN(F_audio_system) { RValue_SetReal(result, Audio_GetSystem()); }
// A constant that asks the engine nothing. It is registered without the -noaudio wrapper, so it
// answers true even when sound is switched off.
SOUND_BUILTIN(F_audio_system_is_available) { RValue_SetBool(result, true); }
SOUND_BUILTIN(F_audio_channel_num) { Audio_SetChannelCount(PZGI32(args, 0)); }
// The music calls are deprecated: each only says so.
template <const char* Name>
void Deprecated(RValue*, CInstance*, CInstance*, int32_t, RValue*) {
    // The arguments are not looked at and `result` is not written, so a script that uses the value
    // of such a call gets what the caller had put there.
    ConsoleChannel.Printf("%s :: deprecated function\n", Name);
}
// Named arrays because a string literal cannot be a template argument. Each one serves twice, as
// the script name in kBuiltins and as the text Deprecated prints, so the two cannot drift apart.
constexpr char kPlayMusic[] = "audio_play_music", kStopMusic[] = "audio_stop_music", kPauseMusic[] = "audio_pause_music",
               kResumeMusic[] = "audio_resume_music", kMusicGain[] = "audio_music_gain";
// Not an instance of Deprecated, since this call is a question: it also sets 0, so a script that
// tests it reads "not playing" and not an undefined value.
SOUND_BUILTIN(F_audio_music_is_playing) {
    ConsoleChannel.Printf("audio_music_is_playing :: deprecated function\n");
    RValue_SetReal(result, 0);
}

// ---- Listener, emitters and falloff -------------------------------------------------------------

float Real(const RValue* args, int32_t index) { return float(PZGR(args, index)); }

// The calls without an index act on listener 0, so audio_listener_position(x, y, z) does the same
// as audio_listener_set_position(0, x, y, z). The indexed forms shift the remaining arguments up
// by one place.
SOUND_BUILTIN(F_audio_listener_position) {
    Audio_ListenerSetPosition(0, Real(args, 0), Real(args, 1), Real(args, 2));
}
SOUND_BUILTIN(F_audio_listener_velocity) {
    Audio_ListenerSetVelocity(0, Real(args, 0), Real(args, 1), Real(args, 2));
}
SOUND_BUILTIN(F_audio_listener_orientation) {
    Audio_ListenerSetOrientation(0, Real(args, 0), Real(args, 1), Real(args, 2), Real(args, 3), Real(args, 4),
                                 Real(args, 5));
}
SOUND_BUILTIN(F_audio_listener_set_position) {
    Audio_ListenerSetPosition(PZGI32(args, 0), Real(args, 1), Real(args, 2), Real(args, 3));
}
SOUND_BUILTIN(F_audio_listener_set_velocity) {
    Audio_ListenerSetVelocity(PZGI32(args, 0), Real(args, 1), Real(args, 2), Real(args, 3));
}
SOUND_BUILTIN(F_audio_listener_set_orientation) {
    Audio_ListenerSetOrientation(PZGI32(args, 0), Real(args, 1), Real(args, 2), Real(args, 3), Real(args, 4),
                                 Real(args, 5), Real(args, 6));
}
SOUND_BUILTIN(F_audio_listener_get_data) {
    RValue_SetReal(result, Audio_ListenerGetData(PZGI32(args, 0)));
}
SOUND_BUILTIN(F_audio_master_gain) {
    // The older one-argument form, fixed to listener 0; audio_set_master_gain takes the listener
    // as its first argument and the gain as its second.
    Audio_SetMasterGain(0, Real(args, 0));
}
SOUND_BUILTIN(F_audio_set_master_gain) {
    Audio_SetMasterGain(PZGI32(args, 0), Real(args, 1));
}
SOUND_BUILTIN(F_audio_get_master_gain) {
    RValue_SetReal(result, Audio_GetMasterGain(PZGI32(args, 0)));
}
SOUND_BUILTIN(F_audio_get_listener_mask) {
    RValue_SetReal(result, Audio_GetListenerMask());
}
SOUND_BUILTIN(F_audio_set_listener_mask) {
    Audio_SetListenerMask(PZGI32(args, 0));
}
// Registered without arguments yet reads the listener index: a call that gives none names no
// listener.
SOUND_BUILTIN(F_audio_get_listener_info) {
    RValue_SetReal(result, argc >= 1 ? Audio_GetListenerInfo(PZGI32(args, 0)) : -1);
}
SOUND_BUILTIN(F_audio_get_listener_count) {
    RValue_SetReal(result, Audio_GetListenerCount());
}
SOUND_BUILTIN(F_audio_falloff_set_model) {
    Audio_SetFalloffModel(PZGI32(args, 0));
}

// ---- Buses and effects ----------------------------------------------------------------------------

// The object of a struct argument; any other kind of value counts as no struct.
CScriptObject* StructArg(int32_t argc, const RValue* args, int32_t index) {
    // The count is tested before the kind and the kind before pObj is read, because pObj means
    // something only in a value that holds an object. The pointer is borrowed: no reference is
    // taken, so it is good for as long as the argument holds the object.
    if (index >= argc || args[index].Kind() != KIND_OBJECT) return nullptr;
    return args[index].pObj;
}
AudioBus* BusArg(int32_t argc, const RValue* args, int32_t index) {
    // The static_cast checks nothing at run time, so the kind test has to come first. A struct of
    // another kind gives a null bus, just as a number or a missing argument does.
    CScriptObject* object = StructArg(argc, args, index);
    return object && object->kind == OBJECT_KIND_AUDIOBUS ? static_cast<AudioBus*>(object) : nullptr;
}

SOUND_BUILTIN(F_audio_bus_create) {
    // Loaded once into a local, so the pointer that is tested is the pointer that is used, even if
    // the global changes in between. Without a mixer the script gets null, not undefined.
    AudioBusMixer* mixer = g_pAudioBusMixer.load();
    if (!mixer) {
        RValue_SetNull(result);
        return;
    }
    RValue_SetObject(result, mixer->CreateBus());
}

SOUND_BUILTIN(F_audio_effect_create) {
    if (argc < 1) Error_Report("audio_effect_create requires at least 1 argument");
    // The second argument is optional: when it is missing or not a struct, StructArg passes null.
    // If no effect comes back, `result` is left as it was.
    AudioEffect* effect = AudioEffect_Create(int32_t(PZGU32(args, 0)), StructArg(argc, args, 1));
    if (effect) RValue_SetObject(result, effect);
}

// The bus is the argument's own object (the argument keeps it alive); the emitter is looked up after
// the index's conversion.
SOUND_BUILTIN(F_audio_emitter_bus) {
    // The bus is checked first, so a call whose second argument is not a bus does nothing at all,
    // not even the conversion of the emitter index.
    if (AudioBus* bus = BusArg(argc, args, 1)) {
        const int32_t emitter = PZGI32(args, 0);
        Audio_EmitterSetBus(emitter, bus);
    }
}

SOUND_BUILTIN(F_audio_emitter_get_bus) {
    if (AudioBus* bus = Audio_EmitterGetBus(PZGI32(args, 0))) RValue_SetObject(result, bus);
    else RValue_SetNull(result);
}

SOUND_BUILTIN(F_audio_bus_get_emitters) {
    // An argument that is not a bus is passed on as null. The indices are collected in a vector of
    // their own before the array is made, so its final length is known and it is resized once.
    const std::vector<int32_t> indices = Audio_GetEmittersOfBus(BusArg(argc, args, 0));
    CScriptArray* array = CScriptArray::New();
    // `result` takes over the array before it is filled. If Resize then fails, the early return
    // leaves the array with an owner and the script still receives an array.
    RValue_SetUndefined(result);
    RValue_SetArrayAdopt(result, array);
    if (!array->Resize(int64_t(indices.size()))) return;
    for (size_t i = 0; i < indices.size(); ++i) RValue_SetReal(&array->elements[i], double(indices[i]));
}

SOUND_BUILTIN(F_audio_emitter_create) {
    // The number handed back is the index that the other emitter built-ins take as their first
    // argument.
    RValue_SetReal(result, Audio_CreateEmitter());
}
SOUND_BUILTIN(F_audio_emitter_free) {
    Audio_FreeEmitter(PZGI32(args, 0));
}
SOUND_BUILTIN(F_audio_emitter_exists) {
    RValue_SetReal(result, Audio_EmitterExists(PZGI32(args, 0)));
}
SOUND_BUILTIN(F_audio_emitter_position) {
    Audio_EmitterPosition(PZGI32(args, 0), Real(args, 1), Real(args, 2), Real(args, 3));
}
SOUND_BUILTIN(F_audio_emitter_velocity) {
    Audio_EmitterVelocity(PZGI32(args, 0), Real(args, 1), Real(args, 2), Real(args, 3));
}
SOUND_BUILTIN(F_audio_emitter_gain) {
    Audio_EmitterGain(PZGI32(args, 0), Real(args, 1));
}
SOUND_BUILTIN(F_audio_emitter_pitch) {
    Audio_EmitterPitch(PZGI32(args, 0), Real(args, 1));
}
SOUND_BUILTIN(F_audio_emitter_falloff) {
    Audio_EmitterFalloff(PZGI32(args, 0), Real(args, 1), Real(args, 2), Real(args, 3));
}
SOUND_BUILTIN(F_audio_emitter_get_gain) {
    RValue_SetReal(result, Audio_EmitterGetGain(PZGI32(args, 0)));
}
SOUND_BUILTIN(F_audio_emitter_get_pitch) {
    RValue_SetReal(result, Audio_EmitterGetPitch(PZGI32(args, 0)));
}
// One coordinate of the position (Velocity false) or velocity.
template <bool Velocity, int Axis>
void EmitterComponent(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    float v[3];
    // One body for six built-ins: the whole vector is fetched and one coordinate kept.
    // EmitterComponent<true, 2>, for example, is audio_emitter_get_vz, the z part of the velocity.
    if (Velocity) Audio_EmitterGetVelocity(PZGI32(args, 0), &v[0], &v[1], &v[2]);
    else Audio_EmitterGetPosition(PZGI32(args, 0), &v[0], &v[1], &v[2]);
    RValue_SetReal(result, v[Axis]);
}
SOUND_BUILTIN(F_audio_emitter_get_listener_mask) {
    RValue_SetReal(result, Audio_EmitterGetListenerMask(PZGI32(args, 0)));
}
SOUND_BUILTIN(F_audio_emitter_set_listener_mask) {
    Audio_EmitterSetListenerMask(PZGI32(args, 0), PZGI32(args, 1));
}

SOUND_BUILTIN(F_MCI_command) { RValue_SetString(result, ""); }

// Under -noaudio a built-in returns at once, its result left undefined, before it reads any
// argument: a game learns that sound is off from undefined, not from a 0 or -1 it could take for
// an answer. Only the four that name no engine state (BUILT_ALWAYS) run all the same.
template <BuiltinRoutine F>
void UnlessNoAudio(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    // Asked at each call and not at registration, so the table has the same entries at the same
    // indices with and without sound, and a script that names an audio built-in still finds it.
    if (Audio_NoAudio()) return;
    F(result, self, other, argc, args);
}

// One row of the table: the script name, the routine and its argument count. A count of -1 is used
// by the four built-ins that check the number of arguments themselves.
struct Entry {
    const char* name;
    BuiltinRoutine entry;
    int32_t argc;
};

// Builds the script name and the function name from one token, so a row cannot pair a name with
// another built-in's function.
#define BUILT(name, argc) {#name, UnlessNoAudio<F_##name>, argc}
#define BUILT_ALWAYS(name, argc) {#name, F_##name, argc}
// For template instances, whose name cannot be pasted from the script name. A routine with a comma
// in it, such as EmitterComponent<false, 0>, needs parentheses around it in the row, or the
// preprocessor would take it for two arguments.
#define BUILT_AS(name, routine, argc) {name, UnlessNoAudio<routine>, argc}

// The position in this array is the order of registration: MCI_command comes first,
// audio_listener_position second. A row added or removed in the middle moves each later built-in
// by one place, while a row added at the end moves none.
constexpr Entry kBuiltins[] = {
    BUILT_ALWAYS(MCI_command, 1), BUILT(audio_listener_position, 3), BUILT(audio_listener_velocity, 3),
    BUILT(audio_listener_orientation, 6), BUILT(audio_emitter_position, 4), BUILT(audio_emitter_velocity, 4),
    BUILT(audio_system, 0), BUILT(audio_emitter_create, 0), BUILT(audio_emitter_free, 1), BUILT(audio_play_sound, -1),
    BUILT(audio_play_sound_on, -1), BUILT(audio_play_sound_at, -1), BUILT(audio_play_sound_ext, 1),
    BUILT(audio_falloff_set_model, 1), BUILT(audio_stop_sound, 1), BUILT(audio_pause_sound, 1),
    BUILT(audio_resume_sound, 1), BUILT(audio_pause_all, 0), BUILT(audio_resume_all, 0), BUILT(audio_is_playing, 1),
    BUILT(audio_is_paused, 1), BUILT(audio_exists, 1), BUILT_ALWAYS(audio_system_is_available, 0),
    {"audio_sound_is_playable", F_audio_exists, 1}, BUILT(audio_master_gain, 1), BUILT(audio_emitter_exists, 1),
    BUILT(audio_get_type, 1), BUILT(audio_emitter_gain, 2), BUILT(audio_emitter_pitch, 2), BUILT(audio_emitter_falloff, 4),
    BUILT(audio_channel_num, 1), BUILT_AS(kPlayMusic, Deprecated<kPlayMusic>, 2),
    BUILT_AS(kStopMusic, Deprecated<kStopMusic>, 0), BUILT_AS(kPauseMusic, Deprecated<kPauseMusic>, 0),
    BUILT_AS(kResumeMusic, Deprecated<kResumeMusic>, 0), BUILT(audio_music_is_playing, 0), BUILT_AS(kMusicGain, Deprecated<kMusicGain>, 2), BUILT(audio_sound_gain, 3),
    BUILT(audio_sound_pitch, 2), BUILT(audio_stop_all, 0), BUILT(audio_sound_length, 1),
    BUILT(audio_emitter_get_gain, 1), BUILT(audio_emitter_get_pitch, 1), BUILT_AS("audio_emitter_get_x", (EmitterComponent<false, 0>), 1),
    BUILT_AS("audio_emitter_get_y", (EmitterComponent<false, 1>), 1), BUILT_AS("audio_emitter_get_z", (EmitterComponent<false, 2>), 1), BUILT_AS("audio_emitter_get_vx", (EmitterComponent<true, 0>), 1), BUILT_AS("audio_emitter_get_vy", (EmitterComponent<true, 1>), 1),
    BUILT_AS("audio_emitter_get_vz", (EmitterComponent<true, 2>), 1), BUILT(audio_listener_set_position, 4), BUILT(audio_listener_set_velocity, 4),
    BUILT(audio_listener_set_orientation, 7), BUILT(audio_listener_get_data, 1), BUILT(audio_set_master_gain, 2),
    BUILT(audio_get_master_gain, 1), BUILT(audio_sound_get_gain, 1), BUILT(audio_sound_get_pitch, 1),
    BUILT(audio_get_name, 1), BUILT(audio_sound_set_track_position, 2), BUILT(audio_sound_get_track_position, 1),
    BUILT(audio_group_load, 1), BUILT(audio_group_unload, 1), BUILT(audio_group_is_loaded, 1),
    BUILT(audio_group_load_progress, 1), BUILT(audio_group_name, 1), BUILT(audio_group_stop_all, 1),
    BUILT(audio_group_set_gain, 3), BUILT(audio_group_get_gain, 1), BUILT(audio_create_buffer_sound, 6),
    BUILT(audio_free_buffer_sound, 1), BUILT(audio_create_play_queue, 3), BUILT(audio_free_play_queue, 0),
    BUILT(audio_queue_sound, 4), BUILT(audio_start_recording, 1), BUILT(audio_stop_recording, 1),
    BUILT(audio_get_recorder_count, 0), BUILT(audio_get_recorder_info, 1), BUILT(audio_sound_get_listener_mask, 1),
    BUILT(audio_sound_set_listener_mask, 2), BUILT(audio_emitter_get_listener_mask, 1),
    BUILT(audio_emitter_set_listener_mask, 2), BUILT(audio_get_listener_mask, 0), BUILT(audio_set_listener_mask, 1),
    BUILT(audio_get_listener_info, 0), BUILT(audio_get_listener_count, 0), BUILT(audio_create_sync_group, 1),
    BUILT(audio_destroy_sync_group, 1), BUILT(audio_play_in_sync_group, 4),
    BUILT_AS("audio_start_sync_group", SyncGroupRequest<Audio_StartSyncGroup>, 1),
    BUILT_AS("audio_pause_sync_group", SyncGroupRequest<Audio_PauseSyncGroup>, 1),
    BUILT_AS("audio_resume_sync_group", SyncGroupRequest<Audio_ResumeSyncGroup>, 1),
    BUILT_AS("audio_stop_sync_group", SyncGroupRequest<Audio_StopSyncGroup>, 1),
    BUILT(audio_sync_group_get_track_pos, 1), BUILT_AS("audio_sync_group_debug", SyncGroupRequest<Audio_SetSyncGroupDebug>, 1),
    BUILT(audio_sync_group_is_playing, 1), BUILT(audio_sync_group_is_paused, 1), BUILT(audio_create_stream, 1), BUILT(audio_destroy_stream, 1),
    BUILT(audio_bus_create, 0), BUILT(audio_effect_create, -1), BUILT(audio_emitter_bus, 2),
    BUILT(audio_emitter_get_bus, 1), BUILT(audio_bus_get_emitters, 1), BUILT(audio_debug, 1),
};
constexpr size_t kCount = sizeof(kBuiltins) / sizeof(kBuiltins[0]);
// Stops the build when a row is added or lost without this number being changed too. It does not
// notice two rows that changed places, so the order still needs care.
static_assert(kCount == 104);

}  // namespace

// Walks the table from front to back, because the order of the calls fixes the indices. The names
// and routines have static storage, so the pointers handed over stay valid for as long as the
// program runs.
void Function_Sound_Init() {
    for (size_t i = 0; i < kCount; ++i) {
        const Entry& entry = kBuiltins[i];
        Function_Register(entry.name, entry.entry, entry.argc);
    }
}

#undef SOUND_BUILTIN
#undef BUILT
#undef BUILT_ALWAYS
#undef BUILT_AS
