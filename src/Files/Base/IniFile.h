// A parsed INI text: sections in square brackets holding key=value pairs, with look-ups, changes
// and the whole text written back to the save area. Also read at start-up for options.ini.
#pragma once
#include <cstdint>

struct IniKey {
    IniKey* next;
    char* name;
    char* value;
};

struct IniSection {
    IniSection* next;
    IniKey* keys;  // newest first
    char* name;
};

class IniFile {
public:
    // Reads the file (the save area when it is there, else the bundle) and parses it; a missing
    // file gives an INI with no sections. readNow only decides when the file is read.
    IniFile(const char* fileName, bool readNow);
    // Parses a copy of the text (null counts as empty); no file name.
    explicit IniFile(const char* text);
    ~IniFile();
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    // The key of the first section with that name (exact comparison), or null.
    IniKey* FindKey(const char* section, const char* key);
    IniSection* FindSection(const char* section);
    int32_t ReadInt(const char* section, const char* key, int32_t defaultValue);
    // 1 stored (a null value stores the empty text); 0 for a null name, and for a name or value
    // that the text form cannot carry back unchanged (see IniFile_CanStore), which changes nothing.
    int32_t WriteString(const char* section, const char* key, const char* value);
    int32_t DeleteKey(const char* section, const char* key);
    int32_t DeleteSection(const char* section);
    // Builds the whole text (a new memory-manager block the caller frees), writes it to the file
    // when something changed and a file name is set, and clears the change mark. *outLength may be null.
    char* WriteText(int32_t* outLength = nullptr);

    const char* FileName() const { return m_fileName; }
    IniSection* Sections() const { return m_sections; }
    bool Dirty() const { return m_dirty != 0; }

private:
    void Release();  // frees the sections and texts (the destructor's work)
    void Parse();
    bool ReadSectionHeader();
    bool ReadKey();
    void SkipBlanksAndComments();
    void ReadFile();

    char* m_fileName = nullptr;
    int32_t m_textLength = 0;
    IniSection* m_sections = nullptr;  // newest first
    int32_t m_position = 0;
    char* m_text = nullptr;  // only while parsing
    int32_t m_lineNumber = 0;
    int32_t m_dirty = 0;
};

// Why a section, key or value cannot be stored: null when it can. Values holding a line end, or
// both quote characters together with a leading or trailing blank, a leading quote, '#' or ';',
// have no text form that reads back unchanged; section names may not hold ']' or line ends, key
// names no '=', line ends, a leading '[', blank, '#' or ';', or a trailing blank, '#' or ';'.
const char* IniFile_CheckStorable(const char* section, const char* key, const char* value);
