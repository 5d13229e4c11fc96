// INI texts: the parser, look-ups and changes on the section and key lists, and the writer, which
// picks for every value a quoting that the parser reads back unchanged.
#include "Files/Base/IniFile.h"

#include <cstdlib>
#include <cstring>

#include "Files/IO/LoadSave.h"
#include "Platform/MemoryManager.h"
#include "Platform/RValue.h"

namespace {

// Line ends count as blanks here, so code that must stay on one line also tests IsLineEnd.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// Copies n bytes and adds the terminator, as ranges of the parsed text have none. The caller owns
// the copy; null means no memory.
char* CopyRange(const char* text, int32_t n) {
    char* copy = static_cast<char*>(MM_Alloc(size_t(n) + 1));
    if (!copy) return nullptr;
    memcpy(copy, text, size_t(n));
    copy[n] = 0;
    return copy;
}

// Frees the whole chain from key onwards, so a single key must be unlinked and its next cleared
// first.
void FreeKeys(IniKey* key) {
    while (key) {
        IniKey* next = key->next;
        MM_Free(key->name);
        MM_Free(key->value);
        MM_Free(key);
        key = next;
    }
}

void FreeSection(IniSection* section) {
    FreeKeys(section->keys);
    MM_Free(section->name);
    MM_Free(section);
}

// How a value is written: between double quotes, between single quotes, or bare.
enum class ValueForm { Double, Single, Bare, None };

// Picks the quoting ReadKey will undo: double quotes unless the value holds one, then single
// quotes, and bare only when it holds both kinds. The text it's 5" long goes bare; an empty value
// gets double quotes.
ValueForm FormOf(const char* value) {
    if (strpbrk(value, "\r\n")) return ValueForm::None;
    if (!strchr(value, '"')) return ValueForm::Double;  // the form every value had before
    if (!strchr(value, '\'')) return ValueForm::Single;
    // Both quote characters: only a bare value reads back, and only when the parser's cuts (leading
    // blanks and comments, trailing blanks, '#' and ';' ending it) leave it whole.
    size_t n = strlen(value);
    if (n == 0 || strchr(" \t\"'#;", value[0]) || strpbrk(value, "#;") || value[n - 1] == ' ' || value[n - 1] == '\t')
        return ValueForm::None;
    return ValueForm::Bare;
}

}  // namespace

// Returns null when the parts can be stored, else the reason they cannot. A null part is not
// checked. The rules mirror the parser: ']' would end a section name early, '=' would end a key
// name, and ReadKey trims trailing blanks, '#' and ';'.
const char* IniFile_CheckStorable(const char* section, const char* key, const char* value) {
    if (section && strpbrk(section, "]\r\n")) return "a section name may not hold ']' or a line end";
    if (key) {
        size_t n = strlen(key);
        if (strpbrk(key, "=\r\n")) return "a key name may not hold '=' or a line end";
        // The length test guards key[n - 1], and also strchr, which would match the terminator of
        // an empty key.
        if (n > 0 && (strchr("[ \t#;", key[0]) || strchr(" \t#;", key[n - 1])))
            return "a key name may not start with '[', a blank, '#' or ';', nor end with a blank, '#' or ';'";
    }
    if (value && FormOf(value) == ValueForm::None) {
        if (strpbrk(value, "\r\n")) return "a value may not hold a line end";
        return "a value holding both quote characters may not start or end with a blank or a quote, nor hold '#' or ';'";
    }
    return nullptr;
}

IniFile::IniFile(const char* fileName, bool readNow) {
    // A refused allocation raises part way through: what was made goes, as the destructor frees it
    // (it does not run for a constructor left by an error).
    try {
        m_fileName = fileName ? String_Duplicate(fileName) : nullptr;
        if (readNow) ReadFile();
        Parse();
    } catch (...) {
        Release();
        throw;
    }
}

IniFile::IniFile(const char* text) {
    if (!text) text = "";
    try {
        m_textLength = int32_t(strlen(text));
        m_text = CopyRange(text, m_textLength);
        Parse();
    } catch (...) {
        Release();
        throw;
    }
}

