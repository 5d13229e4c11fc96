// The host's audio outputs: the SDL2 playback device (the platform output), the memory device that
// renders on demand and writes a WAV file, the choice among them and the silent device, and the
// audio-session interruption the shell would deliver.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Files/Sound/DIZezaDU/ALCdevice.h"

struct HostSdl;

// Plays through SDL2's default output as interleaved 32-bit float at the output's own rate, with
// the channel count the speaker-layout table makes of the output's. SDL is loaded at the first open;
// a system without it fails the open with the reason, as one where SDL finds no output does.
class ALCdevice_sdl : public ALCdevice {
public:
    ~ALCdevice_sdl() override;
    bool openPlayback(const char* name) override;
    void closePlayback() override;
    bool resetPlayback() override;
    bool startPlayback() override;
    void stopPlayback() override;
    // A fresh output, set up again with the negotiated layout.
    void resume() override;

    // SDL's render callback: zero-fills, mixes and advances one block.
    static void Render(void* device, uint8_t* stream, int bytes);
    uint32_t DeviceId() const { return m_device; }

private:
    const HostSdl* m_sdl = nullptr;  // SDL, once an open loaded it
    uint32_t m_device = 0;
    bool m_subsystem = false;
};

// Renders blocks when asked (no thread) in any device format of the layer and keeps the bytes.
class ALCdevice_memory : public ALCdevice {
public:
    ALCdevice_memory(int32_t format, uint32_t frequency);
    ~ALCdevice_memory() override;
    // Zero-fills `frames` frames, mixes and advances them, and appends them to the kept samples;
    // returns the block's first byte in `Samples()`.
    size_t Render(int32_t frames);
    const std::vector<uint8_t>& Samples() const { return m_samples; }
    size_t FrameBytes() const;
    // A RIFF/WAVE image of the kept samples (PCM for 8 and 16 bits, IEEE float for 32). RIFF sizes
    // are 32-bit, so an image holds at most `limit` bytes of samples (whole frames); the rest is cut.
    static constexpr uint64_t kWavDataLimit = 0xFFFFFFFFull - 36 - 1;
    std::vector<uint8_t> WavImage(uint64_t limit = kWavDataLimit) const;
    // Writes the image to `path`; false (with a console line) when it cannot be written whole or
    // the samples had to be cut to fit the format.
    bool WriteWav(const std::string& path, uint64_t limit = kWavDataLimit) const;
    // Written when the device closes, when set.
    std::string wavPath;

private:
    uint32_t WavDataBytes(uint64_t limit) const;
    std::vector<uint8_t> WavHeader(uint32_t data) const;
    std::vector<uint8_t> m_samples;
};

enum class HostAudioMode { Platform, Silent, Off, Wav };

// Reads the value of vantle's --audio: "sdl", "silent", "off" or "wav:FILE"; false when unknown.
bool Host_Audio_ParseMode(const char* text, HostAudioMode* mode, std::string* wavPath);
// Installs the device alcOpenDevice tries first: SDL2 (Platform), none (Silent, Off), or the
// frame-clocked memory device writing `wavPath` (Wav): it renders rate ÷ frame rate frames at each
// tick on a clock counted in rendered frames, so a run writes the same bytes every time.
void Host_Audio_Configure(HostAudioMode mode, const std::string& wavPath);
// True when the frame-clocked device of --audio wav:FILE could not write its file at its close (or
// the silence of Host_Audio_Finish could not be written).
bool Host_Audio_WavFailed();
// After each game frame: under --audio wav:FILE, while the game has opened no sound, the frame's
// block of silence is counted on the device's clock.
void Host_Audio_FrameDone();
// At the end of the run: under --audio wav:FILE, a game that never opened sound gets its counted
// silence written to FILE (a game that did has its device write the file when it closes).
void Host_Audio_Finish();

// The audio-session interruption: its start suspends the engine, its end resumes the device and
// the engine.
void Host_Audio_Interruption(bool begins);
