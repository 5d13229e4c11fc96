// The video games' shared game: at 10 frames a second, a create event that opens a clip or a
// playlist, and at frame 10 the player's status and video_draw's first value printed; and the
// playlist games' save area and playlist files.
#pragma once
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "games/GameExpr.h"
#include "games/GameRun.h"
#include "games/VideoFixtures.h"

namespace videotest {

// `create` runs first (and sets nothing of global.f, which counts the frames); frame 10 prints
// "status", video_get_status() and video_draw()[0], and ends the game with 0.
inline kit::Package StatusAtFrameTen(const std::string& create) {
    using namespace gamecode;
    const std::string step = SetGlobal("f", Add(Global("f"), Num(1))) +
                             IfEq(Global("f"), Num(10),
                                  games::Print("status") + Show(Call("video_get_status")) +
                                      Show(Call("array_get", {Call("video_draw"), Num(0)})) + games::EndGame(0));
    kit::Package p = games::SingleRoomGame(SetGlobal("f", Num(0)) + create, step);
    p.gen8.gameSpeed = 10;
    p.rooms[0].speed = 10;
    return p;
}

// The playlist games' pieces: a save area with a clip beside it and one outside every root, the
// game's code writing playlist files, and a game that writes them and opens one.
// The game's code writing a text file of these lines into the save area.
inline std::string WriteLines(const std::string& name, const std::vector<std::string>& lines) {
    using namespace gamecode;
    std::string code = SetGlobal("fh", Call("file_text_open_write", {Str(name)}));
    for (const std::string& line : lines)
        code += Do("file_text_write_string", {Global("fh"), Str(line)}) + Do("file_text_writeln", {Global("fh")});
    return code + Do("file_text_close", {Global("fh")});
}

inline std::vector<std::string> MediaPlaylist(const std::string& entry) {
    return {"#EXTM3U", "#EXT-X-TARGETDURATION:2", "#EXTINF:2.0,", entry, "#EXT-X-ENDLIST"};
}

struct Layout {
    std::string save;     // the game's save area: base/games/save
    std::string outside;  // a real clip outside it and the bundle: base/outside/clip.mp4
};

// A fresh save area holding good.mp4, and a clip outside every root the game has.
inline Layout MakeLayout() {
    const std::string base = games::FreshDir("videosandbox");
    Layout l{base + "/games/save", base + "/outside/clip.mp4"};
    std::filesystem::create_directories(l.save);
    std::filesystem::create_directories(base + "/outside");
    std::filesystem::copy_file(FixturePath("clip.mp4"), l.outside);
    std::filesystem::copy_file(FixturePath("clip.mp4"), l.save + "/good.mp4");
    return l;
}

struct PlaylistCase {
    const char* what;
    std::string openName;
    // Files the game writes before the open: name and lines.
    std::vector<std::pair<std::string, std::vector<std::string>>> files;
    bool plays;
};

// At 10 frames a second: writes the files, opens the playlist, and at frame 10 prints the status and
// video_draw's first value.
inline kit::Package PlaylistGame(const PlaylistCase& c) {
    using namespace gamecode;
    std::string create;
    for (const auto& file : c.files) create += WriteLines(file.first, file.second);
    create += Do("video_open", {Str(c.openName)});
    kit::Package p = StatusAtFrameTen(create);
    const std::string event = Show(Call("ds_map_find_value", {"push.v builtin.async_load\n", Str("type")}));
    p.objects[0].events.push_back({7, 70, p.AddCode("vsl_Object_o_game_Other_70", event)});
    return p;
}

}  // namespace videotest
