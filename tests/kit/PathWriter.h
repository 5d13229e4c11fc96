// Test kit: the PATH chunk. A test describes paths (name, kind, closed flag, precision, points);
// records are written exactly as described, and the layout offsets let a test corrupt any of them
// afterwards.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kit/PackageWriter.h"

namespace kit {

struct PathPointDef {
    float x = 0, y = 0, speed = 100;
};
struct PathDef {
    std::string name;  // empty: a name offset of 0
    int32_t kind = 0;  // 1 smooth
    bool closed = false;
    int32_t precision = 4;
    std::vector<PathPointDef> points;
    bool absent = false;  // a 0 offset in the table
};

struct PathChunk {
    std::vector<PathDef> paths;
    uint32_t chunk = 0, chunkSize = 0;  // filled by Build()
    std::vector<uint32_t> records;      // package offset of each record (0 when absent)
    void Write(Out& out);
};

std::shared_ptr<PathChunk> AddPaths(Package& package, std::vector<PathDef> paths);

}  // namespace kit
