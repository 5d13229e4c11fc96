// The video built-ins the platform registrar binds.
#pragma once
#include <cstdint>

// Declares entry points that share the built-in routine signature, so forward declarations of the
// two pointer types are enough. Each entry first writes 0 to result; the getters and video_draw
// then replace it with their answer.
class CInstance;
struct RValue;

void F_VideoOpen(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_VideoClose(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Answers an array of three: status, surface and -1 after a copied frame, status, -1, -1 when the
// ready status is nonzero, and three times -1 when no frame was copied. A change of video size
// replaces the surface, so use the id from the latest call.
void F_VideoDraw(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_VideoSetVolume(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_VideoPause(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_VideoResume(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_VideoEnableLoop(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_VideoSeekTo(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_VideoGetDuration(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_VideoGetPosition(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_VideoGetStatus(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_VideoGetFormat(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_VideoIsLooping(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_VideoGetVolume(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// End of game: the surface and buffer ids video_draw kept belong to the game that ended.
void Video_DrawStateReset();
