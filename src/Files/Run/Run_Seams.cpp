// Weak stand-ins for the services listed in Run_Seams.h: no room animation, no layers, no motion
// beyond the frame's own position update, and no work for audio, graphics, input, sequences or the
// debugger. The room services are the room module's (Files/Room).
#include "Files/Run/Run_Seams.h"

#include "Platform/Instance.h"

#define SEAM __attribute__((weak))

SEAM void Room_AnimateLayers(CRoom*) {}

SEAM void Layer_UpdateInstanceDepth(CRoom*, CInstance*) {}
SEAM void Layer_ReplaceParticleElement(int32_t) {}
SEAM void EffectsManager_Step(CRoom*) {}
SEAM void DrawRoom() {}

SEAM void HandleCollision() {}
// Clears the flag without computing a box, so the instance counts as up to date with the box it
// already had.
SEAM void Instance_ComputeBoundingBox(CInstance* instance) { instance->instFlags &= ~INSTFLAG_BBOX_DIRTY; }

SEAM int32_t TimeLine_MomentCount(int32_t) { return 0; }
SEAM int32_t TimeLine_MomentTime(int32_t, int32_t) { return 0; }
SEAM void PerformEvent_Timeline(CInstance*, int32_t, int32_t) {}
SEAM void TimeSource_AddRealTime(int64_t) {}
SEAM void TimeSource_AddGameTime(int64_t) {}
SEAM void TimeSource_DispatchExpired() {}

SEAM void Sequence_UpdateInstances() {}
SEAM void Sequence_DispatchBroadcasts() {}
SEAM void ParticleSystem_UpdateAll() {}
SEAM void ParticleSystem_RoomChange() {}
SEAM float Sprite_GetPlaybackSpeed(int32_t) { return 1.0f; }
SEAM int32_t Sprite_GetPlaybackSpeedType(int32_t) { return 1; }
SEAM bool Sprite_HasSequence(int32_t) { return false; }

SEAM void IO_Update() {}
SEAM void OS_UpdatePauseEvent() {}
SEAM void HandleKeyboard() {}
SEAM void HandleMouse() {}
SEAM void Network_Poll() {}
SEAM void Run_AsyncHTTP() {}

SEAM void Audio_Tick() {}
SEAM void Audio_PollStreams() {}
SEAM void Start_Frame() {}
SEAM void End_Frame(bool) {}
SEAM void GR_D3D_Reset() {}
SEAM void RenderStateManager_ForceFlush() {}
SEAM void TextureLoad_Step() {}
SEAM void VirtualKeys_Draw() {}
SEAM void Game_LoadQueued() {}
SEAM void Debug_Tick() {}
// Answering false lets Command_GameEnd go on to its end scripts.
SEAM bool Debug_GameRestarted() { return false; }
SEAM void Debug_QueueMessage(int32_t, const char*) {}
SEAM bool Runner_GameSwitchPending() { return false; }

// The outputs stay unwritten, so callers may read them only after true.
SEAM bool SpriteSequence_Keyframe(int32_t, int32_t, float*, float*) { return false; }
SEAM int32_t SpriteSequence_KeyframeCount(int32_t) { return 0; }
SEAM int32_t SpriteSequence_FrameAt(int32_t, float) { return -1; }
// Has no failure result, so it must set perSecond in every case.
SEAM float SpriteSequence_PlaybackSpeed(int32_t, bool* perSecond) {
    *perSecond = false;
    return 1.0f;
}
SEAM bool SpriteSequence_WrapHead(int32_t, float*, float*) { return false; }
SEAM void SpriteSequence_QueueMessages(CInstance*, float, float) {}
SEAM bool Camera_GetRegionCorners(int32_t, float*) { return false; }
