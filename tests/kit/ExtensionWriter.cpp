// Test kit: writes the EXTN chunk: the package offsets, then each package record {origin, name,
// class name, file list, option list}, its files {name, final, init, kind, function offsets} with
// their functions {name, id, kind, return kind, external name, argument kinds}, and its options.
#include "kit/ExtensionWriter.h"

namespace kit {

std::string Base64(const std::string& text) {
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < text.size(); i += 3) {
        uint32_t v = uint32_t(uint8_t(text[i])) << 16;
        if (i + 1 < text.size()) v |= uint32_t(uint8_t(text[i + 1])) << 8;
        if (i + 2 < text.size()) v |= uint8_t(text[i + 2]);
        out += kDigits[v >> 18 & 63];
        out += kDigits[v >> 12 & 63];
        out += i + 1 < text.size() ? kDigits[v >> 6 & 63] : '=';
        out += i + 2 < text.size() ? kDigits[v & 63] : '=';
    }
    return out;
}

namespace {

// A list of n offsets to be patched: returns where the first one sits.
uint32_t OffsetTable(Out& out, size_t n) {
    out.U32(uint32_t(n));
    const uint32_t table = out.Pos();
    out.Zeros(4 * n);
    return table;
}

void WriteFile(Out& out, const ExtensionFileDef& file) {
    out.Name(file.fileName);
    out.Name(file.finalName);
    out.Name(file.initName);
    out.U32(file.kind);
    const uint32_t table = OffsetTable(out, file.functions.size());
    for (size_t i = 0; i < file.functions.size(); ++i) {
        const ExtensionFunctionDef& f = file.functions[i];
        out.Patch32(table + uint32_t(4 * i), out.Pos());
        out.Name(f.name);
        out.U32(f.id);
        out.U32(f.kind);
        out.U32(f.returnKind);
        out.Name(f.externalName);
        out.U32(uint32_t(f.argKinds.size()));
        for (uint32_t k : f.argKinds) out.U32(k);
    }
}

}  // namespace

void AddExtensions(Package& package, const std::vector<ExtensionDef>& packages) {
    package.AddChunk("EXTN", [packages](Out& out) {
        const uint32_t table = OffsetTable(out, packages.size());
        for (size_t i = 0; i < packages.size(); ++i) {
            const ExtensionDef& p = packages[i];
            out.Patch32(table + uint32_t(4 * i), out.Pos());
            out.Name(p.origin);
            out.Name(p.name);
            out.Name(p.className);
            const uint32_t lists = out.Pos();
            out.U32(0);
            out.U32(0);
            out.Patch32(lists, out.Pos());
            const uint32_t files = OffsetTable(out, p.files.size());
            for (size_t f = 0; f < p.files.size(); ++f) {
                out.Patch32(files + uint32_t(4 * f), out.Pos());
                WriteFile(out, p.files[f]);
            }
            out.Patch32(lists + 4, out.Pos());
            const uint32_t options = OffsetTable(out, p.options.size());
            for (size_t o = 0; o < p.options.size(); ++o) {
                out.Patch32(options + uint32_t(4 * o), out.Pos());
                out.Name(p.options[o].name);
                out.Name(Base64(p.options[o].value));
                out.U32(p.options[o].kind);
            }
        }
    });
}

}  // namespace kit
