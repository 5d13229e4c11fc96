// Sounds a game makes at run time: buffer sounds over the bytes of a buffer, play queues that play
// buffer sounds one after another and report each finished one (event 74), and streams of Ogg files
// from the save area or the bundle. Their records live in the tables of Audio_Sound.
#pragma once
#include <cstdint>

struct CAudioVoice;

constexpr int32_t kAudioBufferSoundBase = 100000, kAudioQueueBase = 200000, kAudioStreamBase = 300000,
                  kAudioVoiceIdBase = 400000;

// Buffer sounds: a new id (100000 + slot) or -1; freeing stops the sound's voices and gives the
// buffer its reference back. A buffer sound still queued on a play queue is not freed (false, a line):
// its AL buffer is in the queue's source.
int32_t Audio_CreateBufferSound(int32_t buffer, int32_t type, int32_t rate, int32_t offset, int32_t length,
                                int32_t channels);
bool Audio_FreeBufferSound(int32_t id);

// Play queues: a new id (200000 + slot) or -1; freeing reports every queued buffer with
// "queue_shutdown" 1 and stops the queue's voice. Queueing makes a buffer sound of the queue's format
// and puts it on the queue's voice (made on the first buffer); the voice id or -1.
int32_t Audio_CreatePlayQueue(int32_t type, int32_t rate, int32_t channels);
bool Audio_FreePlayQueue(int32_t id);
int32_t Audio_QueueSound(int32_t queue, int32_t buffer, int32_t offset, int32_t length);
// Unqueues the processed buffers of the voice's source, frees their buffer sounds and, for a voice of
// a play queue, posts one event 74 each.
void Audio_PostQueueEvents(CAudioVoice* voice, int32_t queueId, bool shutdown);
// The tick's pass: each queue's playing voice reports its finished buffers.
void AudioQueues_Tick();
// Before the voices are rebuilt: every queue reports its buffers with "queue_shutdown" 1 and loses
// its voice.
void AudioQueues_StopAll();

// Streams: a new id (300000 + slot) or -1; destroying stops its voices at once and retires the id.
// The record itself goes once no voice uses it any more (AudioStreams_FreeRetired, from the tick).
int32_t Audio_CreateStream(const char* name);
int32_t Audio_DestroyStream(int32_t id);
void AudioStreams_FreeRetired();

// The end of a game, before its buffers go: every voice of a buffer sound or play queue stops and
// every buffer sound and play queue is freed, giving each buffer its reference back.
void Audio_FreeBufferSounds();
