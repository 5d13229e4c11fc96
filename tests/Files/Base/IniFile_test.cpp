// INI texts: the parser's rules, the writer's order and quoting, and values and names that would
// break the text form (quotes, line ends, brackets) either round-trip exactly or are refused.
#include "../IO/FileRoots.h"

#include <string>
#include <vector>

#include "Files/Base/IniFile.h"
#include "Platform/MemoryManager.h"

namespace IniFile_test {

namespace {

using IniFiles = FileRoots;

// WriteText hands back a block that the caller frees, so its contents are copied out first. A null
// result becomes "<null>", which shows up as a plain mismatch instead of building a string from a
// null pointer. On a file-backed ini with unsaved changes the call also saves the file, and
// several tests below depend on that.
std::string Text(IniFile& ini) {
    char* text = ini.WriteText();
    std::string copy = text ? text : "<null>";
    MM_Free(text);
    return copy;
}

// Tells an absent key apart from a key that holds an empty value, which comes back as "".
std::string Value(IniFile& ini, const char* section, const char* key) {
    IniKey* k = ini.FindKey(section, key);
    return k ? k->value : "<missing>";
}

TEST_F(IniFiles, ParserRules) {
    struct Case {
        const char* text;
        const char* section;
        const char* key;
        const char* value;  // "<missing>" when the key is dropped
    } cases[] = {
        {"[s]\nx = hello world ; note\n", "s", "x", "hello world"},
        {"[s]\nx=\" two spaces \"\n", "s", "x", " two spaces "},
        {"[s]\nx='it'\n", "s", "x", "it"},
        {"[s]\nx='it' trailing\n", "s", "x", "it"},
        {"[s]\nx=\ny=2\n", "s", "x", "<missing>"},
        {"[s]\nx=\ny=2\n", "s", "y", "2"},
        {"k=1\n[s]\n", "s", "k", "<missing>"},
        {"[s]\nk=1\n[s]\nk=2\n", "s", "k", "2"},
        {"\xEF\xBB\xBF[s]\r\nk\t=\tv\t\r\n", "s", "k", "v"},
        {"[s]\n# comment\n; other\nk=v#c\n", "s", "k", "v"},
        {"[s]\nk=\"unterminated\n", "s", "k", "unterminated"},
        {"[s]\nk=\"a\"b\"\n", "s", "k", "a"},
        {"[open\nk=1", "open", "k", "<missing>"},
        {"[s]\nlast", "s", "last", "<missing>"},
    };
    // Parsed from memory, with no file behind it. When a section appears twice, the lookup finds
    // the later one, so k reads 2 and not 1. A quoted value ends at the next quote of the same
    // kind, so "a"b" gives a, while an unterminated quote keeps the rest of the line.
    for (const Case& c : cases) {
        IniFile ini(c.text);
        EXPECT_EQ(Value(ini, c.section, c.key), c.value) << c.text;
    }
    // The number stops at the first character that is not a digit, so 42x still reads as 42. The
    // default 7 comes back only when the key is absent.
    IniFile ini("[s]\nn=42x\n");
    EXPECT_EQ(ini.ReadInt("s", "n", 7), 42);
    EXPECT_EQ(ini.ReadInt("s", "none", 7), 7);
}

TEST_F(IniFiles, RewriteReversesOrderAndQuotesEveryValue) {
    Put(save + "conf.ini", "[a]\nx=1\ny=2\n[b]\nz=3\n");
    IniFile ini("conf.ini", true);
    // Replacing z keeps its place and marks the ini as changed, so the WriteText call inside Text
    // also rewrites conf.ini.
    EXPECT_EQ(ini.WriteString("b", "z", "4"), 1);
    EXPECT_EQ(Text(ini), "[b]\r\nz=\"4\"\r\n[a]\r\ny=\"2\"\r\nx=\"1\"\r\n");
    EXPECT_EQ(Get(save + "conf.ini"), "[b]\r\nz=\"4\"\r\n[a]\r\ny=\"2\"\r\nx=\"1\"\r\n");
    // Nothing changed since: no write.
    std::filesystem::remove(save + "conf.ini");
    // With the file removed, a needless save would show up by creating it again.
    MM_Free(ini.WriteText());
    EXPECT_FALSE(Exists(save + "conf.ini"));
}

TEST_F(IniFiles, FlushCommandWritesAtOnce) {
    IniFile ini("flush.ini", true);
    ini.WriteString("s", "k", "v");
    EXPECT_FALSE(Exists(save + "flush.ini"));
    // This exact section, key and value act as a command: pending changes go to disk at once and
    // nothing is stored, so no SYSTEM_COMMAND section appears afterwards.
    EXPECT_EQ(ini.WriteString("SYSTEM_COMMAND", "INI_FILE_FLUSH", "NOW"), 1);
    EXPECT_EQ(Get(save + "flush.ini"), "[s]\r\nk=\"v\"\r\n");
    EXPECT_EQ(ini.FindSection("SYSTEM_COMMAND"), nullptr);
}

TEST_F(IniFiles, HostileValuesRoundTripExactly) {
    const std::vector<std::string> values = {
        "plain",
        "",
        "  spaced  ",
        "say \"hi\"",
        "\"leading quote",
        "it's",
        "'quoted'",
        "both ' and \" here",
        "x=1",
        "[evil]",
        "; not a comment",
        "# not a comment",
        "tab\tinside",
        "C:\\path\\",
    };
    IniFile ini("hostile.ini", true);
    for (size_t i = 0; i < values.size(); ++i) {
        std::string key = "k" + std::to_string(i);
        EXPECT_EQ(ini.WriteString("s", key.c_str(), values[i].c_str()), 1) << values[i];
    }
    // Has to run before fromFile is constructed, because this call is what puts hostile.ini on
    // disk.
    std::string text = Text(ini);
    IniFile again(text.c_str());
    IniFile fromFile("hostile.ini", true);
    for (size_t i = 0; i < values.size(); ++i) {
        std::string key = "k" + std::to_string(i);
        EXPECT_EQ(Value(again, "s", key.c_str()), values[i]) << text;
        EXPECT_EQ(Value(fromFile, "s", key.c_str()), values[i]);
    }
    // No value made a key or section of its own.
    int keys = 0;
    // A value that spilled onto a line of its own would raise this count above the 14 keys
    // written.
    for (IniKey* k = again.FindSection("s")->keys; k; k = k->next) ++keys;
    EXPECT_EQ(keys, int(values.size()));
    EXPECT_EQ(again.FindSection("evil"), nullptr);
    EXPECT_EQ(again.Sections()->next, nullptr);
}

TEST_F(IniFiles, WhatTheTextCannotCarryIsRefused) {
    IniFile ini("refused.ini", true);
    // Gives keep a value that the refused writes below must leave alone.
    ini.WriteString("s", "keep", "old");
    struct Case {
        const char* section;
        const char* key;
        const char* value;
    } cases[] = {
        {"s", "keep", "line\nbreak"},
        {"s", "keep", "cr\rhere"},
        {"s", "keep", "both ' and \" ; comment"},
        {"s", "keep", " both ' \""},
        {"s", "keep", "'both \""},
        {"a]b", "k", "v"},
        {"a\nb", "k", "v"},
        {"s", "k=v", "v"},
        {"s", "[x", "v"},
        {"s", "k\n[t]", "v"},
        {"s", "#k", "v"},
        {"s", "k ", "v"},
    };
    // A value holding both kinds of quote fits inside neither, so it has to be written bare. Bare
    // text is trimmed, cut at a comment sign and unquoted if it starts with a quote, so the three
    // such values here cannot survive, though "both ' and \" here" above can.
    for (const Case& c : cases) {
        EXPECT_NE(IniFile_CheckStorable(c.section, c.key, c.value), nullptr) << c.key << " " << c.value;
        EXPECT_EQ(ini.WriteString(c.section, c.key, c.value), 0) << c.key << " " << c.value;
    }
    EXPECT_EQ(Value(ini, "s", "keep"), "old");
    EXPECT_EQ(Text(ini), "[s]\r\nkeep=\"old\"\r\n");
    EXPECT_EQ(ini.WriteString(nullptr, "k", "v"), 0);
    EXPECT_EQ(ini.WriteString("s", nullptr, "v"), 0);
    // A null value is stored as an empty string, unlike a null section or key, which is refused.
    EXPECT_EQ(ini.WriteString("s", "nullvalue", nullptr), 1);
    EXPECT_EQ(Value(ini, "s", "nullvalue"), "");
}

TEST_F(IniFiles, DeletesTouchTheFirstMatchOnly) {
    IniFile ini("[s]\na=1\n[t]\nb=2\n[s]\nc=3\n");
    EXPECT_EQ(ini.DeleteKey("s", "a"), 0);  // the later [s] is searched, and it has no a
    EXPECT_EQ(ini.DeleteKey("s", "c"), 1);
    // Removes the later [s], which uncovers the earlier one, so a can be found again on the next
    // line.
    EXPECT_EQ(ini.DeleteSection("s"), 1);
    EXPECT_EQ(Value(ini, "s", "a"), "1");
    EXPECT_EQ(ini.DeleteSection("nope"), 0);
    EXPECT_TRUE(ini.Dirty());
}

}  // namespace

}  // namespace IniFile_test