IniFile::~IniFile() { Release(); }

// Each pointer is cleared or moved on as its block goes, so a second call finds nothing left to
// free.
void IniFile::Release() {
    while (m_sections) {
        IniSection* next = m_sections->next;
        FreeSection(m_sections);
        m_sections = next;
    }
    MM_Free(m_fileName);
    m_fileName = nullptr;
    MM_Free(m_text);
    m_text = nullptr;
}

void IniFile::ReadFile() {
    // Text already held is kept, so the constructor and Parse can both call this without loading
    // twice.
    if (m_text || !m_fileName) return;
    uint32_t length = 0;
    uint8_t* block = nullptr;
    // A save file hides a bundle file of the same name. The bundle is tried only when no save file
    // exists, not when reading one fails.
    if (LoadSave_SaveFileExists(m_fileName)) block = LoadSave_ReadSaveFile(m_fileName, &length);
    else if (LoadSave_BundleFileExists(m_fileName)) block = LoadSave_ReadBundleFile(m_fileName, &length);
    // Positions are int32_t, so a longer block is dropped and the object stays without text.
    if (!block || length > uint32_t(INT32_MAX)) {
        MM_Free(block);
        return;
    }
    m_text = reinterpret_cast<char*>(block);
    m_textLength = int32_t(length);
}

// A comment is skipped up to its line end, which the next round takes as a blank. Thus '\n' is
// counted in one place, and ReadKey can compare line numbers.
void IniFile::SkipBlanksAndComments() {
    while (m_position < m_textLength) {
        char c = m_text[m_position];
        if (IsBlank(c)) {
            if (c == '\n') ++m_lineNumber;
            ++m_position;
        } else if (c == '#' || c == ';') {
            while (m_position < m_textLength && !IsLineEnd(m_text[m_position])) ++m_position;
        } else {
            break;
        }
    }
}

// Skips anything ahead of the next '[', so keys before the first section are dropped. Gives false,
// which ends parsing, when no '[' or no closing ']' follows.
bool IniFile::ReadSectionHeader() {
    SkipBlanksAndComments();
    while (m_position < m_textLength && m_text[m_position] != '[') ++m_position;
    if (m_position >= m_textLength) return false;
    int32_t start = ++m_position;
    while (m_position < m_textLength && m_text[m_position] != ']') ++m_position;
    if (m_position >= m_textLength) return false;
    auto* section = static_cast<IniSection*>(MM_AllocZero(sizeof(IniSection)));
    if (!section) return false;
    section->name = CopyRange(m_text + start, m_position - start);
    ++m_position;
    // The new section goes to the head of the list, where ReadKey expects the current one. It also
    // means that of two sections with the same name, look-ups find the later one.
    section->next = m_sections;
    m_sections = section;
    return true;
}

