// The script face of the sequence objects: the native property tables of sequences, tracks,
// keyframes and their data, curves, channels, points and evaluation nodes, and the helpers every
// getter and setter shares (element index rules, fresh arrays, whole-list writes).
#pragma once
#include <cstdint>

class CScriptObject;
class CSequenceBaseClass;
class CSequenceKeyframeStore;

// The element index a getter or setter receives when the property is read or written as a whole.
constexpr int64_t PROPERTY_INDEX_WHOLE = INT32_MIN;

// Gives a sequence object the class, prototype and properties of what it is (its object kind, and
// for tracks and keyframe data their kind). Called by the constructors once the kind is known.
void SequenceObject_InitFace(CSequenceBaseClass* object);

// The keyframe store is a plain struct with one own member, "keyframes".
void KeyframeStore_InitFace(CSequenceKeyframeStore* store);

// Multiplies the transform of the components onto `matrix`: minus the origin (when either is not
// 0), scale, rotation about z in degrees, then the position.
void SequenceEvalNode_ComposeMatrix(float* matrix, float posx, float posy, float scalex, float scaley,
                                    float rotation, float xorigin, float yorigin);

// The built-in parameter id a track name selects (0 for none).
int32_t SequenceTrack_ParameterFromName(const char* name);

// The colour word of colour keyframe data from (alpha, red, green, blue) reals: each times 255,
// through a 64-bit integer (not-a-number and out-of-range values give 0), its low 8 bits kept.
uint32_t KeyframeColour_FromComponents(const double components[4]);
