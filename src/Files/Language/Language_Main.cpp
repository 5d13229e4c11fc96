// The "LANG" reader: entry names and each language's texts, all pointing into the package.
#include "Files/Language/Language_Main.h"

#include "Files/Runner/Runner_PackageReader.h"
#include "Platform/MemoryManager.h"

// Walks the chunk's text offsets once to check them and again to build the tables, so a load that
// fails leaves them empty. Names and texts point into the package and only the arrays are owned
// here, so the package must outlive the tables.
LanguageTables g_Languages = {0, 0, nullptr, nullptr, -1};

void Language_Free() {
    LanguageTables& t = g_Languages;
    // Each texts array is a block of its own, reached through its record, so these go before the
    // records.
    for (int32_t i = 0; i < t.languageCount && t.languages; ++i) MM_Free(t.languages[i].texts);
    MM_Free(t.languages);
    MM_Free(t.entryNames);
    t = LanguageTables{0, 0, nullptr, nullptr, -1};
}

bool Language_Load(uint8_t* chunk, uint32_t size, const PackageSpan& pkg) {
    Language_Free();
    PackageReader r = PackageReader::Chunk(pkg, "LANG", chunk, size);
    r.U32();  // not read
    const uint32_t languages = r.U32(), entries = r.U32();
    if (!r.Ok()) return false;
    // Compared as signed: a count of 0 or above INT32_MAX succeeds with empty tables and current
    // still -1.
    if (static_cast<int32_t>(languages) < 1 || static_cast<int32_t>(entries) < 1) return true;
    // entries names, then per language 2 + entries words: all inside the chunk, every text inside
    // the package, before anything is built.
    if (!r.Count(uint64_t(entries) + uint64_t(languages) * (2 + uint64_t(entries)), 4, "language words")) return false;
    const uint32_t first = r.Position();
    // For 3 entries and 2 languages, 3 + 2 * (2 + 3) = 13 words; 64-bit arithmetic keeps large
    // counts from wrapping.
    for (uint64_t i = 0; i < uint64_t(entries) + uint64_t(languages) * (2 + uint64_t(entries)); ++i)
        r.Text(r.U32(), "a language text");
    if (!r.Ok()) return false;
    r.Seek(first);
    auto text = [&]() -> const char* {
        const uint32_t offset = r.U32();
        // Offset 0 is stored as null, so any name or text may be null.
        return offset ? r.Package().Text(offset) : nullptr;
    };
    LanguageTables& t = g_Languages;
    t.entryNames = static_cast<const char**>(MM_AllocZero(sizeof(char*) * entries));
    t.languages = static_cast<LanguageRecord*>(MM_AllocZero(sizeof(LanguageRecord) * languages));
    t.languageCount = int32_t(languages);
    t.entryCount = int32_t(entries);
    for (uint32_t e = 0; e < entries; ++e) t.entryNames[e] = text();
    for (uint32_t l = 0; l < languages; ++l) {
        LanguageRecord& rec = t.languages[l];
        rec.name = text();
        rec.secondText = text();
        rec.texts = static_cast<const char**>(MM_AllocZero(sizeof(char*) * entries));
        for (uint32_t e = 0; e < entries; ++e) rec.texts[e] = text();
    }
    t.current = 0;
    return true;
}
