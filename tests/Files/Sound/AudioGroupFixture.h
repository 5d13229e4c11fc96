// A game whose audio groups are 0 "audiogroup_default" and 1 "music" (a WAV sound and a compressed
// Ogg sound whose data is in audiogroup1.dat), sound on, its bundle in a fresh folder, the audio
// clock under the test's control: the fixture the audio-group tests build on.
#pragma once
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Code/Code_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/RunnerTestUtil.h"
#include "Files/Sound/AudioTestUtil.h"
#include "Files/Sound/Audio_Group.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/OggFixtures.h"
#include "Files/Support/Support_AsyncQueue.h"
#include "Platform/PlatformPaths.h"
#include "kit/AudioGroupWriter.h"

namespace audiotest {

inline std::vector<uint8_t> GroupWav(int16_t level = 1000, size_t frames = 4410) {
    return kit::WavFile(1, 16, 44100, kit::Samples16(std::vector<int16_t>(frames, level)));
}

// A thread starter that never starts one: the load runs on the calling thread.
inline bool RefuseThread(Thread&, ThreadEntry, void*) { return false; }

class AudioGroupFixture : public runtest::RunnerFixture {
protected:
    void SetUp() override {
        RunnerFixture::SetUp();
        alcSetPlatformDeviceFactory(nullptr);
        keepOff = g_CommandLine.audioOff;
        g_CommandLine.audioOff = false;
        char pattern[] = "/tmp/audiogroupXXXXXX";
        const char* made = mkdtemp(pattern);
        ASSERT_NE(made, nullptr);
        root = made;
        Platform_SetBundlePath((root + "/").c_str());
        Platform_ClearPathCache();
        package = kit::SingleRoomGame("");
        package.options->flags = 4;
        package.audioGroups = {"audiogroup_default", "music"};
        package.sounds = {{.name = "snd_base"},
                          {.name = "snd_music", .group = 1},
                          {.name = "snd_ogg", .kind = kit::kSoundCompressed, .group = 1, .audioIndex = 1}};
        package.audio = {GroupWav()};
        file.entries = {GroupWav(2000), oggtest::Fixture("mono22050.ogg")};
        g_Clock = 1000000;
        Audio_SetClock(TestClock);
    }
    void TearDown() override {
        AudioGroup_SetThreadStarter(nullptr);
        RunnerFixture::TearDown();
        Audio_SetClock(nullptr);
        g_CommandLine.audioOff = keepOff;
        Platform_SetBundlePath(nullptr);
        Platform_ClearPathCache();
        if (!root.empty()) {
            EXPECT_EQ(std::system(("rm -rf '" + root + "'").c_str()), 0);
        }
    }
    bool Start() {
        if (!Load(package)) return false;
        Audio_Init();
        Audio_Prepare();
        AsyncQueue_Clear();
        return true;
    }
    void WriteFile(const std::vector<uint8_t>& bytes) {
        FILE* f = std::fopen((root + "/audiogroup1.dat").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    void Tick(int64_t advanceMs = 0) {
        g_Clock += advanceMs * 1000;
        Audio_Tick();
    }

    kit::Package package;
    kit::AudioGroupFile file;
    std::string root;
    bool keepOff = false;
};

}  // namespace audiotest
