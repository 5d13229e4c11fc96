// Test kit: background and tile-set records of the BGND chunk.
#include "kit/BackgroundWriter.h"

#include "kit/WrittenChunks.h"

namespace kit {

void BackgroundChunk::Write(Out& out) {
    const WrittenChunks w = ReadWrittenChunks(out);
    // A set newFormat overrides what the package header implies, so a test can write records that
    // disagree with it.
    const bool nf = newFormat.value_or(w.newFormat);
    wroteNewFormat = nf;
    chunk = out.Pos();
    // Zeroed afresh on each write, so absent backgrounds keep all-zero offsets here as they do in
    // the table.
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
        out.U32(w.EntryOffset(d.entry, "BGND: a background"));
        out.U32(uint32_t(d.version));
        // When either condition fails, the record ends at its version word, and tileCount and
        // frameTable stay 0 in the layout.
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
        // Runs before the next record is placed, so bytes the hook appends push later records
        // along and count towards chunkSize.
        if (patch) patch(out, i, r);
    }
    chunkSize = out.Pos() - chunk;
}

std::shared_ptr<BackgroundChunk> AddBackgrounds(Package& package, std::vector<BackgroundDef> backgrounds) {
    // The chunk callback and the caller share this object: a patch or newFormat set on the result
    // before Build() takes effect, and the offsets appear in it afterwards.
    auto chunk = std::make_shared<BackgroundChunk>();
    chunk->backgrounds = std::move(backgrounds);
    for (const BackgroundDef& d : chunk->backgrounds)
        if (!d.name.empty()) package.AddString(d.name);
    package.AddChunk("BGND", [chunk](Out& out) { chunk->Write(out); });
    return chunk;
}

}  // namespace kit
