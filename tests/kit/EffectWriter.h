// Test kit: the FEDS chunk (effect descriptions: a name and an info JSON text each).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kit/PackageWriter.h"

namespace kit {

struct EffectDescDef {
    std::optional<std::string> name;  // nullopt: offset 0
    std::optional<std::string> info;  // nullopt: offset 0
};

struct EffectsDef {
    uint32_t word = 1;                // the first word, which the reader skips
    std::optional<int32_t> count;     // nullopt: the number of descriptions
    std::vector<EffectDescDef> effects;
};

// Adds the FEDS chunk (after the built-in chunks).
void AddEffects(Package& package, const EffectsDef& effects);

// An info text: {"name", "type", "parameters": [the given parameter texts]}.
std::string EffectInfo(const std::string& name, const std::string& type, const std::vector<std::string>& parameters = {});

}  // namespace kit
