// The language tables of the "LANG" chunk: entry names and one text per entry for every language.
#pragma once
#include <cstdint>

#include "Files/Code/Code_Main.h"

struct LanguageRecord {
    const char* name;
    const char* secondText;
    const char** texts;  // entryCount texts
};

struct LanguageTables {
    int32_t languageCount;
    int32_t entryCount;
    const char** entryNames;
    LanguageRecord* languages;
    int32_t current;  // -1 when the chunk held nothing
};
extern LanguageTables g_Languages;

// Reads "LANG"; false (with a load error) when the chunk or a text lies outside the package.
bool Language_Load(uint8_t* chunk, uint32_t size, const PackageSpan& package);
void Language_Free();
