// A kit-built package with extension packages, and its EXTN chunk's data inside it.
#pragma once
#include <cstdint>
#include <vector>

#include "Files/Extension/Extension_Class.h"
#include "kit/ExtensionWriter.h"
#include "kit/PackageWriter.h"
#include "kit/WrittenChunks.h"

namespace exttest {

struct Built {
    std::vector<uint8_t> bytes;
    uint32_t data = 0, size = 0;
    bool Load() { return Extension_Load(bytes.data() + data, size, bytes.data(), uint32_t(bytes.size())); }
};

inline Built Build(const std::vector<kit::ExtensionDef>& packages) {
    kit::Package p;
    p.AddCode("main", "exit.i");
    kit::AddExtensions(p, packages);
    Built b;
    b.bytes = p.Build();
    const kit::ChunkSpan chunk = kit::FindChunk(b.bytes, "EXTN");
    b.data = chunk.data;
    b.size = chunk.size;
    return b;
}

}  // namespace exttest
