// Test kit: writes the FEDS chunk: the skipped word, the count, the record offsets, then the
// records {name offset, info offset}; the texts are strings of the package.
#include "kit/EffectWriter.h"

namespace kit {

void AddEffects(Package& package, const EffectsDef& effects) {
    package.AddChunk("FEDS", [effects](Out& out) {
        out.U32(effects.word);
        out.U32(uint32_t(effects.count.value_or(int32_t(effects.effects.size()))));
        const uint32_t table = out.Pos();
        out.Zeros(4 * effects.effects.size());
        for (size_t i = 0; i < effects.effects.size(); ++i) {
            const EffectDescDef& e = effects.effects[i];
            out.Patch32(table + uint32_t(4 * i), out.Pos());
            if (e.name) out.Name(*e.name); else out.U32(0);
            if (e.info) out.Name(*e.info); else out.U32(0);
        }
    });
}

std::string EffectInfo(const std::string& name, const std::string& type, const std::vector<std::string>& parameters) {
    std::string text = "{\"name\": \"" + name + "\", \"displayname\": \"" + name + "\", \"type\": \"" + type +
                       "\", \"parameters\": [";
    for (size_t i = 0; i < parameters.size(); ++i) text += (i ? ", " : "") + parameters[i];
    return text + "]}";
}

}  // namespace kit
