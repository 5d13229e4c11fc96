// Test kit: the EXTN chunk. A test lists the packages with their files, functions and options; an
// empty text is written as offset 0 (no text). Option values are given as plain text and written
// base64-encoded, as the product stores them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "kit/PackageWriter.h"

namespace kit {

struct ExtensionFunctionDef {
    std::string name, externalName;
    uint32_t id = 0;
    uint32_t kind = 11;
    uint32_t returnKind = 2;
    std::vector<uint32_t> argKinds;
};

struct ExtensionFileDef {
    std::string fileName, initName, finalName;
    uint32_t kind = 1;
    std::vector<ExtensionFunctionDef> functions;
};

struct ExtensionOptionDef {
    std::string name, value;
    uint32_t kind = 2;  // 0 boolean, 1 number, 2 string
};

struct ExtensionDef {
    std::string origin, name, className;
    std::vector<ExtensionFileDef> files;
    std::vector<ExtensionOptionDef> options;
};

// Adds the EXTN chunk (after the built-in chunks).
void AddExtensions(Package& package, const std::vector<ExtensionDef>& packages);
std::string Base64(const std::string& text);

}  // namespace kit
