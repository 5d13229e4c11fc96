// Zip archives the zip_unzip games find in their save areas, written with libzip at test time.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace ziptest {

struct ZipEntry {
    std::string name;   // written as given, byte for byte (not checked as UTF-8)
    std::string bytes;  // the file's contents
    bool link = false;  // marked a Unix symbolic link (its bytes the target), as an archiver on Unix marks one
};

// Stored: the bytes as they are (libzip stores twenty thousand tiny entries in a second, deflates them
// in a minute). Deflated: libzip's default.
enum class ZipMethod { Stored, Deflated };

// Writes `path` afresh with `entries`, in their order; false when libzip cannot.
bool WriteZip(const std::string& path, const std::vector<ZipEntry>& entries, ZipMethod method = ZipMethod::Stored);
// The same with `count` entries, the i-th `entry(i)`.
bool WriteZip(const std::string& path, int count, const std::function<ZipEntry(int)>& entry,
              ZipMethod method = ZipMethod::Stored);

}  // namespace ziptest
