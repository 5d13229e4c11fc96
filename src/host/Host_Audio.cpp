// The host's audio outputs: SDL2 playback standing in for the platform output unit, the memory
// device behind --audio wav:FILE and the tests, and the device choice of the vantle program.
#include "host/Host_Audio.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include "Files/Run/Run_Frame.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_Ogg.h"
#include "Files/Sound/DIZezaDU/AL.h"
#include "Files/Sound/DIZezaDU/ALCcapture.h"
#include "Platform/OutputChannel.h"
#include "Vantle.h"
#include "host/Host_Sdl.h"
#include "host/Host_Signals.h"

namespace {

// ALSA's library, loaded once for the process (SDL loads the same one and it stays), with what the
// host asks of it itself; null functions where the library is not there.
struct Alsa {
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    int (*setErrorHandler)(Handler) = nullptr;
    int (*cardNext)(int*) = nullptr;
    int (*pcmOpen)(void**, const char*, int, int) = nullptr;
    int (*pcmClose)(void*) = nullptr;
    const char* (*strerror)(int) = nullptr;
};

// ALSA's own error handler prints every failed probe of a device (eight lines on stderr where the
// machine has no sound card) while SDL looks for an output; SDL reports what matters itself. Its
// handler is replaced by a silent one before SDL loads the library (the same library, so the
// handler stays), when the library is there at all.
void SilentAlsaErrors(const char*, int, const char*, int, const char*, ...) {}
const Alsa& LoadAlsa() {
    static const Alsa alsa = [] {
        Alsa loaded;
        void* library = dlopen("libasound.so.2", RTLD_LAZY | RTLD_LOCAL);
        if (!library) return loaded;
        const auto find = [library](auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
        };
        find(loaded.setErrorHandler, "snd_lib_error_set_handler");
        find(loaded.cardNext, "snd_card_next");
        find(loaded.pcmOpen, "snd_pcm_open");
        find(loaded.pcmClose, "snd_pcm_close");
        find(loaded.strerror, "snd_strerror");
        if (loaded.setErrorHandler) loaded.setErrorHandler(SilentAlsaErrors);
        return loaded;  // the library stays loaded for the process, as SDL keeps it
    }();
    return alsa;
}

bool Named(const char* variable) {
    const char* value = getenv(variable);
    return value && *value;
}

// Why ALSA can offer no output in direction `capture` at all, empty where it may: no sound card, and
// its "default" device (what SDL opens for the default output) cannot be opened either (a
// configuration can make it a card-less plug-in, a sound server's or a file's).
std::string AlsaHasNoOutput(const Alsa& alsa, int capture) {
    if (!alsa.cardNext || !alsa.pcmOpen || !alsa.pcmClose) return {};
    int card = -1;
    if (alsa.cardNext(&card) != 0 || card >= 0) return {};
    void* pcm = nullptr;
    constexpr int kNonBlock = 1;  // SND_PCM_NONBLOCK: a busy device answers at once
    const int opened = alsa.pcmOpen(&pcm, "default", capture ? 1 : 0, kNonBlock);
    if (opened == 0) {
        alsa.pcmClose(pcm);
        return {};
    }
    return std::string("no sound card, and its default device cannot be opened: ") +
           (alsa.strerror ? alsa.strerror(opened) : "error " + std::to_string(opened));
}

// SDL starts the first of its drivers whose library loads, in its own order; its ALSA driver starts
// without any device, and then each stop of the audio subsystem waits for its device-watch thread,
// which sleeps in 100 ms steps and enumerates the devices once more before it ends (a fifth of a
// second per run, twice where the output fails to open and a capture device is tried). Where ALSA
// has nothing to offer, only the drivers SDL tries before it are named, so the choice is the one SDL
// would make and no device is lost; the drivers after it were never reached. A driver or device the
// environment names is left to SDL. Returns false, the reason on the console, where nothing is left
// to try.
bool ChooseSdlAudioDrivers(const HostSdl* sdl, int capture, std::string* alsaReason) {
    alsaReason->clear();
    if (sdl->SDL_WasInit(SDL_INIT_AUDIO)) return true;  // the driver is already chosen
    // SDL's own order, whatever an earlier start narrowed it to (the other direction, another device).
    sdl->SDL_SetHint(SDL_HINT_AUDIODRIVER, nullptr);
    if (Named("SDL_AUDIODRIVER") || Named("AUDIODEV") || Named("SDL_AUDIO_DEVICE_NAME")) return true;
    std::string before;
    bool alsaListed = false;
    for (int i = 0, count = sdl->SDL_GetNumAudioDrivers(); i < count && !alsaListed; ++i) {
        const char* driver = sdl->SDL_GetAudioDriver(i);
        if (!driver) continue;
        if (!strcmp(driver, "alsa")) {
            alsaListed = true;
        } else {
            if (!before.empty()) before += ',';
            before += driver;
        }
    }
    *alsaReason = alsaListed ? AlsaHasNoOutput(LoadAlsa(), capture) : std::string();
    if (alsaReason->empty()) return true;
    if (before.empty()) {
        ConsoleChannel.Printf("Error: no audio output: ALSA has %s\n", alsaReason->c_str());
        return false;
    }
    sdl->SDL_SetHint(SDL_HINT_AUDIODRIVER, before.c_str());
    return true;
}

// SDL with its audio subsystem started for an output (`capture` 0) or an input (1); null (the reason
// on the console) where SDL cannot be loaded or its audio not started.
const HostSdl* StartSdlAudio(int capture) {
    LoadAlsa();
    std::string error;
    const HostSdl* sdl = Host_Sdl(&error);
    if (!sdl) {
        ConsoleChannel.Printf("Error: %s\n", error.c_str());
        return nullptr;
    }
    std::string alsaReason;
    if (!ChooseSdlAudioDrivers(sdl, capture, &alsaReason)) return nullptr;
    if (sdl->SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        if (alsaReason.empty())
            ConsoleChannel.Printf("Error: SDL_InitSubSystem(SDL_INIT_AUDIO) failed: %s\n", sdl->SDL_GetError());
        else
            ConsoleChannel.Printf("Error: SDL_InitSubSystem(SDL_INIT_AUDIO) failed: %s (ALSA has %s)\n", sdl->SDL_GetError(),
                                  alsaReason.c_str());
        return nullptr;
    }
    return sdl;
}

}  // namespace

