// Zip extraction with libzip (entries opened by index and confined to their destination) and the
// CSV loader that fills a ds_grid.
#include "Files/Support/Support_Zip.h"

#include <zip.h>

#include <cstring>

#include "Files/IO/LoadSave.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_DsGrid.h"
#include "Platform/Csv.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"
#include "Platform/RValue.h"

namespace {

struct ZipArchive {
    zip_t* archive;
    ~ZipArchive() {
        if (archive) zip_discard(archive);  // opened read-only: nothing to write back
    }
};

// Reads one entry whole; null (with the console line) when fewer bytes arrive than its size says.
uint8_t* ReadEntry(zip_t* archive, zip_uint64_t index, zip_uint64_t size) {
    zip_file_t* entry = zip_fopen_index(archive, index, 0);
    if (!entry) return nullptr;
    uint8_t* bytes = static_cast<uint8_t*>(MM_Alloc(size_t(size)));
    zip_uint64_t got = 0;
    while (bytes && got < size) {
        zip_int64_t n = zip_fread(entry, bytes + got, size - got);
        if (n <= 0) break;
        got += zip_uint64_t(n);
    }
    zip_fclose(entry);
    if (bytes && got < size) {
        ConsoleChannel.Print("read underflow detected\n");
        MM_Free(bytes);
        return nullptr;
    }
    return bytes;
}

bool IsDriveName(const char* name) {
    return ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) && name[1] == ':';
}

void StoreCell(void* user, int32_t column, int32_t row, const char* text) {
    RValue value{};
    value.kind = KIND_UNDEFINED;
    RValue_SetString(&value, text);
    DsGrid_SetCell(static_cast<CDsGrid*>(user), column, row, &value);
    RValue_Free(&value);
}

}  // namespace

int32_t Run_UnzipFile(const char* archivePath, const char* destinationPath, int32_t nameCount, int32_t nameStride,
                      char* names) {
    if (!archivePath || !destinationPath) return 0;
    int error = 0;
    ZipArchive zip{zip_open(archivePath, ZIP_RDONLY, &error)};
    if (!zip.archive) {
        ConsoleChannel.Printf("Unable to open %s for decompression\n", archivePath);
        return 0;
    }
    zip_int64_t entries = zip_get_num_entries(zip.archive, ZIP_FL_UNCHANGED);
    if (entries < 0) entries = 0;
    const size_t destinationLength = strlen(destinationPath);
    for (zip_int64_t i = 0; i < entries; ++i) {
        zip_stat_t info;
        zip_stat_init(&info);
        if (zip_stat_index(zip.archive, zip_uint64_t(i), ZIP_FL_UNCHANGED, &info) != 0 || !(info.valid & ZIP_STAT_NAME))
            continue;
        if (names && i < nameCount && nameStride > 0) {
            char* slot = names + size_t(i) * size_t(nameStride);
            strncpy(slot, info.name, size_t(nameStride) - 1);
            slot[nameStride - 1] = 0;
        }
        if (!(info.valid & ZIP_STAT_SIZE) || info.size == 0) continue;  // folders and empty files
        if (info.size > uint64_t(UINT32_MAX)) continue;
        // Entry names come from the archive: absolute ones and ones that climb out are refused.
        char relative[LOADSAVE_PATH_SIZE];
        if (IsDriveName(info.name) || !LoadSave_ResolveRelative(info.name, relative, sizeof relative) || !relative[0]) {
            ConsoleChannel.Printf("UNZIP: Skipping entry outside the destination: %s\n", info.name);
            continue;
        }
        uint8_t* bytes = ReadEntry(zip.archive, zip_uint64_t(i), info.size);
        if (!bytes) continue;
        size_t pathSize = destinationLength + strlen(relative) + 2;
        char* path = static_cast<char*>(MM_Alloc(pathSize));
        bool written = false;
        if (path) {
            snprintf(path, pathSize, "%s/%s", destinationPath, relative);
            written = LoadSave_WriteFile(path, bytes, uint32_t(info.size)) != 0;
        }
        if (!written) ConsoleChannel.Print("UNZIP: Failed to write compressed file entry :o\n");
        MM_Free(path);
        MM_Free(bytes);
    }
    return int32_t(entries);
}

bool Csv_FillGridRows(char** lines, int32_t count, int32_t grid) {
    CDsGrid* target = g_DsGrids.Get(grid);
    if (!target) return false;
    Csv_ParseLines(lines, count, target->Width(), target->Height(), StoreCell, target);
    return true;
}

int32_t Csv_LoadToGrid(const char* name) {
    if (!name) return -1;
    uint32_t length = 0;
    uint8_t* text = nullptr;
    if (LoadSave_SaveFileExists(name)) text = LoadSave_ReadSaveFile(name, &length);
    else if (LoadSave_BundleFileExists(name)) text = LoadSave_ReadBundleFile(name, &length);
    if (!text) return -1;
    int32_t result = -1;
    char** lines = nullptr;
    int32_t count = length > 0 ? Csv_SplitLines(reinterpret_cast<char*>(text), length, &lines) : 0;
    if (count > 0) {
        int32_t grid = DsGrid_Create(Csv_CountColumns(lines[0]), count);
        if (grid >= 0 && Csv_FillGridRows(lines, count, grid)) result = grid;
    }
    MM_Free(lines);
    MM_Free(text);
    return result;
}
