/*
 * Collects entries in call order and serialises them into a FORM container with a single INST
 * chunk, in which an entry's position is its table index. Named entries get a record and text,
 * while raw ones contribute just their offset. Building leaves the collected entries unchanged, so
 * it can be repeated.
 */
#include "kit/DebugFileWriter.h"

#include <fstream>
#include <stdexcept>

#include "kit/PackageWriter.h"

namespace kit {

void DebugFile::AddInstanceName(const std::string& name) { m_entries.push_back({false, 0, name}); }

void DebugFile::AddInstanceRecordAt(uint32_t offset) { m_entries.push_back({true, offset, {}}); }

std::vector<uint8_t> DebugFile::Build() const {
    Out out;
    WriteForm(out, [&](Out& form) {
        WriteChunk(form, "INST", [&](Out& o) {
            o.U32(uint32_t(m_entries.size()));
            const uint32_t tableAt = o.Pos();
            for (size_t i = 0; i < m_entries.size(); ++i) o.U32(0);
            // Each named entry: a record (the file offset of its text), then the text
            // (length-prefixed, NUL-ended).
            for (size_t i = 0; i < m_entries.size(); ++i) {
                const Entry& e = m_entries[i];
                if (e.raw) {
                    // No record is written for a raw entry, so the next named one starts at the
                    // same position.
                    o.Patch32(tableAt + 4 * uint32_t(i), e.offset);
                    continue;
                }
                o.Patch32(tableAt + 4 * uint32_t(i), o.Pos());
                const uint32_t recordAt = o.Pos();
                o.U32(0);
                o.U32(uint32_t(e.name.size()));
                // The record points past the length word at the first character: a record at 100
                // has its length at 104 and holds 108.
                o.Patch32(recordAt, o.Pos());
                for (char c : e.name) o.U8(uint8_t(c));
                // The terminator is not counted in the length written above.
                o.U8(0);
            }
            o.Align(4);
        });
    });
    return out.bytes;
}

void DebugFile::WriteFile(const std::string& path) const {
    const std::vector<uint8_t> bytes = Build();
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) throw std::runtime_error("cannot write " + path);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // A failed write only sets the stream's state, so it is tested again here.
    if (!f) throw std::runtime_error("cannot write " + path);
}

}  // namespace kit
