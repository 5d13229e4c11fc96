// The "LANG" reader: entry names and each language's texts, all pointing into the package.
#include "Files/Language/Language_Main.h"

#include "Platform/MemoryManager.h"

LanguageTables g_Languages = {0, 0, nullptr, nullptr, -1};

void Language_Free() {
    LanguageTables& t = g_Languages;
    for (int32_t i = 0; i < t.languageCount && t.languages; ++i) MM_Free(t.languages[i].texts);
    MM_Free(t.languages);
    MM_Free(t.entryNames);
    t = LanguageTables{0, 0, nullptr, nullptr, -1};
}

bool Language_Load(uint8_t* chunk, uint32_t size, const PackageSpan& pkg) {
    Language_Free();
    if (size < 12) return Code_LoadFailed("LANG: the chunk holds %u bytes, too few for its counts", size);
    const uint32_t at = pkg.OffsetOf(chunk);
    const uint32_t languages = pkg.U32(at + 4), entries = pkg.U32(at + 8);
    if (static_cast<int32_t>(languages) < 1 || static_cast<int32_t>(entries) < 1) return true;
    // entries names, then per language 2 + entries words: all inside the chunk.
    const uint64_t words = uint64_t(entries) + uint64_t(languages) * (2 + uint64_t(entries));
    if (words * 4 > size - 12) return Code_LoadFailed("LANG: %u languages of %u entries run past the chunk", languages, entries);
    auto text = [&](uint32_t wordAt, const char** out) {
        uint32_t off = pkg.U32(wordAt);
        *out = off ? pkg.Text(off) : nullptr;
        return off == 0 || *out != nullptr;
    };
    LanguageTables& t = g_Languages;
    t.entryNames = static_cast<const char**>(MM_AllocZero(sizeof(char*) * entries));
    t.languages = static_cast<LanguageRecord*>(MM_AllocZero(sizeof(LanguageRecord) * languages));
    t.languageCount = int32_t(languages);
    t.entryCount = int32_t(entries);
    bool ok = true;
    for (uint32_t e = 0; e < entries; ++e) ok = text(at + 12 + 4 * e, &t.entryNames[e]) && ok;
    uint32_t rec = at + 12 + 4 * entries;
    for (uint32_t l = 0; l < languages; ++l) {
        LanguageRecord& r = t.languages[l];
        ok = text(rec, &r.name) && text(rec + 4, &r.secondText) && ok;
        r.texts = static_cast<const char**>(MM_AllocZero(sizeof(char*) * entries));
        for (uint32_t e = 0; e < entries; ++e) ok = text(rec + 8 + 4 * e, &r.texts[e]) && ok;
        rec += 8 + 4 * entries;
    }
    if (!ok) {
        Language_Free();
        return Code_LoadFailed("LANG: a language text lies outside the package");
    }
    t.current = 0;
    return true;
}
