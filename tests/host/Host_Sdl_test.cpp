// SDL2 is opened on first use: its table resolves whole, every function from the library itself,
// and all or nothing (one name the library lacks resolves none); neither the test program nor vantle
// names it among the libraries the system loads before they start.
#include "host/Host_Sdl.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "games/GameRun.h"

// A function SDL does not have: a table may name it (its type is all the table takes from here).
extern "C" int vantle_absent_sdl_function(void);

namespace Host_Sdl_test {

namespace {

// The libraries a 64-bit ELF program names as needed (its DT_NEEDED entries); none when it cannot
// be read as one.
std::vector<std::string> NeededLibraries(const std::string& path) {
    std::vector<std::string> needed;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return needed;
    auto read = [fd](void* to, size_t bytes, uint64_t at) { return pread(fd, to, bytes, off_t(at)) == ssize_t(bytes); };
    Elf64_Ehdr header{};
    std::vector<Elf64_Shdr> sections;
    if (read(&header, sizeof header, 0) && !std::memcmp(header.e_ident, ELFMAG, SELFMAG) &&
        header.e_ident[EI_CLASS] == ELFCLASS64 && header.e_shentsize == sizeof(Elf64_Shdr)) {
        sections.resize(header.e_shnum);
        if (!read(sections.data(), sections.size() * sizeof(Elf64_Shdr), header.e_shoff)) sections.clear();
    }
    for (const Elf64_Shdr& dynamic : sections) {
        if (dynamic.sh_type != SHT_DYNAMIC || dynamic.sh_link >= sections.size()) continue;
        const Elf64_Shdr& strings = sections[dynamic.sh_link];
        std::vector<char> text(strings.sh_size + 1, '\0');
        std::vector<Elf64_Dyn> entries(dynamic.sh_size / sizeof(Elf64_Dyn));
        if (!read(text.data(), strings.sh_size, strings.sh_offset) ||
            !read(entries.data(), entries.size() * sizeof(Elf64_Dyn), dynamic.sh_offset))
            break;
        for (const Elf64_Dyn& entry : entries)
            if (entry.d_tag == DT_NEEDED && entry.d_un.d_val < strings.sh_size) needed.emplace_back(&text[entry.d_un.d_val]);
    }
    close(fd);
    return needed;
}

}  // namespace

TEST(HostSdl, TheTableResolvesWholeFromTheLibrary) {
    std::string error = "untouched";
    const HostSdl* sdl = Host_Sdl(&error);
    ASSERT_NE(sdl, nullptr) << error;
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(Host_Sdl_Loaded(), sdl);
    EXPECT_EQ(Host_Sdl(), sdl) << "one outcome for the process";
    // Every function is the library's own, not a name another loaded library happens to define.
    const auto fromSdl = [](void* address, const char* name) {
        Dl_info info{};
        ASSERT_NE(address, nullptr) << name;
        ASSERT_NE(dladdr(address, &info), 0) << name;
        EXPECT_NE(std::string(info.dli_fname ? info.dli_fname : "").find("libSDL2"), std::string::npos)
            << name << " comes from " << (info.dli_fname ? info.dli_fname : "nowhere");
    };
#define HOST_SDL_TEST_FROM_SDL(library, name) fromSdl(reinterpret_cast<void*>(sdl->name), #name);
    HOST_SDL_FUNCTIONS(HOST_SDL_TEST_FROM_SDL)
#undef HOST_SDL_TEST_FROM_SDL
    // Calls reach it through the table.
    EXPECT_EQ(sdl->SDL_GetKeyFromName("Return"), SDLK_RETURN);
    EXPECT_EQ(sdl->SDL_GameControllerGetButtonFromString("start"), SDL_CONTROLLER_BUTTON_START);
    EXPECT_EQ(sdl->SDL_GameControllerGetAxisFromString("no such axis"), SDL_CONTROLLER_AXIS_INVALID);
}

TEST(HostSdl, ATableWithANameTheLibraryLacksResolvesNothing) {
    // SDL's table and one name more: all or nothing, and the reason names the library and the name.
    struct Wider {
        HOST_SDL_FUNCTIONS(HOST_LIBRARY_MEMBER)
        HOST_LIBRARY_MEMBER(kHostSdlLibrary, vantle_absent_sdl_function)
    };
    static const HostLibraryEntry<Wider> s_wider[] = {
        HOST_SDL_FUNCTIONS(HOST_LIBRARY_ENTRY) HOST_LIBRARY_ENTRY(kHostSdlLibrary, vantle_absent_sdl_function)};
    std::string error;
    EXPECT_EQ(Host_Libraries_Table<s_wider>(&error), nullptr);
    // The system's text would only name the library and the function again: the reason is the name.
    EXPECT_EQ(error, std::string(kHostSdlLibrary) + " has no vantle_absent_sdl_function");
    // SDL's own table is untouched by it.
    EXPECT_NE(Host_Sdl(), nullptr);
}

TEST(HostSdl, NeitherTheTestsNorVantleNeedItAtStart) {
    for (const std::string& program : {std::string("/proc/self/exe"), std::string(games::VantleBinary())}) {
        SCOPED_TRACE(program);
        const std::vector<std::string> needed = NeededLibraries(program);
        ASSERT_FALSE(needed.empty()) << "no needed libraries could be read";
        for (const std::string& library : needed) EXPECT_EQ(library.find("SDL"), std::string::npos) << library;
    }
}

}  // namespace Host_Sdl_test
