// The line list that text splitting and block layout produce: lines that point into one UTF-32
// buffer the list owns, cut in place by 0 characters. A line is valid only as long as its list.
#pragma once
#include <cstdint>

struct TextLine {
    TextLine* next;
    uint32_t* text;     // into the list's buffer
    float x;            // offset of the line from the block's left
    float y;            // top of the line from the block's top
    float wordSpacing;  // extra advance after each space (justification)
    float width;
    bool lastLine;      // last line of a paragraph: never justified
    int32_t words;
};

class TStringList {
public:
    TStringList() = default;
    ~TStringList() { Clear(); }
    TStringList(const TStringList&) = delete;
    TStringList& operator=(const TStringList&) = delete;

    // Frees the lines and the buffer.
    void Clear();
    // Replaces the buffer by the UTF-8 text decoded to UTF-32 with a 0 at the end; the number of
    // characters (without the 0). A character cut short by the end of the text ends the decoding.
    int32_t Decode(const char* utf8);
    // A new zeroed line for text, appended at the tail.
    TextLine* Append(uint32_t* text);

    TextLine* Head() const { return m_head; }
    TextLine* Tail() const { return m_tail; }
    int32_t Count() const { return m_count; }
    uint32_t* Buffer() const { return m_buffer; }

private:
    TextLine* m_head = nullptr;
    TextLine* m_tail = nullptr;
    int32_t m_count = 0;
    uint32_t* m_buffer = nullptr;
};
