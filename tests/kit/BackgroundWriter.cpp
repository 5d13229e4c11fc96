// Test kit: background and tile-set records of the BGND chunk.
#include "kit/BackgroundWriter.h"

#include <cstring>
#include <stdexcept>

namespace kit {

namespace {

struct Written {
    bool newFormat = false;
    std::vector<uint32_t> pageEntry;
};

Written ReadWritten(const Out& out) {
    Written w;
    uint32_t at = 8;
    while (at + 8 <= out.Pos()) {
        const uint32_t size = out.Read32(at + 4);
        const uint32_t data = at + 8;
        if (std::memcmp(&out.bytes[at], "GEN8", 4) == 0 && size >= 48) {
            const uint8_t version = out.bytes[data + 1];
            w.newFormat = version >= 8 && int32_t(out.Read32(data + 44)) > 1;
        } else if (std::memcmp(&out.bytes[at], "TPAG", 4) == 0 && size >= 4) {
            const uint32_t count = out.Read32(data);
            for (uint32_t i = 0; i < count; ++i) w.pageEntry.push_back(out.Read32(data + 4 + 4 * i));
        }
        at = data + size;
    }
    return w;
}

uint32_t EntryOffset(const Written& w, int32_t entry) {
    if (entry < 0) return 0;
    if (size_t(entry) >= w.pageEntry.size())
        throw std::runtime_error("BGND: a background names page entry " + std::to_string(entry) +
                                 ", which the package does not have");
    return w.pageEntry[size_t(entry)];
}

}  // namespace

void BackgroundChunk::Write(Out& out) {
    const Written w = ReadWritten(out);
    const bool nf = newFormat.value_or(w.newFormat);
    wroteNewFormat = nf;
    chunk = out.Pos();
    records.assign(backgrounds.size(), {});
    out.U32(uint32_t(backgrounds.size()));
    const uint32_t table = out.Pos();
    out.Zeros(4 * backgrounds.size());
    for (size_t i = 0; i < backgrounds.size(); ++i) {
        const BackgroundDef& d = backgrounds[i];
        if (d.absent) continue;
        BackgroundRecordLayout& r = records[i];
        out.Align(4);
        r.record = out.Pos();
        out.Patch32(table + uint32_t(4 * i), r.record);
        out.Name(d.name);
        out.U32(d.transparent);
        out.U32(d.smooth);
        out.U32(d.preload);
        r.entry = out.Pos();
        out.U32(EntryOffset(w, d.entry));
        out.U32(uint32_t(d.version));
        if (nf && d.version >= 2) {
            for (int32_t v : {d.tileWidth, d.tileHeight, d.tileHSep, d.tileVSep, d.tileColumns, d.framesPerTile})
                out.U32(uint32_t(v));
            r.tileCount = out.Pos();
            out.U32(uint32_t(d.tileCount));
            out.U32(0);
            out.U64(uint64_t(d.frameLength));
            r.frameTable = out.Pos();
            for (int32_t f : d.frames) out.U32(uint32_t(f));
        }
        if (patch) patch(out, i, r);
    }
    chunkSize = out.Pos() - chunk;
}

std::shared_ptr<BackgroundChunk> AddBackgrounds(Package& package, std::vector<BackgroundDef> backgrounds) {
    auto chunk = std::make_shared<BackgroundChunk>();
    chunk->backgrounds = std::move(backgrounds);
    for (const BackgroundDef& d : chunk->backgrounds)
        if (!d.name.empty()) package.AddString(d.name);
    package.AddChunk("BGND", [chunk](Out& out) { chunk->Write(out); });
    return chunk;
}

}  // namespace kit
