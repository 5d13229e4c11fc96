// The sequence built-ins (registered by Function_Resource_Init): sequences, their tracks and
// keyframes, and the constructors of tracks, keyframes and keyframe data.
#pragma once
#include <cstdint>

// Gives every sequence built-in one shared signature, so that a registration table can hold them
// all as the same kind of function pointer. Only pointers to the two forward-declared types appear
// here, so neither needs its full definition.
struct RValue;
class CInstance;

// The macro lives only until the #undef at the end, so a new entry must stand between the two.
// F_SequenceFps, for one, becomes a void function taking result, self, other, argc and args.
#define SEQUENCE_BUILTIN(name) void name(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
SEQUENCE_BUILTIN(F_SequenceLength);
SEQUENCE_BUILTIN(F_SequenceFps);
SEQUENCE_BUILTIN(F_SequenceLoopmode);
SEQUENCE_BUILTIN(F_SequenceName);
SEQUENCE_BUILTIN(F_SequenceGetLength);
SEQUENCE_BUILTIN(F_SequenceGetFps);
SEQUENCE_BUILTIN(F_SequenceGetLoopmode);
SEQUENCE_BUILTIN(F_SequenceGetName);
SEQUENCE_BUILTIN(F_SequenceGetTracks);
SEQUENCE_BUILTIN(F_SequenceGetObjects);
SEQUENCE_BUILTIN(F_SequenceInstanceOverrideObject);
SEQUENCE_BUILTIN(F_SequenceCreate);
SEQUENCE_BUILTIN(F_SequenceDestroy);
SEQUENCE_BUILTIN(F_SequenceGet);
SEQUENCE_BUILTIN(F_SequenceExists);
SEQUENCE_BUILTIN(F_SequenceTrackGetName);
SEQUENCE_BUILTIN(F_SequenceTrackGetType);
SEQUENCE_BUILTIN(F_SequenceTrackGetAnimcurves);
SEQUENCE_BUILTIN(F_SequenceTrackGetNumkeyframes);
SEQUENCE_BUILTIN(F_SequenceTrackGetKeyframe);
SEQUENCE_BUILTIN(F_SequenceTrackGetTracks);
SEQUENCE_BUILTIN(F_SequenceKeyframeNew);
SEQUENCE_BUILTIN(F_SequenceKeyframedataNew);
SEQUENCE_BUILTIN(F_SequenceTrackNew);
#undef SEQUENCE_BUILTIN
