// Whole files turned into other data: a zip archive extracted into a save-area directory, and a
// comma-separated text file read into a new ds_grid.
#pragma once
#include <cstdint>

#include "Files/IO/IO_Limits.h"

// How much one extraction may write: an archive of more than `entries` entries, or whose names
// imply more than `folders` folders or have more than `nameParts` parts (`allNameParts` all
// together), is refused whole (as one
// that cannot be opened), an entry inflating past entryBytes is not extracted, and
// extraction stops once the entries together pass totalBytes.
struct ZipLimits {
    int64_t entryBytes = IO_MAX_ZIP_ENTRY_BYTES;
    int64_t totalBytes = IO_MAX_ZIP_TOTAL_BYTES;
    int64_t entries = IO_MAX_ZIP_ENTRIES;
    int64_t folders = IO_MAX_ZIP_FOLDERS;
    int32_t nameParts = IO_MAX_ZIP_NAME_PARTS;
    int64_t allNameParts = IO_MAX_ZIP_ALL_NAME_PARTS;
    // Writes the file system holding the destination to the disk; null for LoadSave_SyncFileSystemOf.
    // Called once with every entry whole under a temporary name, once after the renames.
    bool (*sync)(const char* path) = nullptr;
};

// Extracts every entry of the archive at a full path into the destination directory (a full path)
// and returns the number of entries the archive holds (0 when it cannot be opened or passes the
// entry or folder limits, in which case nothing is written). Entries of size
// 0, entries whose name is absolute or climbs out of the destination, and entries past the size
// limits are not written; each entry is streamed to disk, never held whole in memory, and no target
// is replaced before every entry is whole on the disk (when that sync fails, none is). When
// nameCount > 0, the first nameCount entry names are copied (cut to nameStride - 1 bytes) into
// names, one every nameStride bytes.
int32_t Run_UnzipFile(const char* archivePath, const char* destinationPath, int32_t nameCount, int32_t nameStride,
                      char* names);
// The same within other limits than the standard ones.
int32_t Run_UnzipFileWithin(const char* archivePath, const char* destinationPath, int32_t nameCount,
                            int32_t nameStride, char* names, const ZipLimits& limits);

// Reads the file (save area first, else bundle) into a new grid: one row per non-empty line, as
// many columns as the first line has cells; every cell a string. The grid index, or -1.
int32_t Csv_LoadToGrid(const char* name);
// Stores the cells of the lines into the grid; false when the grid index names no grid.
bool Csv_FillGridRows(char** lines, int32_t count, int32_t grid);