// One key of the current section; false when parsing ends.
bool IniFile::ReadKey() {
    SkipBlanksAndComments();
    if (m_position >= m_textLength) return false;
    // A '[' where a key would start opens the next section, and its result decides whether parsing
    // goes on.
    if (m_text[m_position] == '[') return ReadSectionHeader();

    int32_t nameStart = m_position;
    while (m_position < m_textLength && m_text[m_position] != '=') ++m_position;
    if (m_position >= m_textLength) return false;
    int32_t nameEnd = m_position;
    // Trims the blanks before '=', so "k = 5" gives the name "k".
    while (nameEnd > nameStart && (IsBlank(m_text[nameEnd - 1]) || m_text[nameEnd - 1] == '#' || m_text[nameEnd - 1] == ';'))
        --nameEnd;
    ++m_position;  // the '='

    int32_t lines = m_lineNumber;
    int32_t before = m_position;
    SkipBlanksAndComments();
    bool passedLineEnd = lines != m_lineNumber;
    // The line number moves only on '\n', so this scan also catches a lone '\r'. In "a=" followed
    // by a line "b=2", the skip stops at b: a is dropped and b is read as the next key.
    for (int32_t i = before; i < m_position && !passedLineEnd; ++i) passedLineEnd = IsLineEnd(m_text[i]);
    if (passedLineEnd) return true;  // the value would be on a later line: the key is dropped

    int32_t valueStart = m_position;
    int32_t valueEnd;
    // At the end of the text there is no character to look at; 0 leads to the bare branch, and a
    // final "a=" becomes a key with an empty value.
    char quote = m_position < m_textLength ? m_text[m_position] : 0;
    if (quote == '"' || quote == '\'') {
        // A quoted value keeps its blanks, '#' and ';' and ends at the same quote character or at
        // the line end. The rest of the line is ignored: k='a;b' rest gives a;b.
        valueStart = ++m_position;
        while (m_position < m_textLength && m_text[m_position] != quote && !IsLineEnd(m_text[m_position])) ++m_position;
        valueEnd = m_position;
        while (m_position < m_textLength && !IsLineEnd(m_text[m_position])) ++m_position;
    } else {
        // A bare value ends at a comment or line end and then loses its trailing blanks: "5 ;
        // five" gives "5".
        while (m_position < m_textLength && !IsLineEnd(m_text[m_position]) && m_text[m_position] != '#' &&
               m_text[m_position] != ';')
            ++m_position;
        valueEnd = m_position;
        while (valueEnd > valueStart && (m_text[valueEnd - 1] == ' ' || m_text[valueEnd - 1] == '\t')) --valueEnd;
    }

    auto* key = static_cast<IniKey*>(MM_AllocZero(sizeof(IniKey)));
    if (!key) return false;
    key->name = CopyRange(m_text + nameStart, nameEnd - nameStart);
    key->value = CopyRange(m_text + valueStart, valueEnd - valueStart);
    // Keys are put in front as well, so the later of two equal names in a section is the one
    // found.
    key->next = m_sections->keys;
    m_sections->keys = key;
    return true;
}

void IniFile::Parse() {
    if (!m_text) ReadFile();
    if (m_text) {
        m_position = 0;
        // Steps over a UTF-8 byte order mark.
        if (m_textLength >= 3 && uint8_t(m_text[0]) == 0xEF && uint8_t(m_text[1]) == 0xBB && uint8_t(m_text[2]) == 0xBF)
            m_position = 3;
        // ReadKey adds to m_sections without a null test, so it runs only once a first section
        // exists.
        if (ReadSectionHeader())
            while (ReadKey()) {
            }
    }
    // The lists hold their own copies, so the text is no longer needed.
    MM_Free(m_text);
    m_text = nullptr;
    m_textLength = 0;
}

// Names match exactly, case included, and the first match in the list wins.
IniSection* IniFile::FindSection(const char* section) {
    if (!section) return nullptr;
    for (IniSection* s = m_sections; s; s = s->next)
        if (strcmp(s->name, section) == 0) return s;
    return nullptr;
}

IniKey* IniFile::FindKey(const char* section, const char* key) {
    IniSection* s = FindSection(section);
    if (!s || !key) return nullptr;
    for (IniKey* k = s->keys; k; k = k->next)
        if (strcmp(k->name, key) == 0) return k;
    return nullptr;
}

// The default stands in only for a missing key. A value without a leading number gives 0, and
// "12abc" gives 12, as atoi reads it.
int32_t IniFile::ReadInt(const char* section, const char* key, int32_t defaultValue) {
    IniKey* k = FindKey(section, key);
    return k ? atoi(k->value) : defaultValue;
}

