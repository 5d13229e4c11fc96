// A voice chat in a real run: a game sends a buffer of samples to itself over a loopback connection
// and plays the buffer of the Networking event that brings it as a buffer sound, the way a chat plays
// what arrives. The event's clean-up lets go of that buffer while the sound still plays it: the sound
// keeps it, so `vantle --audio wav:FILE` holds the very samples sent. A later buffer takes the freed
// index while the first sound lives; freeing that sound leaves the new buffer's holder alone.
#include <algorithm>
#include <string>
#include <vector>

#include "../Files/Networking/NetPeer.h"
#include "games/GameCode.h"
#include "games/GameExpr.h"

namespace VoiceChat_game {

namespace {

using namespace gamecode;

// The sent voice: 2400 mono 16-bit frames at 1/4 of full scale, then 2400 at -1/8.
constexpr int16_t kFirstLevel = 8192, kSecondLevel = -4096, kLaterLevel = 2048;
constexpr int kHalfFrames = 2400, kVoiceFrames = 2 * kHalfFrames, kVoiceBytes = 2 * kVoiceFrames;

std::string If(const std::string& condition, const std::string& body) {
    static int s_label = 0;
    const std::string skip = "vcskip" + std::to_string(s_label++);
    return condition + "bf " + skip + "\n" + body + skip + ":\n";
}
std::string Equal(const std::string& left, const std::string& right) { return left + right + "cmp.v.v eq\n"; }
std::string Shown(const std::string& tag, const std::string& value) {
    return Show(Add(Str(tag + " "), Call("string", {value})));
}

struct VoiceChat {
    bool loop = false;      // the arriving voice plays looped
    bool queued = false;    // it plays from a play queue instead
    std::string afterward;  // steps after the voice started, with global.n - global.at counting them
};

// Listens on the port the test wrote into "ports.txt", connects to itself and sends the voice; the
// Networking event plays the buffer that brings it.
kit::Package VoiceChatGame(const VoiceChat& chat) {
    std::string create = SetGlobal("n", Num(0)) + SetGlobal("at", Num(-1)) + SetGlobal("snd", Num(-1));
    create += SetGlobal("file", Call("file_text_open_read", {Str("ports.txt")}));
    create += SetGlobal("port", Call("file_text_read_real", {Global("file")}));
    create += Do("file_text_close", {Global("file")});
    create += Shown("server", Call("network_create_server", {Num(0), Global("port"), Num(4)}));
    create += SetGlobal("sock", Call("network_create_socket", {Num(0)}));
    create += Shown("connect", Call("network_connect", {Global("sock"), Str("127.0.0.1"), Global("port")}));
    create += SetGlobal("voice", Call("buffer_create", {Num(kVoiceBytes), Num(0), Num(1)}));
    create += Do("buffer_fill", {Global("voice"), Num(0), Num(4), Num(kFirstLevel), Num(kVoiceBytes / 2)});
    create += Do("buffer_fill", {Global("voice"), Num(kVoiceBytes / 2), Num(4), Num(kSecondLevel), Num(kVoiceBytes / 2)});
    create += Shown("sent", Call("network_send_packet", {Global("sock"), Global("voice"), Num(kVoiceBytes)}));
    create += "exit.i";

    std::string play = SetGlobal("heard", AsyncLoad("buffer"));
    play += Shown("heard", AsyncLoad("size"));
    if (chat.queued) {
        play += SetGlobal("snd", Call("audio_create_play_queue", {Num(4), Num(48000), Num(0)}));
        play += Shown("queued", Call("audio_queue_sound", {Global("snd"), Global("heard"), Num(0), Num(0)}));
    } else {
        play += SetGlobal("snd", Call("audio_create_buffer_sound",
                                      {Global("heard"), Num(4), Num(48000), Num(0), Num(kVoiceBytes), Num(0)}));
    }
    play += Shown("sound", Global("snd"));
    play += Do("audio_play_sound", {Global("snd"), Num(1), Num(chat.loop ? 1 : 0)});
    play += SetGlobal("at", Global("n"));
    const std::string event = If(Equal(AsyncLoad("type"), Num(3)), If(Equal(Global("snd"), Num(-1)), play)) + "exit.i";

    const std::string step = SetGlobal("n", Add(Global("n"), Num(1))) +
                             If(Global("at") + Num(0) + "cmp.v.v ge\n", chat.afterward) + "exit.i";
    kit::Package game = games::SingleRoomGame(games::WithLabelOffsets(create), games::WithLabelOffsets(step));
    game.code[0].locals = 1;
    game.code[1].locals = 1;
    game.options->flags = 4;
    game.objects[0].events.push_back({7, 68, game.AddCode("vsl_Object_o_game_Other_68", event)});
    const std::string played = Shown("played", Call("string", {AsyncLoad("buffer_id")})) + "exit.i";
    game.objects[0].events.push_back({7, 74, game.AddCode("vsl_Object_o_game_Other_74", played)});
    return game;
}

// Runs `afterward` code once, `steps` steps after the voice started.
std::string StepsAfter(int steps, const std::string& body) {
    return If(Equal(Global("n"), Global("at") + Num(steps) + "add.v.v\n"), body);
}

struct Heard {
    games::GameResult run;
    std::vector<float> samples;
};

Heard RunChat(const VoiceChat& chat) {
    kit::Package game = VoiceChatGame(chat);
    const int32_t port = netpeer::FreePort();
    const std::string wav = games::FreshDir("voicechat") + "/out.wav";
    games::RunOptions options;
    // Frames run back to back: the bound only guards against a connection that never comes.
    options.frames = 4000;
    options.timeoutSeconds = 120;
    options.extraArgs = {"--audio", "wav:" + wav};
    options.prepare = [port](const std::string& bundle) {
        const std::string text = std::to_string(port) + "\n";
        kit::WriteSideFile(bundle, "games/ports.txt", std::vector<uint8_t>(text.begin(), text.end()));
    };
    Heard heard{games::RunGame(game, options), {}};
    heard.samples = games::RenderedSamples(wav);
    return heard;
}

size_t FirstSound(const std::vector<float>& samples) {
    size_t at = 0;
    while (at < samples.size() && samples[at] == 0) ++at;
    return at;
}

// The sent voice, sample for sample on both speakers, from `at`.
void ExpectVoiceAt(const std::vector<float>& samples, size_t at) {
    ASSERT_LE(at + 2 * kVoiceFrames, samples.size());
    for (size_t i = 0; i < 2 * size_t(kVoiceFrames); ++i)
        ASSERT_EQ(samples[at + i], games::OnStereo(i < 2 * size_t(kHalfFrames) ? kFirstLevel : kSecondLevel)) << i;
}

TEST(VoiceChatGame, TheArrivingBufferPlaysAfterTheEventLetsGoOfIt) {
    VoiceChat chat;
    // The event's buffer is gone from the table by the next step; the sound plays on.
    chat.afterward = StepsAfter(1, Shown("let go", Call("buffer_exists", {Global("heard")}))) +
                     StepsAfter(20, Shown("freed", Call("audio_free_buffer_sound", {Global("snd")})) + games::EndGame(0));
    const Heard heard = RunChat(chat);
    EXPECT_TRUE(games::ExitedWith(heard.run, 0)) << heard.run.output << heard.run.errors;
    EXPECT_TRUE(games::LinesInOrder(heard.run, {"server 0", "connect 0", "sent " + std::to_string(kVoiceBytes + 12),
                                                "heard " + std::to_string(kVoiceBytes), "sound 100000", "let go 0",
                                                "freed 1"}))
        << heard.run.output;
    EXPECT_FALSE(heard.run.OutputContains("Decrementing buffer ref count")) << heard.run.output;

    const size_t at = FirstSound(heard.samples);
    ExpectVoiceAt(heard.samples, at);
    for (size_t i = at + 2 * kVoiceFrames; i < heard.samples.size(); ++i)
        ASSERT_EQ(heard.samples[i], 0.0f) << "the voice plays once: " << i;
}

// The same voice from a play queue: the queue's buffer sound keeps the event's buffer until the queue
// reports it played.
TEST(VoiceChatGame, TheArrivingBufferPlaysFromAPlayQueue) {
    VoiceChat chat;
    chat.queued = true;
    chat.afterward = StepsAfter(1, Shown("let go", Call("buffer_exists", {Global("heard")}))) +
                     StepsAfter(20, Shown("freed", Call("audio_free_play_queue", {Global("snd")})) + games::EndGame(0));
    const Heard heard = RunChat(chat);
    EXPECT_TRUE(games::ExitedWith(heard.run, 0)) << heard.run.output << heard.run.errors;
    EXPECT_TRUE(games::LinesInOrder(heard.run, {"heard " + std::to_string(kVoiceBytes), "sound 200000", "let go 0",
                                                "played 1", "freed 1"}))
        << heard.run.output;
    EXPECT_FALSE(heard.run.OutputContains("Decrementing buffer ref count")) << heard.run.output;

    const size_t at = FirstSound(heard.samples);
    ExpectVoiceAt(heard.samples, at);
    for (size_t i = at + 2 * kVoiceFrames; i < heard.samples.size(); ++i)
        ASSERT_EQ(heard.samples[i], 0.0f) << "the voice plays once: " << i;
}

// The looping voice's buffer left the table with the event; a new buffer takes its index and plays as
// a second sound. Freeing the first sound does not lower the new buffer's count: buffer_delete still
// refuses it while the second sound plays it, and only the second sound's release lets it go.
TEST(VoiceChatGame, ABufferTakingTheFreedIndexKeepsItsOwnHolder) {
    VoiceChat chat;
    std::string reuse = SetGlobal("c", Call("buffer_create", {Num(kVoiceBytes), Num(0), Num(1)}));
    reuse += If(Equal(Global("c"), Global("heard")), Show(Str("same index")));
    reuse += Do("buffer_fill", {Global("c"), Num(0), Num(4), Num(kLaterLevel), Num(kVoiceBytes)});
    reuse += SetGlobal("snd2", Call("audio_create_buffer_sound", {Global("c"), Num(4), Num(48000), Num(0), Num(0), Num(0)}));
    reuse += Shown("freed first", Call("audio_free_buffer_sound", {Global("snd")}));
    reuse += games::TryShowMessage("delete", Do("buffer_delete", {Global("c")}));
    reuse += Shown("c exists", Call("buffer_exists", {Global("c")}));
    reuse += Do("audio_play_sound", {Global("snd2"), Num(1), Num(0)});
    std::string end = Shown("freed second", Call("audio_free_buffer_sound", {Global("snd2")}));
    end += Do("buffer_delete", {Global("c")});
    end += Shown("c exists", Call("buffer_exists", {Global("c")}));
    end += games::EndGame(0);
    chat.loop = true;
    chat.afterward = StepsAfter(9, reuse) + StepsAfter(30, end);
    const Heard heard = RunChat(chat);
    EXPECT_TRUE(games::ExitedWith(heard.run, 0)) << heard.run.output << heard.run.errors;
    EXPECT_TRUE(games::LinesInOrder(heard.run, {"heard " + std::to_string(kVoiceBytes), "sound 100000", "same index",
                                                "freed first 1", "caught delete",
                                                "Cannot delete buffer, it's in use by 1 others", "c exists 1",
                                                "freed second 1", "c exists 0"}))
        << heard.run.output;
    EXPECT_FALSE(heard.run.OutputContains("Decrementing buffer ref count")) << heard.run.output;

    // The looped voice first, then the new buffer's level as the last thing heard.
    const size_t at = FirstSound(heard.samples);
    ExpectVoiceAt(heard.samples, at);
    size_t last = heard.samples.size();
    while (last > 0 && heard.samples[last - 1] == 0) --last;
    ASSERT_GE(last, at + 4 * size_t(kVoiceFrames));
    for (size_t i = last - 2 * kVoiceFrames; i < last; ++i)
        ASSERT_EQ(heard.samples[i], games::OnStereo(kLaterLevel)) << i;
}

}  // namespace

}  // namespace VoiceChat_game
