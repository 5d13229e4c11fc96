// Writes the seed corpora of the fuzz targets into a folder (tests/fuzz/corpus in the repository):
// kit-built packages, saves and container texts written by a running game, JSON, ini, csv, zip and
// buffer files. Run by hand when the games or the formats change; the output is committed.
#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Graphics_API/ImageFixtures.h"
#include "Files/Networking/NetProtocol.h"
#include "Files/Run/Run_GameSave.h"
#include "fuzz/FuzzBuiltins.h"
#include "kit/QOIFWriter.h"
#include "kit/VectorWriter.h"

namespace {

// Builds each seed in memory and hands it to Put, which writes it under s_root in a folder named
// after the fuzz target. The seeds come from three sources: packages and encoders that need no
// running game, built-ins called in games run inside this process, and hand-written text or byte
// literals. main must set s_root before the first Put, and it starts the host game before any
// built-in is called. The folder that StartHostGame returns is shared by the later games and is
// where saved buffers are read back from.
std::filesystem::path s_root;

// The folder is created on demand, which does nothing when it already exists. An existing file of
// the same name is replaced, so names must differ within a target. Binary mode and the explicit
// size keep NUL bytes and line ends as they are.
void Put(const std::string& target, const std::string& name, const std::string& bytes) {
    std::filesystem::create_directories(s_root / target);
    std::ofstream out(s_root / target / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}
void Put(const std::string& target, const std::string& name, const std::vector<uint8_t>& bytes) {
    Put(target, name, std::string(bytes.begin(), bytes.end()));
}
// Reads through the stream buffer, so whitespace and NUL bytes are kept. A file that cannot be
// opened gives an empty string.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}


// Builds the archive on disk at `path` and returns its bytes. libzip reads the source buffers only
// when the archive is closed, and the final 0 leaves their ownership here, so `entries` must stay
// alive and unchanged until zip_close.
std::string Zip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    for (const auto& [name, text] : entries) {
        // A name ending in a slash becomes a directory entry and its text is ignored. Names must
        // not be empty, because back() needs a last character.
        if (name.back() == '/') zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8);
        else zip_file_add(archive, name.c_str(), zip_source_buffer(archive, text.data(), text.size(), 0), ZIP_FL_ENC_UTF_8);
    }
    // The archive is written to disk here, so the read has to come after it.
    zip_close(archive);
    return Slurp(path);
}

// What a ds_*_write built-in writes for the container.
std::string Written(const char* function, const fuzz::Value& id) {
    // The result is held in a local so that it outlives the use of its text pointer; the return
    // copies the characters out.
    const fuzz::Value text = fuzz::Call(function, {id});
    const char* t = RValue_GetText(&text.v);
    // A result without text gives an empty string, since std::string cannot be built from a null
    // pointer.
    return t ? t : "";
}