// ---- SDL2 playback ------------------------------------------------------------------------------

ALCdevice_sdl::~ALCdevice_sdl() { closePlayback(); }

bool ALCdevice_sdl::openPlayback(const char*) {
    if (m_subsystem) return true;
    // A system without SDL plays silence, as one where SDL finds no output does.
    const HostSdl* sdl = StartSdlAudio(0);
    if (!sdl) return false;
    m_sdl = sdl;
    m_subsystem = true;
    return true;
}

void ALCdevice_sdl::closePlayback() {
    if (m_device) {
        m_sdl->SDL_CloseAudioDevice(m_device);
        m_device = 0;
    }
    if (m_subsystem) {
        m_sdl->SDL_QuitSubSystem(SDL_INIT_AUDIO);
        m_subsystem = false;
    }
}

bool ALCdevice_sdl::resetPlayback() {
    if (!m_subsystem) return false;
    if (m_device) {
        m_sdl->SDL_CloseAudioDevice(m_device);
        m_device = 0;
    }
    // The default output's own rate and channels; without an answer, 48 kHz stereo.
    SDL_AudioSpec hardware{};
    char* name = nullptr;
    if (m_sdl->SDL_GetDefaultAudioInfo(&name, &hardware, 0) != 0 || hardware.freq <= 0) {
        hardware.freq = 48000;
        hardware.channels = 2;
    }
    m_sdl->SDL_free(name);
    int32_t channels = 2;
    const int32_t chosen = ALCdevice_FormatForHardware(hardware.channels, &channels);
    SDL_AudioSpec want{};
    want.freq = hardware.freq;
    want.format = AUDIO_F32SYS;
    want.channels = uint8_t(channels);
    want.samples = 1024;
    want.callback = Render;
    want.userdata = this;
    SDL_AudioSpec have{};
    // SDL converts to the output's own format when it differs: the mixer sees exactly `want`.
    m_device = m_sdl->SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (m_device == 0) {
        ConsoleChannel.Printf("Error: resetPlayback : SDL_OpenAudioDevice failed: %s\n", m_sdl->SDL_GetError());
        return false;
    }
    format = chosen;
    frequency = uint32_t(want.freq);
    return true;
}

