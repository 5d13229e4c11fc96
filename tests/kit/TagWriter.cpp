// Test kit: writes the TAGS chunk: version, the tag texts' offsets, then the asset entries' offsets
// and the entries {asset key, count, text offsets}.
#include "kit/TagWriter.h"

namespace kit {

void AddTags(Package& package, const TagsDef& tags) {
    package.AddChunk("TAGS", [tags](Out& out) {
        out.U32(uint32_t(tags.version));
        out.U32(uint32_t(tags.tags.size()));
        for (const std::string& t : tags.tags) out.Name(t);
        out.U32(uint32_t(tags.assets.size()));
        const uint32_t table = out.Pos();
        out.Zeros(4 * tags.assets.size());
        for (size_t i = 0; i < tags.assets.size(); ++i) {
            const TaggedAssetDef& a = tags.assets[i];
            out.Patch32(table + uint32_t(4 * i), out.Pos());
            out.U32(uint32_t(a.kind) << 24 | (uint32_t(a.index) & 0xFFFFFFu));
            out.U32(uint32_t(a.tags.size()));
            for (const std::string& t : a.tags) out.Name(t);
        }
    });
}

}  // namespace kit
