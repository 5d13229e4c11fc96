// Zip extraction with libzip (entries opened by index, confined to their destination and streamed
// to disk within the entry and size limits, the whole archive on the disk before any target is
// replaced) and the
// CSV loader that fills a ds_grid.
#include "Files/Support/Support_Zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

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

// Streams one entry into its temporary file beside the target and closes it: memory stays at one
// chunk whatever size the entry claims, and no more than `allowance` bytes are taken from it. The
// file takes the target's name only after the whole archive is written and on the disk.
EntryResult ExtractEntry(zip_t* archive, zip_uint64_t index, zip_uint64_t declared, LoadSaveTempFile& file,
                         int64_t allowance, int64_t* extracted) {
    zip_file_t* entry = zip_fopen_index(archive, index, 0);
    if (!entry) return EntryResult::Failed;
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
    // Closed at once, so an archive of many entries never holds more than one descriptor.
    if (result == EntryResult::Written && !file.Close()) result = EntryResult::Failed;
    *extracted += int64_t(got);
    return result;
}

uint32_t ZipRead16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t ZipRead32(const uint8_t* p) { return ZipRead16(p) | ZipRead16(p + 2) << 16; }
uint64_t ZipRead64(const uint8_t* p) { return uint64_t(ZipRead32(p)) | uint64_t(ZipRead32(p + 4)) << 32; }

bool ZipReadAt(int fd, uint64_t offset, uint8_t* out, size_t count) {
    while (count > 0) {
        const ssize_t n = pread(fd, out, count, off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        offset += uint64_t(n);
        count -= size_t(n);
    }
    return true;
}

// The most entries any end-of-central-directory record in the archive's last 64 KiB claims (its
// zip64 record's count too), read before libzip opens the archive: libzip reads the whole central
// directory it describes into memory at once. 0 when there is none (libzip then refuses the file).
uint64_t ZipClaimedEntries(const char* path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return 0;
    struct stat info;
    uint64_t most = 0;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 22) {
        const uint64_t size = uint64_t(info.st_size);
        const uint64_t tailSize = std::min<uint64_t>(size, 22 + 65535);
        std::vector<uint8_t> tail(tailSize);
        if (ZipReadAt(fd, size - tailSize, tail.data(), tail.size())) {
            for (size_t at = tail.size() - 22 + 1; at-- > 0;) {
                const uint8_t* eocd = tail.data() + at;
                if (ZipRead32(eocd) != 0x06054b50) continue;
                // The zip64 locator stands just before the record and gives where the zip64 record is.
                const uint64_t eocdOffset = size - tailSize + at;
                uint8_t locator[20], record[56];
                bool zip64 = false;
                if (eocdOffset >= 20 && ZipReadAt(fd, eocdOffset - 20, locator, sizeof locator) &&
                    ZipRead32(locator) == 0x07064b50) {
                    const uint64_t where = ZipRead64(locator + 8);
                    if (where < size && size - where >= sizeof record && ZipReadAt(fd, where, record, sizeof record) &&
                        ZipRead32(record) == 0x06064b50) {
                        zip64 = true;
                        most = std::max({most, ZipRead64(record + 24), ZipRead64(record + 32)});
                    }
                }
                // Beside a zip64 record, a classic count of 0xFFFF is only the mark that the real one
                // stands in the zip64 record; any other classic count still counts.
                for (const uint32_t count : {ZipRead16(eocd + 8), ZipRead16(eocd + 10)})
                    if (!zip64 || count != 0xFFFF) most = std::max<uint64_t>(most, count);
            }
        }
    }
    close(fd);
    return most;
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

// Whether the entries that would be written (a size, a name inside the destination) imply at most
// the limits' folders, with no name of more parts than the limit and not more parts in all names
// together (each part is a folder made, or looked for, on the disk). A folder is known exactly, by
// its parent folder's number and its own name, so a deep name costs its length and not its length
// squared.
bool ZipFoldersWithin(zip_t* archive, zip_int64_t entries, const ZipLimits& limits, const char* archivePath) {
    std::unordered_map<std::string, uint32_t> folders;  // "<parent number>/<name>" -> number (from 1)
    const char* deep = nullptr;                         // the first name of too many parts
    bool tooManyFolders = false, tooManyParts = false;
    int64_t allParts = 0;
    std::string key;
    for (zip_int64_t i = 0; i < entries && !deep && !tooManyFolders && !tooManyParts; ++i) {
        zip_stat_t info;
        zip_stat_init(&info);
        if (zip_stat_index(archive, zip_uint64_t(i), ZIP_FL_UNCHANGED, &info) != 0 || !(info.valid & ZIP_STAT_NAME) ||
            !(info.valid & ZIP_STAT_SIZE) || info.size == 0)
            continue;
        char relative[LOADSAVE_PATH_SIZE];
        if (IsDriveName(info.name) || !LoadSave_ResolveRelative(info.name, relative, sizeof relative) || !relative[0])
            continue;
        uint32_t parent = 0;  // the destination itself
        int32_t parts = 1;
        const char* part = relative;
        for (const char* c = relative; *c && !deep && !tooManyFolders; ++c) {
            if (*c != '/') continue;
            if (++parts > limits.nameParts) {
                deep = info.name;
                break;
            }
            key = std::to_string(parent);
            key += '/';
            key.append(part, size_t(c - part));
            const auto placed = folders.emplace(key, uint32_t(folders.size() + 1));
            parent = placed.first->second;
            tooManyFolders = int64_t(folders.size()) > limits.folders;
            part = c + 1;
        }
        allParts += parts;
        tooManyParts = allParts > limits.allNameParts;
    }
    if (!deep && !tooManyFolders && !tooManyParts) return true;
    ConsoleChannel.Printf("Unable to open %s for decompression\n", archivePath);
    if (deep)
        ConsoleChannel.Printf("UNZIP: %s has a name of more than %d parts; nothing extracted: %.100s\n", archivePath,
                              limits.nameParts, deep);
    else if (tooManyFolders)
        ConsoleChannel.Printf("UNZIP: %s names more than %lld folders; nothing extracted\n", archivePath,
                              (long long)limits.folders);
    else
        ConsoleChannel.Printf("UNZIP: %s has names of more than %lld parts in all; nothing extracted\n", archivePath,
                              (long long)limits.allNameParts);
    return false;
}

}  // namespace

