// The video player's globals and module functions, its per-frame step on the game's clock, and the
// stream voice that plays the video's sound through the audio engine.
#include "Files/Video/Video_Main.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Files/Code/Code_Guard.h"
#include "Files/IO/LoadSave.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Sound/DIZezaDU/AL.h"
#include "Files/Support/Support_AsyncQueue.h"
#include "Files/Support/Support_Registry.h"
#include "Files/Video/Video_Decoder.h"
#include "Platform/OutputChannel.h"
#include "Platform/PlatformPaths.h"

namespace {

// Asynchronous event kind of the player's start and end ("Social").
constexpr int32_t kVideoEventKind = 70;
// How long the game's thread waits for the file to open, and for the frame of the current time: a
// run on the game's clock then shows the same frames whatever the machine's speed.
constexpr int64_t kOpenWaitMicros = 2000000, kFrameWaitMicros = 250000;

// The sound: a source of its own fed from a few buffers of a tenth of a second each.
constexpr int32_t kVoiceBuffers = 6;

struct StreamVoice {
    int32_t source = 0;
    int32_t buffers[kVoiceBuffers] = {};
    bool queued[kVoiceBuffers] = {};
    std::vector<int16_t> data[kVoiceBuffers];
};

// The video being played: the video built-ins reach it. Freed through the guard only (its decoder's
// thread is joined then); its sound goes at once.
struct Player : GuardedRecord {
    std::unique_ptr<VideoDecoder> decoder;
    std::unique_ptr<StreamVoice> voice;
    bool hasOutput = false;
    bool failed = false;
    bool waited = false;  // the first tick waited for the open; later ones only look
    int64_t clock = 0;  // microseconds of game time since the start
    // What the ticks added beyond `clock`, in parts of a microsecond, `carryRate` parts to one (the
    // frame rate it counts at): a tick at 60 frames a second is 16,666⅔ µs, and whole microseconds
    // alone would fall behind by 40 µs a second and end a clip a frame late.
    int64_t carry = 0;
    int32_t carryRate = 0;

