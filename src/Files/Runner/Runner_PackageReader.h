// The one bounded reader of package bytes: a window (base, size) of the loaded package and a position
// inside it. Every read is checked against the window first; a read that does not fit fails cleanly:
// it returns 0, the first failure is reported once through Code_LoadFailed (naming the chunk, the
// field and the offset), and every later read of the same reader also returns 0. A chunk reader
// therefore reads a group of fields and tests Ok() once, and never reads memory outside its window.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "Files/Code/Code_Main.h"

class PackageReader {
public:
    // The window [start, start + length) of the package; a window that is not inside the package
    // starts failed.
    PackageReader(const PackageSpan& package, const char* id, uint32_t start, uint32_t length)
        : m_pkg(package), m_id(id), m_start(start), m_length(length) {
        if (!package.base || !package.Has(start, length)) {
            m_length = 0;
            Fail("offset %u (%u bytes) lies outside the package", start, length);
        }
    }
    // The window of a chunk's data (a pointer into the package).
    static PackageReader Chunk(const PackageSpan& package, const char* id, const uint8_t* data, uint32_t size) {
        if (!package.base || !package.Contains(data, size)) return PackageReader(package, id, package.size, size + 1u);
        return PackageReader(package, id, package.OffsetOf(data), size);
    }
    // A window somewhere else in the package (an entry an offset points at): length bytes from the
    // package offset `at`, which must lie inside the package. Failure of this reader carries over.
    PackageReader Entry(uint32_t at, uint32_t length) const {
        if (!Ok()) return PackageReader(m_pkg, m_id);
        return PackageReader(m_pkg, m_id, at, length);
    }
    // A window from package offset `at` to the end of the package, for records whose length is only
    // known once their counts are read.
    PackageReader Rest(uint32_t at) const { return Entry(at, at <= m_pkg.size ? m_pkg.size - at : 1u); }

    bool Ok() const { return !m_failed; }
    uint32_t Position() const { return m_pos; }
    uint32_t Remaining() const { return m_failed ? 0 : m_length - m_pos; }
    uint32_t Length() const { return m_length; }
    // The package offset of the window's start / of the current position.
    uint32_t Start() const { return m_start; }
    uint32_t Offset() const { return m_start + m_pos; }
    const PackageSpan& Package() const { return m_pkg; }

    // Moves to a position inside the window (the end is allowed).
    bool Seek(uint32_t position) {
        if (m_failed) return false;
        if (position > m_length) return Fail("position %u lies past the end of %u bytes", position, m_length);
        m_pos = position;
        return true;
    }
    bool Skip(uint32_t bytes) { return Need(bytes, "the skipped bytes") && Seek(m_pos + bytes); }
    // True when `bytes` more bytes can be read from the position.
    bool Need(uint32_t bytes, const char* what) {
        if (m_failed) return false;
        if (bytes > m_length - m_pos)
            return Fail("%s (%u bytes at offset %u) run past the end of its %u bytes", what, bytes, m_pos, m_length);
        return true;
    }
    // True when `count` items of `itemBytes` bytes each fit in what is left.
    bool Count(uint64_t count, uint32_t itemBytes, const char* what) {
        if (m_failed) return false;
        if (count * itemBytes > uint64_t(m_length - m_pos))
            return Fail("%llu %s do not fit the %u bytes left", static_cast<unsigned long long>(count), what,
                        m_length - m_pos);
        return true;
    }

    uint8_t U8() { return Need(1, "a byte") ? m_pkg.base[m_start + m_pos++] : 0; }
    uint32_t U32() {
        if (!Need(4, "a 32-bit field")) return 0;
        const uint32_t v = m_pkg.U32(m_start + m_pos);
        m_pos += 4;
        return v;
    }
    int32_t S32() { return static_cast<int32_t>(U32()); }
    float F32() {
        const uint32_t bits = U32();
        float v;
        std::memcpy(&v, &bits, 4);
        return v;
    }
    uint64_t U64() {
        const uint64_t low = U32();
        return low | uint64_t(U32()) << 32;
    }
    // Fields at a position of the window without moving.
    uint32_t U32At(uint32_t position) {
        const uint32_t keep = m_pos;
        if (!Seek(position)) return 0;
        const uint32_t v = U32();
        if (!m_failed) m_pos = keep;
        return v;
    }
    int32_t S32At(uint32_t position) { return static_cast<int32_t>(U32At(position)); }
    float F32At(uint32_t position) {
        const uint32_t bits = U32At(position);
        float v;
        std::memcpy(&v, &bits, 4);
        return v;
    }

    // The zero-terminated text at a package offset: null for offset 0; a text that does not end
    // inside the package fails the reader.
    const char* Text(uint32_t offset, const char* what) {
        if (m_failed || offset == 0) return nullptr;
        const char* t = m_pkg.Text(offset);
        if (!t) Fail("%s at offset %u does not end inside the package", what, offset);
        return t;
    }

    // Marks the reader failed and reports the first failure; returns false.
    bool Fail(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (m_failed) return false;
        m_failed = true;
        char text[384];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        return Code_LoadFailed("%s: %s", m_id, text);
    }

private:
    // A reader that failed before it was made (its parent had): reads nothing, reports nothing more.
    PackageReader(const PackageSpan& package, const char* id)
        : m_pkg(package), m_id(id), m_start(0), m_length(0), m_failed(true) {}

    PackageSpan m_pkg;
    const char* m_id;
    uint32_t m_start, m_length;
    uint32_t m_pos = 0;
    bool m_failed = false;
};