int32_t Run_UnzipFile(const char* archivePath, const char* destinationPath, int32_t nameCount, int32_t nameStride,
                      char* names) {
    return Run_UnzipFileWithin(archivePath, destinationPath, nameCount, nameStride, names, ZipLimits{});
}

int32_t Run_UnzipFileWithin(const char* archivePath, const char* destinationPath, int32_t nameCount,
                            int32_t nameStride, char* names, const ZipLimits& limits) {
    if (!archivePath || !destinationPath) return 0;
    // An archive of more entries than the limit is one that cannot be opened: nothing is written.
    auto tooMany = [&](uint64_t count) {
        if (count <= uint64_t(limits.entries)) return false;
        ConsoleChannel.Printf("Unable to open %s for decompression\n", archivePath);
        ConsoleChannel.Printf("UNZIP: %s holds more than %lld entries; nothing extracted\n", archivePath,
                              (long long)limits.entries);
        return true;
    };
    if (tooMany(ZipClaimedEntries(archivePath))) return 0;
    int error = 0;
    ZipArchive zip{zip_open(archivePath, ZIP_RDONLY, &error)};
    if (!zip.archive) {
        ConsoleChannel.Printf("Unable to open %s for decompression\n", archivePath);
        return 0;
    }
    zip_int64_t entries = zip_get_num_entries(zip.archive, ZIP_FL_UNCHANGED);
    if (entries < 0) entries = 0;
    if (tooMany(uint64_t(entries))) return 0;
    if (!ZipFoldersWithin(zip.archive, entries, limits, archivePath)) return 0;
    // The entries written whole, closed under their temporary names, waiting for the sync.
    std::vector<std::unique_ptr<LoadSaveTempFile>> pending;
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
            std::unique_ptr<LoadSaveTempFile> file(new (std::nothrow) LoadSaveTempFile(path));
            if (file) result = ExtractEntry(zip.archive, zip_uint64_t(i), info.size, *file, allowance, &extracted);
            if (result == EntryResult::Written) pending.push_back(std::move(file));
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
    if (pending.empty()) return int32_t(entries);
    // Every file whole on the disk under its temporary name before any target is replaced, then the
    // names on the disk: a crash at any moment leaves each target old or new, never empty. Two syncs
    // for the whole archive, never one per entry. Entries naming the same target replace it in the
    // archive's order, so the last one stays, as when each is written in turn.
    const auto sync = limits.sync ? limits.sync : LoadSave_SyncFileSystemOf;
    if (!sync(destinationPath)) {
        for (size_t k = 0; k < pending.size(); ++k) ConsoleChannel.Print("UNZIP: Failed to write compressed file entry :o\n");
        return int32_t(entries);  // the temporaries go with `pending`; every target stays as it was
    }
    size_t published = 0;
    for (auto& file : pending) {
        if (file->Publish()) ++published;
        else ConsoleChannel.Print("UNZIP: Failed to write compressed file entry :o\n");
    }
    if (published > 0 && !sync(destinationPath)) {
        for (size_t k = 0; k < published; ++k) ConsoleChannel.Print("UNZIP: Failed to write compressed file entry :o\n");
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
    // Both blocks are freed however the grid's making ends (a refused allocation raises).
    const MMOwned<uint8_t> ownedText(text);
    int32_t result = -1;
    char** lines = nullptr;
    int32_t count = length > 0 ? Csv_SplitLines(reinterpret_cast<char*>(text), length, &lines) : 0;
    const MMOwned<char*> ownedLines(lines);
    if (count > 0) {
        int32_t grid = DsGrid_Create(Csv_CountColumns(lines[0]), count);
        if (grid >= 0 && Csv_FillGridRows(lines, count, grid)) result = grid;
    }
    return result;
}