// Network reads: a mode byte, then (u16 length - 1, bytes) per read.
std::string Words(std::initializer_list<uint32_t> words) {
    // Each word adds exactly four bytes. The explicit length in append matters because small
    // values contain zero bytes, which would end a C string.
    std::string out;
    for (uint32_t w : words) {
        uint8_t b[4];
        net::PutU32(b, w);
        out.append((const char*)b, 4);
    }
    return out;
}
// The header is three words, 12 bytes, and the last one counts the payload alone: "ping" becomes
// 16 bytes with a size word of 4.
std::string FramedPacket(const std::string& payload) {
    return Words({net::kPacketMagic, net::kPacketHeaderSize, uint32_t(payload.size())}) + payload;
}
// The length goes low byte first and is stored minus one, so two bytes cover 1 to 65536: "hello"
// is prefixed with 4, 0. `bytes` must not be empty, or the subtraction wraps and the prefix claims
// 65536 bytes.
std::string Read(const std::string& bytes) {
    const size_t n = bytes.size() - 1;
    return std::string{char(n & 0xFF), char(n >> 8)} + bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_fuzz_corpus CORPUS_DIR\n");
        return 2;
    }
    s_root = argv[1];
    for (auto& [name, game] : fuzz::SeedGames()) {
        const std::vector<uint8_t> bytes = game.Build();
        Put("fuzz_package_load", name + ".ios", bytes);
        Put("fuzz_package_run", name + ".ios", bytes);
    }

    // Records of the physics target: a box bound to each instance, then joints of every kind
    // between them, their values read and written, and shapes of points.
    const std::vector<uint8_t> physicsJoints = {6, 0, 18, 0, 0, 5, 5, 10, 0, 0, 1, 23, 0, 0, 2, 6, 1, 18, 1, 0, 5, 5, 10, 1, 0, 1, 23, 1, 0, 2, 6, 2, 18, 2, 0, 5, 5, 10, 2, 0, 1, 23, 2, 0, 2, 43, 0, 83, 84, 9, 9, 0, 0, 0, 0, 0, 0, 0, 41, 0, 83, 85, 9, 9, 5, 5, 0, 48, 0, 84, 85, 9, 9, 0, 0, 0, 0, 47, 0, 83, 84, 0, 1, 1, 51, 0, 0, 26, 52, 0, 0, 28, 17, 52, 0, 1, 26, 8, 51, 1, 0, 30, 25, 0, 9, 9, 8, 8, 33, 0, 9, 9, 0, 2, 32, 1, 53, 0, 0, 53, 0, 1};
    const std::vector<uint8_t> physicsShapes = {6, 0, 21, 0, 0, 0, 22, 0, 0, 1, 1, 22, 0, 0, 5, 5, 22, 0, 0, 9, 9, 23, 0, 0, 2, 6, 1, 20, 1, 0, 22, 1, 0, 0, 0, 22, 1, 0, 5, 0, 22, 1, 0, 5, 5, 23, 1, 0, 2, 42, 0, 83, 84, 9, 9, 9, 9, 8, 0, 44, 0, 83, 84, 9, 9, 1, 0, 0, 5, 1, 0, 0, 1, 0, 45, 0, 83, 84, 0, 0, 5, 0, 0, 0, 0, 0, 0, 1, 0, 46, 0, 83, 84, 9, 9, 1, 0, 1, 0, 0, 1, 2, 0, 49, 0, 83, 84, 9, 9, 1, 1, 0};
    Put("fuzz_physics", "bodies_and_joints", std::string(physicsJoints.begin(), physicsJoints.end()));
    Put("fuzz_physics", "shapes", std::string(physicsShapes.begin(), physicsShapes.end()));

    // Inputs of the bytecode generator: bytes of a fixed sequence, so that every run writes the same.
    std::mt19937 random(5050u);
    // Sizes run from 256 to 1600 bytes in steps of 192. One generator feeds all eight files, so
    // changing the size of one also changes the content of those after it.
    for (int i = 0; i < 8; ++i) {
        std::string bytes(size_t(256 + 192 * i), '\0');
        // Takes the low byte of each output directly. The standard fixes the output of mt19937 but
        // not that of the distributions, so this gives the same files with any standard library.
        for (char& c : bytes) c = char(random());
        Put("fuzz_bytecode", "generated" + std::to_string(i), bytes);
    }

    using fuzz::Call;
    using fuzz::Value;
    const std::string save = fuzz::StartHostGame("make_fuzz_corpus");
    fuzz::Guarded([&] {
        // Saves of the save target's own game, at its start and a few frames on.
        fuzz::FinishGame();
        // The running game is finished before the next one starts. The save folder stays the host
        // game's, while the game itself gets a fresh directory.
        fuzz::StartGame(fuzz::RoomsGame().Build(), fuzz::FreshDir("rooms"), save);
        fuzz::RunFrames(2);
        Put("fuzz_save_load", "rooms_start.sav", fuzz::SaveBytes());
        // Runs on from the state just saved, so the second save is taken after five frames in all.
        fuzz::RunFrames(3);
        Put("fuzz_save_load", "rooms_later.sav", fuzz::SaveBytes());

        // Container texts written by the containers, each behind its kind byte.
        const Value list = Call("ds_list_create");
        for (const Value& v : {Value(1.5), Value("text"), Value(-3.0)}) Call("ds_list_add", {list, v});
        // The kind byte 0 needs the counted constructor: a "\0" literal would be read as an empty
        // C string and the byte lost. The kinds that follow, 1 to 5, can use plain literals.
        Put("fuzz_ds_text", "list", std::string(1, '\0') + Written("ds_list_write", list));
        const Value map = Call("ds_map_create");
        Call("ds_map_add", {map, "name", "hero"});
        // A numeric key beside the string key, so the written map holds both sorts of key and
        // value.
        Call("ds_map_add", {map, 7.0, 3.25});
        Put("fuzz_ds_text", "map", "\x01" + Written("ds_map_write", map));
        const Value grid = Call("ds_grid_create", {3.0, 2.0});
        Call("ds_grid_set", {grid, 1.0, 1.0, "cell"});
        Call("ds_grid_set", {grid, 2.0, 0.0, 42.0});
        Put("fuzz_ds_text", "grid", "\x02" + Written("ds_grid_write", grid));
        const Value stack = Call("ds_stack_create");
        Call("ds_stack_push", {stack, 1.0, "two"});
        Put("fuzz_ds_text", "stack", "\x03" + Written("ds_stack_write", stack));
        const Value queue = Call("ds_queue_create");
        Call("ds_queue_enqueue", {queue, "a", 2.0});
        Put("fuzz_ds_text", "queue", "\x04" + Written("ds_queue_write", queue));
        const Value priority = Call("ds_priority_create");
        Call("ds_priority_add", {priority, "low", 1.0});
        Call("ds_priority_add", {priority, "high", 9.0});
        Put("fuzz_ds_text", "priority", "\x05" + Written("ds_priority_write", priority));

        // A buffer of every item type, saved plain and compressed.
        const Value b = Call("buffer_create", {64.0, double(buffer_grow), 1.0});
        // Item types 11 and 13 get a string, the others a number derived from the type: type 2
        // writes 7 and type 5 writes 17.5.
        for (double type = 1; type <= 13; ++type) Call("buffer_write", {b, type, type == 11 || type == 13 ? Value("txt") : Value(type * 3.5)});
        Call("buffer_save", {b, "plain.bin"});
        // buffer_tell gives the position after the last write, so just the written part is
        // compressed and not the unused rest of the buffer.
        const Value packed = Call("buffer_compress", {b, 0.0, Call("buffer_tell", {b})});
        Call("buffer_save", {packed, "packed.bin"});
        // The names given to buffer_save are relative and land in the save folder. Both buffer
        // seeds carry kind byte 0; the ini, csv and zip seeds below use 1, 2 and 3.
        Put("fuzz_files", "buffer_plain", std::string(1, '\0') + Slurp(save + "/plain.bin"));
        Put("fuzz_files", "buffer_packed", std::string(1, '\0') + Slurp(save + "/packed.bin"));
    });
    fuzz::Guarded([&] {
        // Rollback frame states of a game with managed objects, a few frames apart.
        fuzz::FinishGame();
        fuzz::StartGame(fuzz::ManagedGame().Build(), fuzz::FreshDir("managed"), save);
        fuzz::RunFrames(2);
        Put("fuzz_rollback_state", "frame2.state", fuzz::RollbackStateBytes(2));
        fuzz::RunFrames(3);
        // The argument matches the frames run so far: 2 and then 3 more make 5.
        Put("fuzz_rollback_state", "frame5.state", fuzz::RollbackStateBytes(5));
    });
    fuzz::FinishGame();

    // The value of "big" is 2^53 + 1, the first positive integer a double cannot hold, so reading
    // it as a double changes it.
    Put("fuzz_json", "object.json", std::string("{ \"name\": \"hero\", \"hp\": 7.5, \"items\": [1, \"two\", null, true, "
                                                "{ \"deep\": [ [ ] ] } ], \"big\": 9007199254740993 }"));
    Put("fuzz_json", "array.json", std::string("[ -1e308, 0.5, \"\\u00e9\\n\", false, { } ]"));
    Put("fuzz_files", "ini", std::string("\x01[game]\nname=\"Vantle\"\nscore=12.5\n; comment\n[player]\nname = hero\n"));
    // The hex escape ends at the "n" because that is no hex digit; a header starting with a to f
    // would be swallowed into it. The rows cover a quoted comma, doubled quotes, an empty line and
    // a line of empty fields.
    Put("fuzz_files", "csv", std::string("\x02name,score\n\"a, b\",1\n\"quote \"\"x\"\"\",2.5\n\n,\n"));
    const std::string zipPath = (std::filesystem::temp_directory_path() / "vantle-fuzz-seed.zip").string();
    Put("fuzz_files", "zip",
        "\x03" + Zip(zipPath, {{"readme.txt", "hello"}, {"data/", ""}, {"data/level1.json", "{ \"a\": 1 }"}}));
    std::filesystem::remove(zipPath);

    // Small images of every kind the decoders read, and the raw page a texture object reads itself.
    std::vector<uint8_t> rgba(12 * 5 * 4);
    // Every fourth byte is alpha and falls from 252 to 16, so no pixel is fully opaque or fully
    // clear. The colour bytes wrap at 256: byte 52 is 260, stored as 4.
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t(i % 4 == 3 ? 255 - i : i * 5);
    const std::vector<uint8_t> fioq = kit::EncodeQOIF(rgba.data(), 12, 5);
    Put("fuzz_images", "fioq", fioq);
    Put("fuzz_images", "2zoq", kit::PackQOIF(fioq));
    Put("fuzz_images", "rgba.png", imagefix::EncodePNGRGBA(rgba.data(), 12, 5));
    imagefix::PNGSpec palette;
    palette.width = 5;
    palette.colourType = 3;
    palette.bitDepth = 4;
    palette.interlaced = true;
    palette.palette = {255, 0, 0, 0, 255, 0, 0, 0, 255};
    // Two alpha values for three colours: PNG treats palette entries beyond the end of this list
    // as opaque.
    palette.trns = {0, 128};
    palette.rows = {0x01, 0x20, 0x10};
    Put("fuzz_images", "palette.png", imagefix::EncodePNG(palette));
    std::vector<uint8_t> rgb(16 * 8 * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 11);
    Put("fuzz_images", "rgb.jpg", imagefix::EncodeJPEG(rgb.data(), 16, 8, 3, 60));
    imagefix::GIFSpec gif;
    gif.screenWidth = 6;
    gif.screenHeight = 4;
    // Four RGB triples, so the raster below may use indices 0 to 3. The frame is 4 by 3, which
    // needs its 12 entries, and is smaller than the 6 by 4 screen.
    gif.globalColours = {0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 255};
    gif.transparent = 2;
    gif.left = 1;
    gif.width = 4;
    gif.height = 3;
    gif.raster = {0, 1, 2, 3, 3, 2, 1, 0, 1, 1, 2, 2};
    gif.extraFrames = 1;
    Put("fuzz_images", "frames.gif", imagefix::EncodeGIF(gif));
    // The length 12 is given because the literal contains NUL bytes, at the first of which a plain
    // conversion would stop.
    std::string raw = std::string("RAW ") + std::string("\x02\0\0\0\x02\0\0\0\0\0\0\0", 12) + std::string(16, '\x7f');
    Put("fuzz_images", "raw", raw);
    // Stream modes: bits 0-2 the client state (5 a game's own socket), 8 a raw server, 16 a debugger
    // link, 32 framed; 64 datagrams.
    const std::string proof = Words({net::kClientProofWord1, net::kClientProofWord2, uint32_t(net::kClientProofSize), 1});
    const std::string ping = FramedPacket("ping");
    // One read of 41 bytes: whole packets of 17 and 19 bytes, then 5 stray bytes, too few for a
    // 12-byte header.
    Put("fuzz_net_framing", "game_socket_two_packets", std::string(1, char(5 | 32)) + Read(FramedPacket("first") + FramedPacket("second!") + "xxxxx"));
    // The 16-byte packet is cut after 7 bytes, inside its header, so it is complete only with the
    // third read.
    Put("fuzz_net_framing", "framed_client_login_then_data",
        std::string(1, char(1)) + Read(proof) + Read(ping.substr(0, 7)) + Read(ping.substr(7)));
    // The second read carries the last 11 bytes of the proof, a whole packet and the first 4 bytes
    // of another, so login and data share one read.
    Put("fuzz_net_framing", "framed_client_proof_cut_with_packets_behind",
        std::string(1, char(1)) + Read(proof.substr(0, 5)) + Read(proof.substr(5) + ping + ping.substr(0, 4)) + Read(ping.substr(4)));
    // The packet is 21 bytes long, so the cut at 20 leaves out its last payload byte.
    Put("fuzz_net_framing", "raw_client_chunks", std::string(1, char(2 | 8)) + Read("hello") + Read(FramedPacket("payload!!").substr(0, 20)));
    Put("fuzz_net_framing", "debugger_link", std::string(1, char(2 | 16)) + Read(Words({net::kDebugMagic, net::kDebugHeaderSize, 32, 1}) + std::string(16, '\0')));
    // The first datagram announces 1000 payload bytes but carries 8; the second is shorter than a
    // packet header.
    Put("fuzz_net_framing", "datagrams", std::string(1, char(64)) + Read(Words({net::kPacketMagic, net::kPacketHeaderSize, 1000}) + "8 bytes!") + Read("abcd"));

    for (const auto& [name, bytes] : kit::VectorSeeds()) Put("fuzz_vector", name, bytes);

    // A rig with every attachment and timeline kind: atlas text, NUL, skeleton text.
    const std::string atlas = "page.png\nsize: 16, 16\nred\n  xy: 0, 0\n  size: 8, 16\nblue\n  bounds: 8, 0, 8, 16\n";
    // Names tie the two texts together: the "red" and "blue" regions of the atlas are used by the
    // attachments, by their own name or through "path". Renaming a region means changing both.
    const std::string rig = R"({"bones":[{"name":"root"},{"name":"arm","parent":"root","x":4,"transform":"noScale"}],
  "slots":[{"name":"body","bone":"root","attachment":"red","dark":"102030"},
           {"name":"clip","bone":"root","attachment":"tri"},
           {"name":"hand","bone":"arm","attachment":"m","blend":"additive"},
           {"name":"hit","bone":"root","attachment":"box"}],
  "skins":[{"name":"default","attachments":{"body":{"red":{"width":8,"height":16}},
     "clip":{"tri":{"type":"clipping","vertices":[0,0,20,0,0,20],"end":"hand"}},
     "hand":{"m":{"type":"mesh","path":"blue","vertices":[0,0,8,0,8,8,0,8],"uvs":[0,0,1,0,1,1,0,1],
                  "triangles":[0,1,2,2,3,0]}},
     "hit":{"box":{"type":"boundingbox","vertices":[-4,-4,4,-4,4,4,-4,4]}}}},
   {"name":"alt","attachments":{"body":{"red":{"path":"blue","width":4,"height":4}}}}],
  "events":{"ping":{"int":1,"float":0.5,"string":"hey"}},
  "animations":{"move":{"bones":{"arm":{"rotate":[{"time":0,"angle":0},{"time":1,"angle":90,"curve":"stepped"}],
      "translate":[{"time":0,"x":0},{"time":1,"x":20}],"scale":[{"time":0.5,"x":2,"y":2}],"shear":[{"time":0,"x":10}]}},
    "slots":{"body":{"color":[{"time":0,"color":"ff0000ff"},{"time":1,"color":"00ff0080"}],
                     "attachment":[{"time":0.5,"name":null}]}},
    "events":[{"time":0.5,"name":"ping","string":"own"}]},"rest":{"duration":1}}})";
    std::vector<uint8_t> seed(atlas.begin(), atlas.end());
    // The zero byte marks where the atlas ends. Neither text contains one, so the first zero in
    // the seed is the split.
    seed.push_back(0);
    seed.insert(seed.end(), rig.begin(), rig.end());
    Put("fuzz_skeleton", "rig", seed);
    return 0;
}
