// Readers of files and texts a game gets from outside: the first byte picks one, the rest is the
// file or text. 0: buffer_load, every item type read to the end, buffer_decompress; 1: an ini text
// opened, read and closed; 2: load_csv; 3: zip_unzip of the input into a fresh folder.
#include <filesystem>

#include "fuzz/FuzzBuiltins.h"
#include "kit/RuntimeState.h"

namespace {
std::string s_save;

void Buffers(const uint8_t* data, size_t size) {
    using fuzz::Call;
    using fuzz::Value;
    fuzz::WriteFile(s_save + "/in.bin", data, size);
    const Value b = Call("buffer_load", {"in.bin"});
    if (b.Real() < 0) return;
    // Every item type from every start the first bytes allow, a bounded number of items each.
    for (double type = 1; type <= 13; ++type) {
        Call("buffer_seek", {b, 0.0, double(size % 7)});
        for (int i = 0; i < 64 && Call("buffer_tell", {b}).Real() < double(size); ++i) Call("buffer_read", {b, type});
    }
    const Value inflated = Call("buffer_decompress", {b});
    if (inflated.Real() >= 0) {
        Call("buffer_read", {inflated, 11.0});
        Call("buffer_delete", {inflated});
    }
    Call("buffer_delete", {b});
}

void Ini(const std::string& text) {
    using fuzz::Call;
    Call("ini_open_from_string", {text});
    // Sections and keys the seeds hold, and one taken from the text itself.
    const std::string first = text.substr(text.starts_with("[") ? 1 : 0, text.find_first_of("]\n=") - 1);
    for (const char* section : {"game", "player", ""}) {
        Call("ini_section_exists", {section});
        Call("ini_read_string", {section, "name", "none"});
        Call("ini_read_real", {section, "score", 0.0});
        Call("ini_key_exists", {section, first});
    }
    Call("ini_read_string", {first, first, ""});
    Call("ini_write_string", {"game", "name", "fuzz"});
    Call("ini_key_delete", {"player", "score"});
    Call("ini_close");
}

void Csv(const uint8_t* data, size_t size) {
    fuzz::WriteFile(s_save + "/in.csv", data, size);
    const fuzz::Value grid = fuzz::Call("load_csv", {"in.csv"});
    if (grid.Real() >= 0) fuzz::Call("ds_grid_destroy", {grid});
}

void Zip(const uint8_t* data, size_t size) {
    fuzz::WriteFile(s_save + "/in.zip", data, size);
    std::error_code error;
    std::filesystem::remove_all(s_save + "/out", error);
    fuzz::Call("zip_unzip", {"in.zip", "out/"});
    std::filesystem::remove_all(s_save + "/out", error);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    s_save = fuzz::StartHostGame("fuzz_files");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20)) return -1;
    const uint8_t pick = data[0] % 4;
    ++data;
    --size;
    kit::ResetErrorState();
    fuzz::Guarded([&] {
        switch (pick) {
        case 0: Buffers(data, size); break;
        case 1: Ini(fuzz::Text(data, size)); break;
        case 2: Csv(data, size); break;
        default: Zip(data, size); break;
        }
    });
    // A reader that raised half way leaves its buffers and ini open: nothing outlives the input.
    fuzz::Guarded([] {
        for (double b = 0; b < 16; ++b)
            if (fuzz::Call("buffer_exists", {b}).Real() > 0) fuzz::Call("buffer_delete", {b});
        fuzz::Call("ini_close");
    });
    kit::ResetContainers();
    return 0;
}
