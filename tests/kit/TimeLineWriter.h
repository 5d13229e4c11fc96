// Test kit: the TMLN chunk. A test describes time lines (a name and moments, each a time and the
// CODE entry its action runs); records are written exactly as described, and the layout offsets let
// a test corrupt any of them afterwards.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kit/PackageWriter.h"

namespace kit {

struct TimeLineMomentDef {
    int32_t time = 0;
    int32_t codeIndex = -1;  // -1: an action-list offset of 0
};
struct TimeLineDef {
    std::string name;  // empty: a name offset of 0
    std::vector<TimeLineMomentDef> moments;
    bool absent = false;  // a 0 offset in the table
};

struct TimeLineChunk {
    std::vector<TimeLineDef> timeLines;
    uint32_t chunk = 0, chunkSize = 0;      // filled by Build()
    std::vector<uint32_t> records;          // package offset of each record (0 when absent)
    std::vector<std::vector<uint32_t>> actionLists;  // offset of each moment's action list (0 none)
    void Write(Out& out);
};

std::shared_ptr<TimeLineChunk> AddTimeLines(Package& package, std::vector<TimeLineDef> timeLines);

}  // namespace kit