bool ALCdevice_sdl::startPlayback() {
    if (!m_device) return false;
    m_sdl->SDL_PauseAudioDevice(m_device, 0);
    return true;
}

void ALCdevice_sdl::stopPlayback() {
    if (m_device) m_sdl->SDL_PauseAudioDevice(m_device, 1);
}

void ALCdevice_sdl::resume() {
    closePlayback();
    if (!openPlayback("null") || !resetPlayback()) return;
    Speaker_SetupPanning(this);
    startPlayback();
}

void ALCdevice_sdl::Render(void* userdata, uint8_t* stream, int bytes) {
    auto* device = static_cast<ALCdevice_sdl*>(userdata);
    // Whatever the mixer does not write (no context, no bus mixer) plays as silence.
    std::memset(stream, 0, size_t(bytes > 0 ? bytes : 0));
    const int frameBytes = Format_Channels(device->format) * Format_BytesPerSample(device->format);
    if (frameBytes <= 0 || bytes <= 0) return;
    const int32_t frames = bytes / frameBytes;
    Mixer_MixBlock(device, stream, frames, 1);
    Mixer_AdvanceSources(device, frames);
}

// ---- Memory device ----------------------------------------------------------------------------------

namespace {

// The device behind --audio wav:FILE and its frame clock.
ALCdevice_memory* s_FrameDevice = nullptr;
int64_t s_FramesRendered = 0;
int64_t s_FrameCount = 0;
std::string s_WavPath;
// Set when the frame-clocked device could not write its file.
bool s_WavFailed = false;
// A game that opens no sound makes no device: its run's silence is counted on the same clock and
// written at the end, so --audio wav:FILE always gives a file as long as the run.
HostAudioMode s_Mode = HostAudioMode::Platform;
bool s_FrameDeviceMade = false;
bool s_SilenceWritten = false;
int64_t s_SilentFrames = 0;
int64_t s_SilentTicks = 0;
// What the frame-clocked device renders, and so what its counted silence is written as.
constexpr int32_t kWavFormat = AL_FORMAT_STEREO_FLOAT32;
constexpr uint32_t kWavRate = 48000;

// Whole frames of the block of game frame `tick`, the remainders carried so the total follows
// rate ÷ frame rate.
int64_t TickFrames(int64_t tick, int64_t rate) {
    int64_t fps = Run_GetFrameRate();
    if (fps <= 0) fps = 60;
    return (tick + 1) * rate / fps - tick * rate / fps;
}

int64_t FrameClock() {
    const uint32_t rate = s_FrameDevice ? s_FrameDevice->frequency : kWavRate;
    return s_FramesRendered * 1000000 / rate;
}

void RenderFrame() {
    if (!s_FrameDevice) return;
    const int64_t frames = TickFrames(s_FrameCount, s_FrameDevice->frequency);
    ++s_FrameCount;
    if (frames <= 0) return;
    // While a block renders the clock already reads its end: the mixer stamps that as its last mix
    // time, and the tick that follows stamps the same value on the sounds the game then plays, so
    // each of them starts at the very beginning of the next block, whatever the frame's length in
    // microseconds truncates to.
    s_FramesRendered += frames;
    s_FrameDevice->Render(int32_t(frames));
}

ALCdevice* MakeSdl() { return new ALCdevice_sdl; }

ALCdevice* MakeFrameClocked() {
    auto* device = new ALCdevice_memory(kWavFormat, kWavRate);
    device->wavPath = s_WavPath;
    s_FrameDevice = device;
    s_FrameDeviceMade = true;
    s_FramesRendered = 0;
    s_FrameCount = 0;
    Audio_SetClock(FrameClock);
    Audio_SetFrameHook(RenderFrame);
    // Ogg streams decode on the frame clock too, so they land on the same samples every run.
    OggAudio_SetMainThreadDecoding(true);
    return device;
}

// A RIFF/WAVE header: 44 bytes, little-endian, written in place (a header grown a field at a time
// made GCC see a write past a fresh vector's end).
constexpr size_t kWavHeaderBytes = 44;
std::array<uint8_t, kWavHeaderBytes> MakeWavHeader(int32_t format, uint32_t frequency, uint32_t data) {
    const uint32_t channels = uint32_t(Format_Channels(format)), bytes = uint32_t(Format_BytesPerSample(format));
    std::array<uint8_t, kWavHeaderBytes> out{};
    size_t at = 0;
    auto id = [&](const char* text) {
        std::memcpy(out.data() + at, text, 4);
        at += 4;
    };
    auto u16 = [&](uint32_t v) {
        out[at++] = uint8_t(v);
        out[at++] = uint8_t(v >> 8);
    };
    auto u32 = [&](uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    id("RIFF");
    u32(36 + data + (data & 1));
    id("WAVE");
    id("fmt ");
    u32(16);
    u16(bytes == 4 ? 3 : 1);
    u16(channels);
    u32(frequency);
    u32(frequency * channels * bytes);
    u16(channels * bytes);
    u16(bytes * 8);
    id("data");
    u32(data);
    return out;
}

}  // namespace

ALCdevice_memory::ALCdevice_memory(int32_t deviceFormat, uint32_t deviceFrequency) {
    format = deviceFormat;
    frequency = deviceFrequency;
}

ALCdevice_memory::~ALCdevice_memory() {
    if (!wavPath.empty() && !WriteWav(wavPath) && s_FrameDevice == this) s_WavFailed = true;
    if (s_FrameDevice == this) {
        s_FrameDevice = nullptr;
        Audio_SetFrameHook(nullptr);
        Audio_SetClock(nullptr);
    }
}

size_t ALCdevice_memory::FrameBytes() const {
    return size_t(Format_Channels(format)) * size_t(Format_BytesPerSample(format));
}

size_t ALCdevice_memory::Render(int32_t frames) {
    const size_t at = m_samples.size();
    if (frames <= 0) return at;
    m_samples.resize(at + size_t(frames) * FrameBytes(), 0);
    if (FrameBytes() == 0) return at;
    Mixer_MixBlock(this, m_samples.data() + at, frames, 1);
    Mixer_AdvanceSources(this, frames);
    return at;
}

uint32_t ALCdevice_memory::WavDataBytes(uint64_t limit) const {
    const uint64_t frame = FrameBytes() ? FrameBytes() : 1;
    const uint64_t kept = std::min<uint64_t>(m_samples.size(), std::min(limit, kWavDataLimit));
    return uint32_t(kept / frame * frame);
}

std::vector<uint8_t> ALCdevice_memory::WavHeader(uint32_t data) const {
    const std::array<uint8_t, kWavHeaderBytes> header = MakeWavHeader(format, frequency, data);
    return {header.begin(), header.end()};
}

std::vector<uint8_t> ALCdevice_memory::WavImage(uint64_t limit) const {
    const uint32_t data = WavDataBytes(limit);
    // Made at its whole size (an odd count padded to even) and filled in place.
    std::vector<uint8_t> out(kWavHeaderBytes + size_t(data) + (data & 1), 0);
    const std::array<uint8_t, kWavHeaderBytes> header = MakeWavHeader(format, frequency, data);
    std::memcpy(out.data(), header.data(), header.size());
    if (data) std::memcpy(out.data() + kWavHeaderBytes, m_samples.data(), data);
    return out;
}

bool ALCdevice_memory::WriteWav(const std::string& path, uint64_t limit) const {
    const HostOutputWrite whole;  // a second terminate signal waits for the file
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        ConsoleChannel.Printf("Could not write the audio file %s\n", path.c_str());
        return false;
    }
    // Written straight from the kept samples: a copy would double what a long run holds.
    const uint32_t data = WavDataBytes(limit);
    const std::vector<uint8_t> header = WavHeader(data);
    const uint8_t pad = 0;
    bool written = std::fwrite(header.data(), 1, header.size(), f) == header.size() &&
                   std::fwrite(m_samples.data(), 1, data, f) == data && (!(data & 1) || std::fwrite(&pad, 1, 1, f) == 1);
    // A full disk shows only at the flush: the close counts as part of the write. A file cut short
    // is removed (a device or pipe the path names keeps its name): whole or absent.
    struct stat kind;
    const bool regular = fstat(fileno(f), &kind) == 0 && S_ISREG(kind.st_mode);
    const bool ok = std::fclose(f) == 0 && written;
    if (!ok) {
        if (regular) std::remove(path.c_str());
        ConsoleChannel.Printf("Could not write the audio file %s\n", path.c_str());
        return false;
    }
    if (data < m_samples.size()) {
        ConsoleChannel.Printf("The audio file %s holds only the first %u bytes of the %llu rendered: a WAV file can hold no more\n",
                              path.c_str(), data, static_cast<unsigned long long>(m_samples.size()));
        return false;
    }
    return true;
}

