// Test kit: writes the TMLN chunk in the layout the reader expects.
#include "kit/TimeLineWriter.h"

namespace kit {

// Offsets are patched at two levels: the table points to the records, and each record's moments
// point to their action lists, which follow the moment array.
void TimeLineChunk::Write(Out& out) {
    chunk = out.Pos();
    out.U32(uint32_t(timeLines.size()));
    const uint32_t table = out.Pos();
    out.Zeros(4 * timeLines.size());
    records.assign(timeLines.size(), 0);
    actionLists.assign(timeLines.size(), {});
    for (size_t i = 0; i < timeLines.size(); ++i) {
        const TimeLineDef& t = timeLines[i];
        if (t.absent) continue;
        records[i] = out.Pos();
        out.Patch32(table + 4 * uint32_t(i), records[i]);
        out.Name(t.name);
        out.U32(uint32_t(t.moments.size()));
        const uint32_t moments = out.Pos();
        // Eight bytes per moment: time, then action-list offset. A negative codeIndex leaves the
        // offset 0.
        out.Zeros(8 * t.moments.size());
        actionLists[i].assign(t.moments.size(), 0);
        for (size_t m = 0; m < t.moments.size(); ++m) {
            const uint32_t at = moments + 8 * uint32_t(m);
            out.Patch32(at, uint32_t(t.moments[m].time));
            if (t.moments[m].codeIndex < 0) continue;
            // An object event's action list: one action whose record holds the code index at byte 32.
            actionLists[i][m] = out.Pos();
            out.Patch32(at + 4, out.Pos());
            out.U32(1);
            // Points to the word just after itself, where the action starts. For a list at 1000
            // this word is at 1004 and holds 1008, the code index is at 1040, and the 64-byte
            // action ends at 1072.
            out.U32(out.Pos() + 4);
            out.Zeros(32);
            out.U32(uint32_t(t.moments[m].codeIndex));
            out.Zeros(28);
        }
    }
    chunkSize = out.Pos() - chunk;
}

// The writer shares the chunk with the caller, who can read the offsets after the build.
std::shared_ptr<TimeLineChunk> AddTimeLines(Package& package, std::vector<TimeLineDef> timeLines) {
    auto chunk = std::make_shared<TimeLineChunk>();
    chunk->timeLines = std::move(timeLines);
    package.AddChunk("TMLN", [chunk](Out& out) { chunk->Write(out); });
    return chunk;
}

}  // namespace kit
