#include "kit/DebugFileWriter.h"

#include <fstream>
#include <stdexcept>

#include "kit/PackageWriter.h"

namespace kit {

void DebugFile::AddInstanceName(const std::string& name) { m_entries.push_back({false, 0, name}); }

void DebugFile::AddInstanceRecordAt(uint32_t offset) { m_entries.push_back({true, offset, {}}); }

std::vector<uint8_t> DebugFile::Build() const {
    Out out;
    out.U32(0x4D524F46u);  // "FORM"
    out.U32(0);
    for (char c : std::string("INST")) out.U8(uint8_t(c));
    const uint32_t sizeAt = out.Pos();
    out.U32(0);
    out.U32(uint32_t(m_entries.size()));
    const uint32_t tableAt = out.Pos();
    for (size_t i = 0; i < m_entries.size(); ++i) out.U32(0);
    // Each named entry: a record (the offset of its text), then the text (length-prefixed, NUL-ended).
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const Entry& e = m_entries[i];
        if (e.raw) {
            out.Patch32(tableAt + 4 * uint32_t(i), e.offset);
            continue;
        }
        out.Patch32(tableAt + 4 * uint32_t(i), out.Pos());
        const uint32_t recordAt = out.Pos();
        out.U32(0);
        out.U32(uint32_t(e.name.size()));
        out.Patch32(recordAt, out.Pos());
        for (char c : e.name) out.U8(uint8_t(c));
        out.U8(0);
    }
    out.Align(4);
    out.Patch32(sizeAt, out.Pos() - sizeAt - 4);
    out.Patch32(4, out.Pos() - 8);
    return out.bytes;
}

void DebugFile::WriteFile(const std::string& path) const {
    const std::vector<uint8_t> bytes = Build();
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) throw std::runtime_error("cannot write " + path);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

}  // namespace kit