// ---- SDL2 capture ----------------------------------------------------------------------------------

namespace {

// The default capture device as 16-bit mono at its own rate; the callback hands each block to the
// capture device, which keeps what its ring has room for.
class SdlCaptureInput : public ALCcaptureInput {
public:
    bool Open(ALCcapture* device, int32_t* hardwareRate) override {
        if (!m_subsystem) {
            const HostSdl* sdl = StartSdlAudio(1);
            if (!sdl) return false;
            m_sdl = sdl;
            m_subsystem = true;
        }
        SDL_AudioSpec hardware{};
        char* name = nullptr;
        if (m_sdl->SDL_GetDefaultAudioInfo(&name, &hardware, 1) != 0 || hardware.freq <= 0) hardware.freq = 48000;
        m_sdl->SDL_free(name);
        SDL_AudioSpec want{}, have{};
        want.freq = hardware.freq;
        want.format = AUDIO_S16SYS;
        want.channels = 1;
        want.samples = 1024;
        want.callback = Captured;
        want.userdata = this;
        // The sink is set before the device can call back and stays until it is closed.
        m_sink = device;
        m_device = m_sdl->SDL_OpenAudioDevice(nullptr, 1, &want, &have, 0);
        if (m_device == 0) {
            ConsoleChannel.Printf("Error : openRecording : SDL_OpenAudioDevice (capture) failed: %s\n", m_sdl->SDL_GetError());
            Close();
            return false;
        }
        *hardwareRate = want.freq;
        return true;
    }
    bool Start() override {
        if (m_device) m_sdl->SDL_PauseAudioDevice(m_device, 0);
        return m_device != 0;
    }
    void Stop() override {
        if (m_device) m_sdl->SDL_PauseAudioDevice(m_device, 1);
    }
    void Close() override {
        // Closing waits for a callback that is running: the sink is not used afterwards.
        if (m_device) m_sdl->SDL_CloseAudioDevice(m_device);
        m_device = 0;
        m_sink = nullptr;
        if (m_subsystem) m_sdl->SDL_QuitSubSystem(SDL_INIT_AUDIO);
        m_subsystem = false;
    }

private:
    static void Captured(void* userdata, uint8_t* stream, int bytes) {
        auto* self = static_cast<SdlCaptureInput*>(userdata);
        if (self->m_sink && bytes > 0) self->m_sink->Push(reinterpret_cast<const int16_t*>(stream), bytes / 2);
    }
    ALCcapture* m_sink = nullptr;
    const HostSdl* m_sdl = nullptr;  // SDL, once an open loaded it
    SDL_AudioDeviceID m_device = 0;
    bool m_subsystem = false;
};

SdlCaptureInput s_SdlCapture;

}  // namespace

