// The sequence and curve module's functions: the "SEQN" and "ACRV" chunk readers, preparation and
// end-of-game clean-up, table look-ups, and the sequence a sprite carries for its frames.
#pragma once
#include <cstdint>

class CAnimationCurve;
class CSequence;
class CSequenceTrack;
class PackageReader;
struct PackageSpan;

// Start of a game's chunk pass: track ids count from 0 again, so the package's link ids match.
void Sequence_Init();
bool Sequence_Load(uint8_t* data, uint32_t size, const PackageSpan& package);
bool AnimCurve_Load(uint8_t* data, uint32_t size, const PackageSpan& package);
// Binds event scripts and moment scripts once the game's scripts exist.
bool Sequence_Prepare();
// End of a game: the sequence table and the curve list are emptied.
void Sequences_FreeAll();

// Notes that the record at a package offset is being read; false, with the reader failed, when it
// was read before in this chunk pass.
bool Sequence_ClaimRecord(PackageReader& r, const PackageSpan& package, uint32_t offset);
// Reads a sequence record at the reader's position (a failed read fails the reader).
bool Sequence_LoadFromChunk(CSequence* sequence, PackageReader& r);
// Reads an embedded curve at the reader's position; registered curves join the curve list.
CAnimationCurve* AnimCurve_LoadEmbedded(PackageReader& r, bool registered);

bool Sequence_Exists(int32_t id);
const char* Sequence_GetName(int32_t id);
int32_t Sequence_Find(const char* name);
bool AnimCurve_Exists(int32_t id);
const char* AnimCurve_GetName(int32_t id);
int32_t AnimCurve_Find(const char* name);

// The frame a sprite-frames track shows at a time and the frame of its key; false (both -1) when no
// key covers the time.
bool SpriteFramesTrack_GetFrameAt(CSequenceTrack* track, float x, float* frame, float* baseFrame);

// ---- a sprite's own sequence ----
// The sequence embedded in a sprite record (a SEQN-layout record at the package offset); null, with
// the load failed and reported, when the record does not read.
CSequence* Sequence_LoadFromSpriteRecord(const PackageSpan& package, uint32_t offset);
bool Sequence_GetOrigin(const CSequence* sequence, float* x, float* y);
void Sequence_Delete(CSequence* sequence);
// The sprite-frames track of a sequence (its first track, in file order, when of that kind), or null.
CSequenceTrack* Sequence_FramesTrack(const CSequence* sequence);

// Sprites whose frames come from a sequence: the keyframes of the sprite's sprite-frames track,
// false when the sprite has no sequence or no such track.
bool SpriteSequence_Keyframe(int32_t sprite, int32_t keyframe, float* time, float* length);
int32_t SpriteSequence_KeyframeCount(int32_t sprite);
// The frame of the key that covers head, -1 for none.
int32_t SpriteSequence_FrameAt(int32_t sprite, float head);
// The sequence's playback speed; perSecond is set when it counts per second.
float SpriteSequence_PlaybackSpeed(int32_t sprite, bool* perSecond);
// Applies the loop mode to head (may turn direction); true when the head wrapped or stopped at an end.
bool SpriteSequence_WrapHead(int32_t sprite, float* head, float* direction);
