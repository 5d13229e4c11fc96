// A game of one room started with sound on, on the output device a test names, its asynchronous
// events handed to the test's deliverer and the audio clock under the test's control.
#pragma once
#include <gtest/gtest.h>

#include "Files/Run/Run_Command.h"
#include "Files/Run/RunnerTestUtil.h"
#include "Files/Sound/AudioTestUtil.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Support/Support_AsyncQueue.h"

namespace audiotest {

class SoundOnGame : public runtest::RunnerFixture {
protected:
    SoundOnGame(ALCplatformDeviceFactory device, AsyncEventDeliverFn deliver) : device(device), deliver(deliver) {}
    void SetUp() override {
        RunnerFixture::SetUp();
        alcSetPlatformDeviceFactory(device);
        keepOff = g_CommandLine.audioOff;
        g_CommandLine.audioOff = false;
        g_Clock = 1000000;
        Audio_SetClock(TestClock);
        previous = AsyncQueue_SetDeliverer(deliver);
        kit::Package package = kit::SingleRoomGame("");
        package.options->flags = 4;
        ASSERT_TRUE(Load(package));
        Audio_Init();
        Audio_Prepare();
    }
    void TearDown() override {
        AsyncQueue_SetDeliverer(previous);
        RunnerFixture::TearDown();
        alcSetPlatformDeviceFactory(nullptr);
        Audio_SetClock(nullptr);
        g_CommandLine.audioOff = keepOff;
    }

private:
    ALCplatformDeviceFactory device;
    AsyncEventDeliverFn deliver, previous = nullptr;
    bool keepOff = false;
};

}  // namespace audiotest