// ---- Choice and interruption ---------------------------------------------------------------------

bool Host_Audio_ParseMode(const char* text, HostAudioMode* mode, std::string* wavPath) {
    if (!text) return false;
    if (!std::strcmp(text, "sdl")) *mode = HostAudioMode::Platform;
    else if (!std::strcmp(text, "silent")) *mode = HostAudioMode::Silent;
    else if (!std::strcmp(text, "off")) *mode = HostAudioMode::Off;
    else if (!std::strncmp(text, "wav:", 4) && text[4]) {
        *mode = HostAudioMode::Wav;
        *wavPath = text + 4;
    } else {
        return false;
    }
    return true;
}

bool Host_Audio_WavFailed() { return s_WavFailed; }

void Host_Audio_FrameDone() {
    if (s_Mode != HostAudioMode::Wav || s_FrameDeviceMade) return;
    s_SilentFrames += TickFrames(s_SilentTicks++, kWavRate);
}

void Host_Audio_Finish() {
    if (s_Mode != HostAudioMode::Wav || s_FrameDeviceMade || s_SilenceWritten) return;
    s_SilenceWritten = true;
    const uint64_t frameBytes = uint64_t(Format_Channels(kWavFormat)) * uint64_t(Format_BytesPerSample(kWavFormat));
    const uint64_t rendered = uint64_t(s_SilentFrames) * frameBytes;
    const uint32_t data = uint32_t(std::min(rendered, ALCdevice_memory::kWavDataLimit / frameBytes * frameBytes));
    FILE* f = std::fopen(s_WavPath.c_str(), "wb");
    bool written = f != nullptr;
    if (f) {
        const std::array<uint8_t, kWavHeaderBytes> header = MakeWavHeader(kWavFormat, kWavRate, data);
        written = std::fwrite(header.data(), 1, header.size(), f) == header.size();
        static const uint8_t zeros[65536] = {};
        for (uint32_t left = data; written && left > 0;) {
            const uint32_t n = std::min<uint32_t>(left, sizeof zeros);
            written = std::fwrite(zeros, 1, n, f) == n;
            left -= n;
        }
        written = std::fclose(f) == 0 && written;
    }
    if (!written) {
        ConsoleChannel.Printf("Could not write the audio file %s\n", s_WavPath.c_str());
        s_WavFailed = true;
    } else if (data < rendered) {
        ConsoleChannel.Printf("The audio file %s holds only the first %u bytes of the %llu rendered: a WAV file can hold no more\n",
                              s_WavPath.c_str(), data, static_cast<unsigned long long>(rendered));
        s_WavFailed = true;
    }
}

void Host_Audio_Configure(HostAudioMode mode, const std::string& wavPath) {
    s_WavPath = wavPath;
    s_WavFailed = false;
    s_Mode = mode;
    s_FrameDeviceMade = s_SilenceWritten = false;
    s_SilentFrames = s_SilentTicks = 0;
    switch (mode) {
        case HostAudioMode::Platform: alcSetPlatformDeviceFactory(MakeSdl); break;
        case HostAudioMode::Wav: alcSetPlatformDeviceFactory(MakeFrameClocked); break;
        case HostAudioMode::Silent:
        case HostAudioMode::Off: alcSetPlatformDeviceFactory(nullptr); break;
    }
    // Only a run that plays through the platform output records from its input.
    alcSetCaptureInput(mode == HostAudioMode::Platform ? &s_SdlCapture : nullptr);
}

void Host_Audio_Interruption(bool begins) {
    if (begins) {
        Runner_AudioSuspend(true);
        ConsoleChannel.Printf("AudioPauseAll\n");
    } else {
        alcResumeDevice();
        ConsoleChannel.Printf("AudioResumeAll\n");
        Runner_AudioResume();
    }
}