    // The clock set to a time (a seek, a loop, the start): nothing carried.
    void SetClock(int64_t time) {
        clock = time;
        carry = 0;
    }
    // One game frame at `rate` frames a second. A change of rate drops the carry, under a microsecond.
    void TickClock(int32_t rate) {
        if (rate != carryRate) {
            carry = 0;
            carryRate = rate;
        }
        carry += 1000000;
        clock += carry / rate;
        carry %= rate;
    }

protected:
    ~Player() override = default;
};

struct PlayerRelease {
    void operator()(Player* p) const { Guard_Destroy(p); }
};

// The globals of one process.
bool s_HasPlayback = false;
std::unique_ptr<Player, PlayerRelease> s_Player;

// The video the built-ins act on, null when none is open.
Player* CurrentPlayer() { return Guard_Resolved(s_Player.get()); }
bool s_Loop = false;
int32_t s_State = VIDEO_CLOSED;
int32_t s_ReadyStatus = -2;
double s_Volume = 1.0;

void PostEvent(const char* type) {
    const int32_t map = DsMap_Build(1, "type", 0.0, type);
    if (map >= 0) PostAsyncEvent(map, kVideoEventKind);
}

void Voice_Free(std::unique_ptr<StreamVoice>& voice) {
    if (!voice) return;
    // The source goes first: after it the mixer holds none of the buffers' samples.
    if (voice->source) alDeleteSources(1, &voice->source);
    alDeleteBuffers(kVoiceBuffers, voice->buffers);
    voice.reset();
}

std::unique_ptr<StreamVoice> Voice_Make() {
    if (!alcGetCurrentContext()) return nullptr;
    auto voice = std::make_unique<StreamVoice>();
    alGenSources(1, &voice->source);
    if (voice->source == 0) return nullptr;
    alGenBuffers(kVoiceBuffers, voice->buffers);
    for (int32_t id : voice->buffers) {
        if (id == 0) {
            Voice_Free(voice);
            return nullptr;
        }
    }
    alSourcei(voice->source, AL_DIRECT, 1);
    alSourcef(voice->source, AL_GAIN, float(s_Volume));
    return voice;
}

// Moves decoded sound into the free buffers and keeps the source playing while the video plays.
void Voice_Feed(Player& p) {
    StreamVoice* v = p.voice.get();
    if (!v) return;
    int32_t processed = 0;
    alGetSourcei(v->source, AL_BUFFERS_PROCESSED, &processed);
    for (int32_t i = 0; i < processed; ++i) {
        int32_t id = 0;
        alSourceUnqueueBuffers(v->source, 1, &id);
        for (int32_t b = 0; b < kVoiceBuffers; ++b)
            if (v->buffers[b] == id) v->queued[b] = false;
    }
    const int32_t rate = p.decoder->AudioRate();
    const int32_t chunk = rate / 10 > 0 ? rate / 10 : 1;
    const int32_t channels = p.decoder->AudioChannels();
    const int32_t format = channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
    int32_t queuedCount = 0;
    for (int32_t b = 0; b < kVoiceBuffers; ++b) {
        if (!v->queued[b]) {
            v->data[b].resize(size_t(chunk) * size_t(channels));
            const int32_t got = p.decoder->TakeAudio(v->data[b].data(), chunk);
            if (got > 0) {
                alBufferData(v->buffers[b], format, v->data[b].data(), got * 2 * channels, rate);
                alSourceQueueBuffers(v->source, 1, &v->buffers[b]);
                v->queued[b] = true;
            }
        }
        if (v->queued[b]) ++queuedCount;
    }
    int32_t state = 0;
    alGetSourcei(v->source, AL_SOURCE_STATE, &state);
    if (s_State == VIDEO_PLAYING && queuedCount > 0 && state != AL_PLAYING) alSourcePlay(v->source);
}

// Starts the sound again from the decoder's new position (a seek, a loop).
void Voice_Restart(Player& p) {
    if (!p.voice) return;
    Voice_Free(p.voice);
    p.voice = Voice_Make();
}

// Forgets player, output and sound; the decoder's thread is joined before its frames go.
void TearDown() {
    if (!s_Player) return;
    Voice_Free(s_Player->voice);
    s_Player.reset();
}

void PlayVideo(const char* path) {
    s_ReadyStatus = -2;
    if (s_Player) {
        s_State = VIDEO_CLOSED;
        TearDown();
    }
    char resolved[LOADSAVE_PATH_SIZE];
    // A name that reaches no file of the bundle or the save area is never handed to the media
    // library: it would open any path of the device, or any protocol it knows.
    const bool reachable = Video_ResolvePath(path, resolved, sizeof resolved);
    s_Player.reset(new Player);
    // What the file names (a playlist's entries) is held to the same places as the file itself.
    const char* wd = LoadSave_GetWorkingDirectory();
    const char* bundle = Platform_GetBundleDirectory();
    const char* save = Platform_GetSaveDirectory();
    const std::vector<std::string> roots = {save ? save : "", bundle ? bundle : "", wd ? wd : ""};
    s_Player->decoder = std::make_unique<VideoDecoder>(resolved, reachable, roots);
}

bool Reachable(const char* path) {
    struct stat info;
    return path[0] && stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

// The player became ready: output, sound, start.
void BecomeReady(Player& p) {
    ConsoleChannel.Printf("Ready to play, adding output to item\n");
    p.hasOutput = true;
    s_ReadyStatus = 0;
    if (p.decoder->HasAudio()) p.voice = Voice_Make();
    else if (p.decoder->AudioFailed())
        ConsoleChannel.Printf("Video sound cannot be decoded: the video plays silent\n");
    if (p.voice) alSourcef(p.voice->source, AL_GAIN, float(s_Volume));
    s_State = VIDEO_PLAYING;
    PostEvent("video_start");
}

void ReachEnd() {
    if (s_Loop) {
        s_Player->SetClock(0);
        s_Player->decoder->Seek(0);
        Voice_Restart(*s_Player);
        return;
    }
    s_ReadyStatus = -2;
    s_State = VIDEO_CLOSED;
    if (s_HasPlayback) {
        TearDown();
        s_HasPlayback = false;
    }
    PostEvent("video_end");
}

}  // namespace

bool Video_ResolvePath(const char* name, char* dest, int32_t size) {
    const std::string text = name ? name : "";
    const char* wd = LoadSave_GetWorkingDirectory();
    const std::string candidates[] = {text, "games/" + text, std::string(wd ? wd : "") + text, text};
    char mapped[LOADSAVE_PATH_SIZE];
    std::string last;
    for (size_t i = 0; i < 4; ++i) {
        const std::string& c = candidates[i];
        // The first three are looked up in the bundle (and the save area); the name itself also
        // as it is, where the file layer lets it be read.
        if (i < 3 || c.empty() || c[0] != '/') {
            LoadSave_MapBundlePath(mapped, c.c_str());
            if (Reachable(mapped)) {
                snprintf(dest, size_t(size), "%s", mapped);
                return true;
            }
            LoadSave_MapSavePath(mapped, c.c_str());
            if (Reachable(mapped)) {
                snprintf(dest, size_t(size), "%s", mapped);
                return true;
            }
        }
        if (i == 3 && (LoadSave_InsideBundle(c.c_str()) || LoadSave_InsideSaveArea(c.c_str())) && Reachable(c.c_str())) {
            snprintf(dest, size_t(size), "%s", c.c_str());
            return true;
        }
        last = c;
    }
    // The media libraries' text for the error (theirs is the system's), without loading them.
    ConsoleChannel.Printf("Error reaching video resource %s error:%s\n", last.c_str(), std::strerror(ENOENT));
    snprintf(dest, size_t(size), "%s", last.c_str());
    return false;
}

void Video_Open(const char* path) {
    s_HasPlayback = true;
    PlayVideo(path ? path : "");
    s_State = VIDEO_PREPARING;
}

void Video_Close() {
    s_State = VIDEO_CLOSED;
    if (s_HasPlayback) {
        TearDown();
        s_HasPlayback = false;
    }
}

bool Video_WriteFrame(uint8_t* destination, int32_t width, int32_t height) {
    Player* p = CurrentPlayer();
    if (!s_HasPlayback || !p || !p->hasOutput || !destination || width <= 0 || height <= 0) return false;
    return p->decoder->CopyFrame(p->clock, destination, width, height, kFrameWaitMicros);
}

double Video_GetWidth() {
    const Player* p = CurrentPlayer();
    return s_HasPlayback && p && p->hasOutput ? p->decoder->Width() : 0.0;
}

double Video_GetHeight() {
    const Player* p = CurrentPlayer();
    return s_HasPlayback && p && p->hasOutput ? p->decoder->Height() : 0.0;
}

double Video_GetReadyStatus() { return s_HasPlayback ? s_ReadyStatus : -2.0; }

void Video_Pause() {
    if (!s_HasPlayback) return;
    if (Player* p = CurrentPlayer(); p && p->voice) alSourcePause(p->voice->source);
    s_State = VIDEO_PAUSED;
}

void Video_Resume() {
    if (!s_HasPlayback) return;
    s_State = VIDEO_PLAYING;
    if (Player* p = CurrentPlayer(); p && p->voice) Voice_Feed(*p);
}

void Video_SetLoop(double value) { s_Loop = value >= 0.5; }

void Video_SeekTo(double milliseconds) {
    Player* p = CurrentPlayer();
    if (!s_HasPlayback || !p) return;
    // Milliseconds at a timescale of 1000; a time outside the video stops at its ends.
    double ms = std::isfinite(milliseconds) ? std::round(milliseconds) : 0.0;
    if (ms < 0) ms = 0;
    const int64_t duration = p->decoder->DurationMicros();
    int64_t target = ms > 9.2e15 ? INT64_MAX / 2 : int64_t(ms) * 1000;
    if (duration > 0 && target > duration) target = duration;
    p->SetClock(target);
    p->decoder->Seek(target);
    Voice_Restart(*p);
}

double Video_GetDuration() {
    const Player* p = CurrentPlayer();
    if (!s_HasPlayback || !p) return 0.0;
    return double(float(double(p->decoder->DurationMicros()) / 1e6)) * 1000.0;
}

double Video_GetPosition() {
    const Player* p = CurrentPlayer();
    if (!s_HasPlayback || !p) return 0.0;
    return double(float(double(p->clock) / 1e6)) * 1000.0;
}

double Video_GetState() { return s_State; }
double Video_GetFormat() { return 0.0; }
double Video_IsLooping() { return s_Loop ? 1.0 : 0.0; }

void Video_SetVolume(double volume) {
    s_Volume = volume;
    if (Player* p = CurrentPlayer(); p && p->voice) alSourcef(p->voice->source, AL_GAIN, float(volume));
}

double Video_GetVolume() { return s_Volume; }

void Video_Tick() {
    if (!s_Player) return;
    Player& p = *s_Player;
    if (!p.hasOutput) {
        if (p.failed) return;
        std::string error;
        // A file that takes long to open holds one frame at most, not every frame.
        const VideoDecoder::Phase phase = p.decoder->WaitPhase(p.waited ? 0 : kOpenWaitMicros, &error);
        p.waited = true;
        if (phase == VideoDecoder::Phase::Failed) {
            // The player reports failure once; the state stays "preparing".
            p.failed = true;
            ConsoleChannel.Printf("Error attempting to play media\n");
            if (!error.empty()) ConsoleChannel.Printf("Video: %s\n", error.c_str());
        } else if (phase == VideoDecoder::Phase::Ready) {
            BecomeReady(p);
        }
        return;
    }
    if (s_State == VIDEO_PLAYING) {
        const int32_t rate = Run_GetFrameRate();
        p.TickClock(rate > 0 ? rate : 60);
        // Frames the clock passed go even when the game never draws them.
        p.decoder->Advance(p.clock);
        if (p.decoder->Finished(p.clock)) {
            ReachEnd();
            return;
        }
    }
    Voice_Feed(p);
}

void Video_GameEnd() {
    // Loop and volume are the process's settings and stay.
    Video_Close();
}
