// Test kit: writes the PATH chunk in the layout the reader expects.
#include "kit/PathWriter.h"

namespace kit {

// Emits the path count, a table of one offset per path, then the records; table slots start as
// zeros and are patched as each record's position becomes known.
void PathChunk::Write(Out& out) {
    chunk = out.Pos();
    out.U32(uint32_t(paths.size()));
    const uint32_t table = out.Pos();
    out.Zeros(4 * paths.size());
    // Resetting every entry keeps a repeated Write from leaving stale offsets for absent paths.
    records.assign(paths.size(), 0);
    for (size_t i = 0; i < paths.size(); ++i) {
        const PathDef& p = paths[i];
        // An absent path still occupies its table slot, so later paths keep their indices.
        if (p.absent) continue;
        records[i] = out.Pos();
        out.Patch32(table + 4 * uint32_t(i), records[i]);
        out.Name(p.name);
        out.U32(uint32_t(p.kind));
        out.U32(p.closed ? 1u : 0u);
        out.U32(uint32_t(p.precision));
        out.U32(uint32_t(p.points.size()));
        for (const PathPointDef& point : p.points) {
            out.F32(point.x);
            out.F32(point.y);
            out.F32(point.speed);
        }
    }
    chunkSize = out.Pos() - chunk;
}

std::shared_ptr<PathChunk> AddPaths(Package& package, std::vector<PathDef> paths) {
    // Shared with the callback below, so the chunk outlives whichever holder goes first.
    auto chunk = std::make_shared<PathChunk>();
    chunk->paths = std::move(paths);
    package.AddChunk("PATH", [chunk](Out& out) { chunk->Write(out); });
    return chunk;
}

}  // namespace kit
