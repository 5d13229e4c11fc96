// Services of rooms, layers, motion, collisions, audio, graphics, input, sequences, particles and
// the debugger link that the frame loop and the step passes call. Run_Seams.cpp keeps weak
// stand-ins (most do nothing); each owner's definition with the same signature replaces its
// stand-in at link time.
#pragma once
#include <cstdint>

class CInstance;
class CRoom;

// ---- Rooms ----
// The current room (null without one) and its index (the `room` variable, -1 without a room).
CRoom* Room_GetCurrent();
int32_t Room_GetCurrentIndex();
// The room table and its order.
bool Room_Exists(int32_t index);
int32_t Room_First();
int32_t Room_Last();
int32_t Room_Next(int32_t index);      // -1 after the last room
int32_t Room_Previous(int32_t index);  // -1 before the first room
// What the passes read of a room. The speed setter is used when a speed of 0 or less is found.
int32_t Room_GetSpeed(CRoom* room);
void Room_SetSpeed(CRoom* room, int32_t speed);
int32_t Room_GetWidth(CRoom* room);
int32_t Room_GetHeight(CRoom* room);
bool Room_ViewsEnabled(CRoom* room);
// One legacy view of the room (0-7): false when the index is outside or the room has none.
struct RoomView {
    bool visible;
    float x, y, width, height, angle;
    int32_t camera;
};
bool Room_GetView(CRoom* room, int32_t index, RoomView* out);
// The head of the active list; instances link on through CInstance::nextInRoom.
CInstance* Room_FirstActive(CRoom* room);
// List operations of the room (the instance's activation, depth and removal).
void Room_ApplyActivation(CRoom* room);
void Room_UnlinkActive(CRoom* room, CInstance* instance);
void Room_InsertActiveByDepth(CRoom* room, CInstance* instance);
void Room_UnlinkInstance(CRoom* room, CInstance* instance);
void Room_ProcessPendingDestroys(CRoom* room, bool useRollbackFrame);
// Room switching, the end of a game and its restart.
void SwitchRoom(int32_t index);
void Run_EndGame();
bool Run_StartFirstRoom();
// The per-frame passes of a room's own visual content (layer elements; legacy backgrounds).
void Room_AnimateLayers(CRoom* room);
void Room_ScrollBackgrounds(CRoom* room);

// ---- Layers and effects ----
void Layer_UpdateInstanceDepth(CRoom* room, CInstance* instance);
void Layer_ReplaceParticleElement(int32_t particleSystem);
void EffectsManager_Step(CRoom* room);
void DrawRoom();

// ---- Collisions ----
void HandleCollision();
// Brings an out-of-date bounding box up to date (the instance's flag 8).
void Instance_ComputeBoundingBox(CInstance* instance);

// ---- Time lines and time sources ----
int32_t TimeLine_MomentCount(int32_t index);   // 0 when the time line does not exist
int32_t TimeLine_MomentTime(int32_t index, int32_t moment);
void PerformEvent_Timeline(CInstance* instance, int32_t timeline, int32_t moment);
// The three root time sources: the real-time pair gets the frame's elapsed time, the game root
// delta_time in the step; expired sources run their callbacks.
void TimeSource_AddRealTime(int64_t microseconds);
void TimeSource_AddGameTime(int64_t microseconds);
void TimeSource_DispatchExpired();

// ---- Sequences, particles, sprites ----
void Sequence_UpdateInstances();
void Sequence_DispatchBroadcasts();
void ParticleSystem_UpdateAll();
void ParticleSystem_RoomChange();
// A sprite's playback: speed, its type (1 frames per game frame, 0 per second) and its sequence.
float Sprite_GetPlaybackSpeed(int32_t sprite);
int32_t Sprite_GetPlaybackSpeedType(int32_t sprite);
bool Sprite_HasSequence(int32_t sprite);

// ---- Input, network and asynchronous results ----
void IO_Update();
void OS_UpdatePauseEvent();
void HandleKeyboard();
void HandleMouse();
void Network_Poll();
void Run_AsyncHTTP();

// ---- Audio, graphics, saved games and the debugger link ----
void Audio_Tick();
void Audio_PollStreams();
void Start_Frame();
void End_Frame(bool present);
void GR_D3D_Reset();
void RenderStateManager_ForceFlush();
void TextureLoad_Step();
void VirtualKeys_Draw();
// Loads a saved game queued by game_load; nothing when none is queued.
void Game_LoadQueued();
void Debug_Tick();
bool Debug_GameRestarted();  // a restart requested by the debugger is under way
void Debug_QueueMessage(int32_t category, const char* text);
// A switch to another game was asked for (the runner then aborts the game loop).
bool Runner_GameSwitchPending();

// ---- Sprites whose frames come from a sequence, cameras, paths ----
// The keyframes of the sprite's sprite-frames track (its first track): false when the sprite has no
// sequence or the first track is not a sprite-frames track.
bool SpriteSequence_Keyframe(int32_t sprite, int32_t keyframe, float* time, float* length);
int32_t SpriteSequence_KeyframeCount(int32_t sprite);
// The frame the track shows at head (the keyframe whose start <= head < start + length), -1 for none.
int32_t SpriteSequence_FrameAt(int32_t sprite, float head);
// The sequence's playback speed; perSecond is set when it counts per second.
float SpriteSequence_PlaybackSpeed(int32_t sprite, bool* perSecond);
// Applies the loop mode to head (may turn direction); true when the end was passed.
bool SpriteSequence_WrapHead(int32_t sprite, float* head, float* direction);
// Queues the sequence's messages passed between two heads for the instance's sequence element.
void SpriteSequence_QueueMessages(CInstance* instance, float from, float to);
// The four corners (x, y pairs) of a camera's region; false when there is no such camera.
bool Camera_GetRegionCorners(int32_t camera, float corners[8]);
