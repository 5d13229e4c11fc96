// Zip extraction with libzip (entries opened by index, confined to their destination and streamed
// to disk within the size limits) and the
// CSV loader that fills a ds_grid.
#include "Files/Support/Support_Zip.h"

#include <zip.h>

#include <cstdio>
#include <cstring>

#include "Files/IO/IO_Limits.h"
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

enum class EntryResult { Written, Failed, TooLarge };

// Streams one entry into a temporary file beside its target, which replaces the target only when
// the entry is whole: memory stays at one chunk whatever size the entry claims, and no more than
// `allowance` bytes are taken from it.
EntryResult ExtractEntry(zip_t* archive, zip_uint64_t index, zip_uint64_t declared, const char* path,
                         int64_t allowance, int64_t* extracted) {
    zip_file_t* entry = zip_fopen_index(archive, index, 0);
    if (!entry) return EntryResult::Failed;
    LoadSaveTempFile file(path);
    static constexpr zip_uint64_t kChunk = 64 * 1024;
    uint8_t* chunk = static_cast<uint8_t*>(MM_Alloc(kChunk));
    EntryResult result = file.IsOpen() && chunk ? EntryResult::Written : EntryResult::Failed;
    zip_uint64_t got = 0;
    while (result == EntryResult::Written) {
        zip_int64_t n = zip_fread(entry, chunk, kChunk);
        if (n <= 0) break;
        got += zip_uint64_t(n);
        if (int64_t(got) > allowance) result = EntryResult::TooLarge;
        else if (!file.Write(chunk, n)) result = EntryResult::Failed;
    }
    zip_fclose(entry);
    MM_Free(chunk);
    if (result == EntryResult::Written && got < declared) {
        ConsoleChannel.Print("read underflow detected\n");
        result = EntryResult::Failed;
    }
    if (result == EntryResult::Written && !file.Commit()) result = EntryResult::Failed;
    *extracted += int64_t(got);
    return result;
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
    return Run_UnzipFileWithin(archivePath, destinationPath, nameCount, nameStride, names, ZipLimits{});
}

int32_t Run_UnzipFileWithin(const char* archivePath, const char* destinationPath, int32_t nameCount,
                            int32_t nameStride, char* names, const ZipLimits& limits) {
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
    int64_t extracted = 0;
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
        // Entry names come from the archive: absolute ones and ones that climb out are refused.
        char relative[LOADSAVE_PATH_SIZE];
        if (IsDriveName(info.name) || !LoadSave_ResolveRelative(info.name, relative, sizeof relative) || !relative[0]) {
            ConsoleChannel.Printf("UNZIP: Skipping entry outside the destination: %s\n", info.name);
            continue;
        }
        if (info.size > uint64_t(limits.entryBytes)) {
            ConsoleChannel.Printf("UNZIP: Entry %s is larger than %lld bytes; not extracted\n", info.name,
                                  (long long)limits.entryBytes);
            continue;
        }
        size_t pathSize = destinationLength + strlen(relative) + 2;
        char* joined = static_cast<char*>(MM_Alloc(pathSize));
        char path[LOADSAVE_PATH_SIZE];
        bool mapped = false;
        if (joined) {
            snprintf(joined, pathSize, "%s/%s", destinationPath, relative);
            mapped = LoadSave_MapSavePath(path, joined) == 0;
            MM_Free(joined);
        }
        EntryResult result = EntryResult::Failed;
        if (mapped && File_CreateDirectoryForPath(path)) {
            int64_t room = limits.totalBytes - extracted;
            int64_t allowance = room < limits.entryBytes ? room : limits.entryBytes;
            result = ExtractEntry(zip.archive, zip_uint64_t(i), info.size, path, allowance, &extracted);
        }
        if (result == EntryResult::Failed) {
            ConsoleChannel.Print("UNZIP: Failed to write compressed file entry :o\n");
        } else if (result == EntryResult::TooLarge) {
            if (extracted > limits.totalBytes) {
                ConsoleChannel.Printf("UNZIP: %s extracts to more than %lld bytes; extraction stopped\n", archivePath,
                                      (long long)limits.totalBytes);
                break;
            }
            ConsoleChannel.Printf("UNZIP: Entry %s is larger than %lld bytes; not extracted\n", info.name,
                                  (long long)limits.entryBytes);
        }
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
