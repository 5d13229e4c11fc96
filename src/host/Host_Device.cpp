// The host's per-installation device identifier, kept in the save area in the file ".device_id".
#include "host/Host_Device.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Platform/OutputChannel.h"
#include "Platform/PlatformPaths.h"
#include "Platform/RValue.h"

namespace {

constexpr size_t kIdLength = 32;
constexpr const char* kIdFileName = ".device_id";

Mutex& DeviceMutex() {
    // Never destroyed, like the other locks exit handlers may still reach.
    static Mutex* mutex = new Mutex("DeviceIdMutex");
    return *mutex;
}

char s_id[kIdLength + 1];
std::string s_providerText;  // under DeviceMutex
bool s_providerSet = false;

bool IsIdText(const char* text, size_t length) {
    if (length != kIdLength) return false;
    for (size_t i = 0; i < length; ++i)
        if (!((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f'))) return false;
    return true;
}

void MakeId(char* out) {
    unsigned char bytes[kIdLength / 2] = {};
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n <= 0) break;
        got += (size_t)n;
    }
    for (size_t i = 0; i < sizeof bytes; ++i) snprintf(out + i * 2, 3, "%02x", bytes[i]);
}

}  // namespace

const char* Host_Device_GetID() {
    MutexLock lock(DeviceMutex());
    if (s_id[0]) return s_id;
    const char* saveDirectory = Platform_GetSaveDirectory();
    std::string path = std::string(saveDirectory ? saveDirectory : "");
    if (!path.empty() && path.back() != '/') path += '/';
    path += kIdFileName;
    if (saveDirectory && *saveDirectory) {
        // Opened without waiting and read only when it is a regular file: a pipe or a device put in
        // the save area in its place is refused (and replaced), never waited on.
        const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            char text[kIdLength + 2] = {};
            struct stat info;
            ssize_t n = 0;
            if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) n = read(fd, text, sizeof text - 1);
            close(fd);
            if (n > 0 && IsIdText(text, size_t(n))) {
                std::memcpy(s_id, text, kIdLength);
                return s_id;
            }
        }
    }
    MakeId(s_id);
    bool kept = false;
    if (saveDirectory && *saveDirectory) {
        // Whole or not at all: a temporary file renamed over the old one.
        // Made new ("x"): whatever stood under the temporary name (a pipe would be waited on) goes first.
        std::string temporary = path + ".tmp";
        // The save area is made by the first write into it, which may be this one.
        Path_CreateDirectories(saveDirectory);
        remove(temporary.c_str());
        if (FILE* f = fopen(temporary.c_str(), "wbx")) {
            bool written = fwrite(s_id, 1, kIdLength, f) == kIdLength;
            written = (fclose(f) == 0) && written;
            kept = written && rename(temporary.c_str(), path.c_str()) == 0;
            if (!kept) remove(temporary.c_str());
        }
    }
    if (!kept) ConsoleChannel.Printf("%s", "Device identifier could not be kept in the save area; it lasts for this run\n");
    return s_id;
}

void Host_Device_Reset() {
    MutexLock lock(DeviceMutex());
    s_id[0] = 0;
}

void Host_Device_SetProviderTextForTest(const char* text) {
    MutexLock lock(DeviceMutex());
    s_providerSet = text != nullptr;
    s_providerText = text ? text : "";
}

char* Platform_GetDeviceID(char** out) {
    char* copy = nullptr;
    {
        MutexLock lock(DeviceMutex());
        if (s_providerSet) copy = String_Duplicate(s_providerText.c_str());
    }
    if (!copy) copy = String_Duplicate(Host_Device_GetID());
    if (out) *out = copy;
    return copy;
}
