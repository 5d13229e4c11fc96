// The debug side file beside a package (the package path with ".pzdebug"): a container holding the
// INST table, whose entry n names the n-th instance creation code the debugger is told about.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kit {

class DebugFile {
public:
    // An entry naming the next instance creation code.
    void AddInstanceName(const std::string& name);
    // An entry whose record offset is given as is (0, or one outside the file).
    void AddInstanceRecordAt(uint32_t offset);

    std::vector<uint8_t> Build() const;
    void WriteFile(const std::string& path) const;

private:
    struct Entry {
        bool raw;
        uint32_t offset;
        std::string name;
    };
    std::vector<Entry> m_entries;
};

}  // namespace kit