// Returns 1 when the value was stored or the command section was named, 0 when it was refused or
// memory ran out. A missing section or key is created.
int32_t IniFile::WriteString(const char* section, const char* key, const char* value) {
    if (!section || !key) return 0;
    if (strcmp(section, "SYSTEM_COMMAND") == 0) {
        // This section name is a command and is never stored. The dirty mark comes first because
        // WriteText writes the file only when it is set, so a flush writes even without changes.
        // The returned text is not needed and is freed.
        m_dirty = 1;
        if (strcmp(key, "INI_FILE_FLUSH") == 0 && value && strcmp(value, "NOW") == 0) MM_Free(WriteText());
        return 1;
    }
    if (!value) value = "";
    if (IniFile_CheckStorable(section, key, value)) return 0;
    // Copied before anything is changed: a failure leaves the old value in place, and value may
    // even point at the text that is freed below.
    char* copy = String_Duplicate(value);
    if (!copy) return 0;
    m_dirty = 1;
    IniSection* s = FindSection(section);
    if (!s) {
        s = static_cast<IniSection*>(MM_AllocZero(sizeof(IniSection)));
        if (!s) {
            MM_Free(copy);
            return 0;
        }
        s->name = String_Duplicate(section);
        s->next = m_sections;
        m_sections = s;
    }
    for (IniKey* k = s->keys; k; k = k->next) {
        if (strcmp(k->name, key) == 0) {
            MM_Free(k->value);
            k->value = copy;
            return 1;
        }
    }
    auto* k = static_cast<IniKey*>(MM_AllocZero(sizeof(IniKey)));
    if (!k) {
        MM_Free(copy);
        return 0;
    }
    k->name = String_Duplicate(key);
    k->value = copy;
    k->next = s->keys;
    s->keys = k;
    return 1;
}

int32_t IniFile::DeleteKey(const char* section, const char* key) {
    IniSection* s = FindSection(section);
    if (!s || !key) return 0;
    // link points at the pointer that leads to the current key, so unlinking the first key needs
    // no special case.
    for (IniKey** link = &s->keys; *link; link = &(*link)->next) {
        if (strcmp((*link)->name, key) == 0) {
            IniKey* gone = *link;
            *link = gone->next;
            // Cut off from the chain, or FreeKeys would free the keys after it too.
            gone->next = nullptr;
            FreeKeys(gone);
            m_dirty = 1;
            return 1;
        }
    }
    return 0;
}

// Removes the first section of that name with all its keys; returns 1 when one was found, else 0.
int32_t IniFile::DeleteSection(const char* section) {
    if (!section) return 0;
    for (IniSection** link = &m_sections; *link; link = &(*link)->next) {
        if (strcmp((*link)->name, section) == 0) {
            IniSection* gone = *link;
            *link = gone->next;
            FreeSection(gone);
            m_dirty = 1;
            return 1;
        }
    }
    return 0;
}

// Returns the whole text, which the caller frees with MM_Free, or null when memory ran out. The
// file is written only if something changed and there is a file name.
char* IniFile::WriteText(int32_t* outLength) {
    size_t length = 0;
    for (IniSection* s = m_sections; s; s = s->next) {
        // Four bytes for the brackets and line end; a key adds five for '=', two quotes and line
        // end. Section a with k="1" takes 5 + 7 = 12 bytes. Bare values use two fewer, so this is
        // an upper bound and the true length is p - text.
        length += strlen(s->name) + 4;
        for (IniKey* k = s->keys; k; k = k->next) length += strlen(k->name) + strlen(k->value) + 5;
    }
    char* text = static_cast<char*>(MM_Alloc(length + 1));
    if (!text) return nullptr;
    char* p = text;
    auto put = [&p](const char* s, size_t n) {
        memcpy(p, s, n);
        p += n;
    };
    for (IniSection* s = m_sections; s; s = s->next) {
        put("[", 1);
        put(s->name, strlen(s->name));
        put("]\r\n", 3);
        for (IniKey* k = s->keys; k; k = k->next) {
            put(k->name, strlen(k->name));
            put("=", 1);
            // The form is chosen afresh from the value, so the quoting a file had before is not
            // kept.
            ValueForm form = FormOf(k->value);
            // Values parsed from a file always have a form; Bare and None write without quotes.
            const char* quote = form == ValueForm::Double ? "\"" : form == ValueForm::Single ? "'" : "";
            size_t q = strlen(quote);
            put(quote, q);
            put(k->value, strlen(k->value));
            put(quote, q);
            put("\r\n", 2);
        }
    }
    *p = 0;
    // The write creates the missing directories of the name.
    if (m_dirty && m_fileName) LoadSave_WriteFile(m_fileName, text, uint32_t(p - text));
    m_dirty = 0;
    if (outLength) *outLength = int32_t(p - text);
    return text;
}
