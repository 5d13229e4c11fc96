// The zip archive writer of the zip_unzip games.
#include "games/ZipWriter.h"

#include <sys/stat.h>
#include <zip.h>

namespace ziptest {

// The loop stops at the first entry libzip refuses, and the archive is then discarded whole, so a
// false result never stands for a partly filled one.
bool WriteZip(const std::string& path, const std::vector<ZipEntry>& entries, ZipMethod method) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) return false;
    bool ok = true;
    for (size_t i = 0; i < entries.size() && ok; ++i) {
        const ZipEntry& e = entries[i];
        // libzip reads the bytes when the archive closes: `entries` outlives it.
        zip_source_t* source = zip_source_buffer(archive, e.bytes.data(), e.bytes.size(), 0);
        const zip_int64_t index = source ? zip_file_add(archive, e.name.c_str(), source, ZIP_FL_ENC_RAW) : -1;
        // zip_file_add takes the source over only when it succeeds; a refused one still belongs to
        // this function.
        if (source && index < 0) zip_source_free(source);
        ok = index >= 0;
        if (ok && method == ZipMethod::Stored)
            ok = zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_STORE, 0) == 0;
        // The Unix mode sits in the upper 16 bits of the attributes: S_IFLNK | 0777 is 0xA1FF,
        // stored as 0xA1FF0000.
        if (ok && e.link)
            ok = zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                                  zip_uint32_t(S_IFLNK | 0777) << 16) == 0;
    }
    if (!ok) {
        zip_discard(archive);
        return false;
    }
    return zip_close(archive) == 0;
}

bool WriteZip(const std::string& path, int count, const std::function<ZipEntry(int)>& entry, ZipMethod method) {
    std::vector<ZipEntry> entries;
    // A negative count reserves nothing; cast straight to size_t it would ask for a huge block and
    // throw.
    entries.reserve(size_t(count > 0 ? count : 0));
    for (int i = 0; i < count; ++i) entries.push_back(entry(i));
    return WriteZip(path, entries, method);
}

}  // namespace ziptest
