// The bounds that keep one file, buffer, archive or HTTP call from freezing or exhausting the game.
// Each is far above what a real game asks for; reaching one fails that call cleanly.
#pragma once
#include <cstdint>

// buffer_decompress: the most bytes one zlib stream may inflate to.
constexpr int64_t IO_MAX_INFLATED_BYTES = 256ll * 1024 * 1024;

// zip_unzip: the most bytes one entry, and all entries of one archive together, may extract to.
constexpr int64_t IO_MAX_ZIP_ENTRY_BYTES = 256ll * 1024 * 1024;
constexpr int64_t IO_MAX_ZIP_TOTAL_BYTES = 1024ll * 1024 * 1024;
// zip_unzip: the most entries an archive may hold. Each entry becomes a file of its own, and the
// extraction runs on the game's thread: more is refused as an archive that cannot be opened.
constexpr int64_t IO_MAX_ZIP_ENTRIES = 10000;
// zip_unzip: the most folders the entries' names may imply, all entries together, and the most parts
// (folders and the file) one name may have. Every folder is made on the disk, one call per part of
// each entry's name: a few entries of deep names would otherwise make millions.
constexpr int64_t IO_MAX_ZIP_FOLDERS = 10000;
constexpr int32_t IO_MAX_ZIP_NAME_PARTS = 64;
// zip_unzip: the most parts all entries' names may have together: each part is looked for on the
// disk as its entry is written, so 10,000 names of 64 parts would keep the game waiting for seconds.
constexpr int64_t IO_MAX_ZIP_ALL_NAME_PARTS = 100000;

// HTTP: the longest response body taken, and the time limits of one transfer (seconds).
constexpr int64_t IO_HTTP_MAX_BODY_BYTES = 256ll * 1024 * 1024;
constexpr int32_t IO_HTTP_CONNECT_SECONDS = 30;
constexpr int32_t IO_HTTP_TOTAL_SECONDS = 600;
// A transfer slower than this many bytes per second for this many seconds is abandoned.
constexpr int32_t IO_HTTP_LOW_SPEED_BYTES = 1;
constexpr int32_t IO_HTTP_LOW_SPEED_SECONDS = 60;
constexpr int32_t IO_HTTP_MAX_REDIRECTS = 10;
// Transfers running at once; further requests wait their turn, up to this many waiting.
constexpr int32_t IO_HTTP_MAX_CONCURRENT = 16;
constexpr int32_t IO_HTTP_MAX_WAITING = 1024;
// The most bytes of response headers one transfer takes, every response of its redirects and
// interim (1xx) answers together.
constexpr int64_t IO_HTTP_MAX_HEADER_BYTES = 1024 * 1024;

// Start-up: directories deeper than this below the save area are not searched for the temporary
// files of interrupted writes.
constexpr int32_t IO_MAX_ORPHAN_SCAN_DEPTH = 32;
