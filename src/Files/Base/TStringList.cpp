// The line list: lines in memory-manager nodes, the text in one decoded buffer.
#include "Files/Base/TStringList.h"

#include <cstring>

#include "Platform/MemoryManager.h"
#include "Platform/UTF8.h"

void TStringList::Clear() {
    for (TextLine* l = m_head; l;) {
        TextLine* next = l->next;
        MM_Free(l);
        l = next;
    }
    m_head = m_tail = nullptr;
    m_count = 0;
    MM_Free(m_buffer);
    m_buffer = nullptr;
}

int32_t TStringList::Decode(const char* utf8) {
    const size_t bytes = utf8 ? std::strlen(utf8) : 0;
    // Never more characters than bytes, so the buffer is sized before decoding. The new buffer is
    // had before the old one goes: a refused one raises, leaving no freed buffer behind.
    auto* fresh = static_cast<uint32_t*>(MM_Alloc((bytes + 1) * sizeof(uint32_t)));
    MM_Free(m_buffer);
    m_buffer = fresh;
    if (!m_buffer) return 0;
    int32_t n = 0;
    const char* p = utf8;
    const char* end = utf8 + bytes;
    while (p && p < end) {
        // A lead byte promising more bytes than the text has left would read past its end.
        if (UTF8_StepLength(uint8_t(*p)) > end - p) break;
        m_buffer[n++] = UTF8_DecodeNext(&p);
    }
    m_buffer[n] = 0;
    return n;
}

TextLine* TStringList::Append(uint32_t* text) {
    auto* l = static_cast<TextLine*>(MM_AllocZero(sizeof(TextLine)));
    l->text = text;
    if (m_tail)
        m_tail->next = l;
    else
        m_head = l;
    m_tail = l;
    ++m_count;
    return l;
}
