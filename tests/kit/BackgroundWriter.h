// Test kit: the BGND chunk. A test describes backgrounds (the plain record, or a tile set with its
// geometry and frame table), adds them to a Package and, after Build(), finds where every record
// landed. Records are written exactly as described, so a description (or the patch hook run after
// each record) can just as well produce a corrupt one.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/PackageWriter.h"

namespace kit {

struct BackgroundDef {
    std::string name;  // empty: name offset 0
    bool transparent = false, smooth = false, preload = false;
    int32_t entry = -1;   // the TPAG entry number of the image (-1: offset 0)
    int32_t version = 2;  // the tile-set fields are written for new-format data with version >= 2
    int32_t tileWidth = 0, tileHeight = 0;
    int32_t tileHSep = 0, tileVSep = 0;
    int32_t tileColumns = 0;
    int32_t framesPerTile = 0;
    int32_t tileCount = 0;
    int64_t frameLength = 0;  // microseconds
    // The frame table as written (a row of framesPerTile words per tile; its length is not checked
    // against the counts, so a short table makes a record whose table runs past the package).
    std::vector<int32_t> frames;
    bool absent = false;  // a 0 offset in the chunk's table
};

// Where one record landed: package offsets.
struct BackgroundRecordLayout {
    uint32_t record = 0;
    uint32_t entry = 0;       // the entry offset word
    uint32_t tileCount = 0;   // the tile count word (tile sets)
    uint32_t frameTable = 0;  // the first frame word (tile sets)
};

struct BackgroundChunk {
    std::vector<BackgroundDef> backgrounds;
    // New-format data follows the package header (version 8 or later with major above 1) unless set.
    std::optional<bool> newFormat;
    std::function<void(Out& out, size_t background, const BackgroundRecordLayout& record)> patch;

    // Filled by Build().
    uint32_t chunk = 0, chunkSize = 0;
    bool wroteNewFormat = false;
    std::vector<BackgroundRecordLayout> records;

    void Write(Out& out);
};

// Adds the BGND chunk to the package (after the texture chunks, so records can name page entries).
std::shared_ptr<BackgroundChunk> AddBackgrounds(Package& package, std::vector<BackgroundDef> backgrounds);

}  // namespace kit
