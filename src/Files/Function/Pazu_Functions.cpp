// The platform unit's registrar, its device and system built-ins with the plain functions behind them,
// its digest and encoding built-ins (Base64 of text, MD5 and SHA-1 of a text's UTF-8 bytes, of its
// 16-bit units and of a file) and its GUI-size and application-surface switches.
#include "Files/Function/Pazu_Functions.h"
#include "Files/IO/LoadSave.h"

#include <sys/stat.h>

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Pending.h"
#include "Files/Function/Function_Interaction.h"
#include "Files/Function/Function_String.h"
#include "Files/Function/Function_Video.h"
#include "Files/Function/Pazu_Input.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/IO/IO_Pointer.h"
#include "Files/IO/IO_Replay.h"
#include "Files/Room/Room_Views.h"
#include "Files/Run/Run_RoomCommand.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Option/Option_Main.h"
#include "Files/Runner/Runner_GameData.h"
#include "Files/Support/Support_AsyncQueue.h"
#include "Files/Support/Support_DsMap.h"
#include "Files/Support/Support_DsMutexLock.h"
#include "Files/Support/Support_Registry.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Vantle.h"
#include "Platform/ScriptArray.h"
#include "Platform/Timing.h"
#include "host/Host_Device.h"
#include "host/Host_Log.h"
#include "host/Host_Platform.h"
#include "ios/DialogHost.h"
#include "ios/EAGLView.h"
#include "ios/RunnerViewController.h"
#include "ios/iPad_RunnerAppDelegate.h"
#include "Platform/Digest.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"
#include "Platform/PlatformPaths.h"
#include "Platform/RValue.h"

// ---------------------------------------------------------------------------------------------
// Base64
// ---------------------------------------------------------------------------------------------

void F_Base64Encode(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const char* text = PZGS(args, 0);
    const size_t length = strlen(text);
    // Four output characters per three input bytes, with slack for the padded last group and the
    // terminator. One byte gives 4 / 3 + 4 = 5, exactly the four characters and the terminator;
    // four bytes give 5 + 4 = 9, exactly eight and one. A smaller constant than 4 would leave such
    // lengths without room.
    const size_t size = 4 * length / 3 + 4;
    // Both lengths are narrowed to int32_t for the encoder, so a buffer size that would not fit is
    // refused here with an empty text as the answer.
    if (size >= static_cast<size_t>(INT32_MAX)) {
        ConsoleChannel.Printf("base64_encode : text too long\n");
        RValue_SetString(result, "");
        return;
    }
    char* encoded = static_cast<char*>(MM_AllocZero(size));
    // A failed allocation leaves the result as it came in, unlike the refusal above, which answers
    // with an empty text.
    if (!encoded) return;
    base64_encode(text, static_cast<int32_t>(length), encoded, static_cast<int32_t>(size));
    const MMOwned<char> ownedEncoded(encoded);  // freed however the string's making ends (it may raise)
    RValue_SetString(result, encoded);
}

void F_Base64Decode(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const char* text = PZGS(args, 0);
    // Three bytes per four characters, and four spare: "QUJD" gives 3 + 4 = 7 for three decoded
    // bytes. Padding and characters that decode to nothing only make the estimate more generous.
    const size_t size = 3 * strlen(text) / 4 + 4;
    if (size >= static_cast<size_t>(INT32_MAX)) {
        ConsoleChannel.Printf("base64_decode : text too long\n");
        RValue_SetString(result, "");
        return;
    }
    uint8_t* decoded = static_cast<uint8_t*>(MM_AllocZero(size));
    if (!decoded) return;
    const MMOwned<uint8_t> owned(decoded);  // freed however the string's making ends (it may raise)
    // The decoder is told of one byte less than was allocated. The buffer starts zeroed, so that
    // last byte stays zero and ends the text even when the decoder fills its whole share. The
    // result is handed on as a C string, so a zero byte among the decoded data ends it early.
    Base64_Decode(text, static_cast<int32_t>(size) - 1, decoded, true);
    RValue_SetString(result, reinterpret_cast<const char*>(decoded));
}

// ---------------------------------------------------------------------------------------------
// Digests
// ---------------------------------------------------------------------------------------------

uint8_t* Digest_UnicodeUnits(const char* text, int32_t* byteCount) {
    // At most two units per character; room for one more unit as the sizing rule asks.
    const size_t characters = strlen(text);
    // strlen counts UTF-8 bytes, which are never fewer than the characters, so the bound is
    // generous for anything beyond ASCII. "A" gets (1 * 2 + 1) * 2 = 6 bytes and uses two. An
    // empty text still gets two bytes, which lets callers tell it from a failed allocation.
    uint8_t* units = static_cast<uint8_t*>(MM_Alloc((characters * 2 + 1) * 2));
    uint8_t* out = units;
    if (units) {
        for (const char* p = text; *p; p = String_Next(p)) {
            // The value is written low byte first whatever the machine's own order, because the
            // digest depends on the byte sequence: U+0041 becomes 41 00. A character that decodes
            // to zero ends the text.
            const uint32_t cp = String_DecodeAt(p);
            if (cp == 0) break;
            *out++ = static_cast<uint8_t>(cp);
            *out++ = static_cast<uint8_t>(cp >> 8);
            // Values above 0xFFFF take four bytes instead of two, still low byte first; this is
            // the case the sizing's second unit per character is for.
            if (cp > 0xFFFF) {
                *out++ = static_cast<uint8_t>(cp >> 16);
                *out++ = static_cast<uint8_t>(cp >> 24);
            }
        }
    }
    *byteCount = static_cast<int32_t>(out - units);
    // The caller owns the block, as DigestUnicode does through MMOwned. When the allocation
    // failed, the pointer is null and the count is zero, since both pointers started out equal.
    return units;
}

namespace {

// DigestPath reads through a stack buffer of this size, so the memory used does not grow with the
// file.
constexpr size_t kFilePiece = 2048;

// Together with SHA1Digest this gives the digest templates one shape: Init, then Update any number
// of times, then Hex once. Hex closes the context, so nothing may be added after it. The 41-byte
// output is sized for the longer digest; MD5 uses 32 digits and the terminator.
struct MD5Digest {
    MD5Context context;
    void Init() { MD5Context_Init(&context); }
    void Update(const void* bytes, size_t n) { MD5Context_Update(&context, bytes, static_cast<uint32_t>(n)); }
    void Hex(char out[41]) {
        MD5Context_Final(&context);
        Digest_ToHex(context.digest, 16, out);
    }
};

// The SHA-1 result has to be finished before its bytes can be taken out, hence the two calls in
// Hex. Twenty bytes become 40 digits, which with the terminator fill the 41-byte output exactly.
struct SHA1Digest {
    SHA1Context context;
    void Init() { SHA1Context_Reset(&context); }
    void Update(const void* bytes, size_t n) { SHA1Context_Input(&context, bytes, static_cast<uint32_t>(n)); }
    void Hex(char out[41]) {
        SHA1Context_Result(&context);
        uint8_t bytes[20];
        SHA1Context_Bytes(&context, bytes);
        Digest_ToHex(bytes, 20, out);
    }
};

// The whole of a digest over bytes already in memory. The template argument picks the algorithm,
// so the UTF-8 and the 16-bit forms differ only in the bytes they pass in.
template <typename Digest>
void DigestBytes(RValue* result, const void* bytes, size_t n) {
    Digest digest;
    digest.Init();
    digest.Update(bytes, n);
    char hex[41];
    digest.Hex(hex);
    RValue_SetString(result, hex);
}

template <typename Digest>
void DigestUTF8(RValue* result, RValue* args) {
    // The text's bytes are hashed as they are stored, without the terminator, so no copy is needed
    // here.
    const char* text = PZGS(args, 0);
    DigestBytes<Digest>(result, text, strlen(text));
}

template <typename Digest>
void DigestUnicode(RValue* result, RValue* args) {
    int32_t count = 0;
    const MMOwned<uint8_t> units(Digest_UnicodeUnits(PZGS(args, 0), &count));  // freed if the digest raises
    // Null means only that the allocation failed; the result is then left alone. An empty text
    // passes this test with a count of zero and gets the digest of no bytes.
    if (!units) return;
    DigestBytes<Digest>(result, units.get(), static_cast<size_t>(count));
}

// Closes the file on each way out of DigestPath, including the early returns after a successful
// open. It is meant to stay where it is made: a copy would close the same handle twice.
struct FileCloser {
    FILE* file;
    ~FileCloser() {
        if (file) fclose(file);
    }
};

// Feeds a regular file's bytes in pieces, up to the size it had when opened; false when the path does
// not name a regular file that opens for reading.
template <typename Digest>
bool DigestPath(const char* path, Digest* digest) {
    // An empty path is what a refused name looks like after mapping, so it is turned down before
    // anything is opened.
    if (!path[0]) return false;
    FileCloser file{fopen(path, "rb")};
    if (!file.file) return false;
    struct stat info;
    // On POSIX systems a directory can be opened for reading, so a successful fopen does not prove
    // that the path names a file. The check uses the open handle, so it describes the same file
    // that is read below even if the path is replaced meanwhile.
    if (fstat(fileno(file.file), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    uint8_t piece[kFilePiece];
    // The size is fixed at this point, so a file that grows while being read is hashed only up to
    // its old end. A file of 5000 bytes is read as 2048, 2048 and 904.
    for (int64_t left = info.st_size; left > 0;) {
        const size_t want = left < int64_t(kFilePiece) ? size_t(left) : kFilePiece;
        const size_t got = fread(piece, 1, want, file.file);
        // A file that shrank, or a read that fails, yields no bytes. Without this exit the
        // remaining count would never reach zero and the loop would not end.
        if (got == 0) break;
        digest->Update(piece, got);
        left -= int64_t(got);
    }
    return true;
}

// The save area shadows the bundle. Both path rules refuse names that would leave their root (the
// refused name maps to no path), so such a name reads like a missing file.
template <typename Digest>
void DigestFile(RValue* result, RValue* args) {
    // The empty text is set first, so the return for a file found in neither place needs no answer
    // of its own.
    RValue_SetString(result, "");
    const char* name = PZGS(args, 0);
    char path[LOADSAVE_PATH_SIZE];
    Digest digest;
    digest.Init();
    // The same digest can be offered to the bundle's file afterwards because DigestPath fails only
    // before its first Update: a false answer means the context is still as Init left it. A change
    // that lets it fail midway would have to call Init again before the second try.
    bool found = LoadSave_MapSavePath(path, name) == 0 && DigestPath(path, &digest);
    if (!found) {
        // The mapping overwrites the save path. Its return value is not needed, because DigestPath
        // turns down the empty path of a refused name.
        LoadSave_MapBundlePath(path, name);
        found = DigestPath(path, &digest);
    }
    if (!found) return;
    char hex[41];
    digest.Hex(hex);
    RValue_SetString(result, hex);
}

}  // namespace

void F_MD5StringUTF8(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) { DigestUTF8<MD5Digest>(result, args); }
// The 16-bit form differs from the UTF-8 form even for plain ASCII: "A" is hashed as the two bytes
// 41 00 here and as the single byte 41 there. The two built-ins are therefore not interchangeable
// when digests are compared with ones stored elsewhere.
void F_MD5StringUnicode(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    DigestUnicode<MD5Digest>(result, args);
}
void F_MD5File(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) { DigestFile<MD5Digest>(result, args); }
void F_SHA1StringUTF8(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) { DigestUTF8<SHA1Digest>(result, args); }
void F_SHA1StringUnicode(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    DigestUnicode<SHA1Digest>(result, args);
}
void F_SHA1File(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) { DigestFile<SHA1Digest>(result, args); }

// ---------------------------------------------------------------------------------------------
// The device model
// ---------------------------------------------------------------------------------------------

namespace {

// The event number Platform_PostSystemEvent fills in for its callers; Platform_PostAsyncEvent
// takes the number from the caller instead.
constexpr int32_t kSystemEvent = 75;

}  // namespace

// Keyed by the system-control "hw.machine" value; every identifier once.
const DeviceModelEntry g_DeviceModels[DEVICE_MODEL_COUNT] = {
    {"iPhone1,1", 163, 0},   {"iPhone1,2", 163, 0},   {"iPhone2,1", 163, 0},   {"iPod1,1", 163, 0},
    {"iPod2,1", 163, 0},     {"iPod3,1", 163, 0},     {"iPhone3,1", 326, 1},   {"iPhone3,2", 326, 1},
    {"iPhone3,3", 326, 1},   {"iPhone4,1", 326, 1},   {"iPod4,1", 326, 1},     {"iPod5,1", 326, 1},
    {"iPod7,1", 326, 1},     {"iPad1,1", 132, 2},     {"iPad2,1", 132, 2},     {"iPad2,2", 132, 2},
    {"iPad2,3", 132, 2},     {"iPad2,4", 132, 2},     {"iPad2,5", 163, 2},     {"iPad2,6", 163, 2},
    {"iPad2,7", 163, 2},     {"AppleTV2,1", 163, 2},  {"AppleTV3,1", 163, 2},  {"AppleTV3,2", 163, 2},
    {"AppleTV5,3", 163, 2},  {"iPad3,1", 264, 3},     {"iPad3,2", 264, 3},     {"iPad3,3", 264, 3},
    {"iPad3,4", 264, 3},     {"iPad3,5", 264, 3},     {"iPad3,6", 264, 3},     {"iPad4,1", 264, 3},
    {"iPad4,2", 264, 3},     {"iPad4,3", 264, 3},     {"iPad5,3", 264, 3},     {"iPad5,4", 264, 3},
    {"iPad6,3", 264, 3},     {"iPad6,4", 264, 3},     {"iPad6,7", 264, 3},     {"iPad6,8", 264, 3},
    {"iPad6,11", 264, 3},    {"iPad6,12", 264, 3},    {"iPad7,1", 264, 3},     {"iPad7,2", 264, 3},
    {"iPad7,3", 264, 3},     {"iPad7,4", 264, 3},     {"iPad7,5", 264, 3},     {"iPad7,6", 264, 3},
    {"iPad8,1", 264, 3},     {"iPad8,2", 264, 3},     {"iPad8,3", 264, 3},     {"iPad8,4", 264, 3},
    {"iPad8,5", 264, 3},     {"iPad8,6", 264, 3},     {"iPad8,7", 264, 3},     {"iPad8,8", 264, 3},
    {"AppleTV6,2", 264, 3},  {"iPad4,4", 326, 3},     {"iPad4,5", 326, 3},     {"iPad4,6", 326, 3},
    {"iPad4,7", 326, 3},     {"iPad4,8", 326, 3},     {"iPad4,9", 326, 3},     {"iPad5,1", 326, 3},
    {"iPad5,2", 326, 3},     {"iPhone5,1", 326, 4},   {"iPhone5,2", 326, 4},   {"iPhone5,3", 326, 4},
    {"iPhone5,4", 326, 4},   {"iPhone6,1", 326, 4},   {"iPhone6,2", 326, 4},   {"iPhone7,2", 401, 5},
    {"iPhone7,1", 401, 6},   {"iPhone8,1", 326, 7},   {"iPhone8,2", 401, 8},   {"iPhone9,1", 326, 9},
    {"iPhone9,3", 326, 9},   {"iPhone9,2", 401, 10},  {"iPhone9,4", 401, 10},  {"iPhone10,1", 326, 11},
    {"iPhone10,4", 326, 11}, {"iPhone10,2", 401, 12}, {"iPhone10,5", 401, 12}, {"iPhone8,4", 326, 13},
    {"iPhone10,3", 458, 14}, {"iPhone10,6", 458, 14}, {"iPhone11,2", 458, 15}, {"iPhone11,8", 326, 16},
    {"iPhone11,6", 458, 17}, {"i386", 163, 18},       {"x86_64", 163, 18},
};

// Looked up anew on every call: the machine never changes, but the lookup is cheap and keeps no state.
const DeviceModelEntry* Device_FindModel() {
    // The comparison is exact and includes the comma and the number after it, so a newer revision
    // of a listed device is not matched by its relatives. On a host reporting "iPhone7,2" the row
    // with 401 dots per inch and kind 5 is returned. The pointer leads into the constant table and
    // must not be freed.
    const std::string machine = Host_Machine();
    for (const DeviceModelEntry& entry : g_DeviceModels)
        if (machine == entry.model) return &entry;
    // Callers must expect null for a machine without a row; Device_GetType and ModelDPI each bring
    // their own fallback.
    return nullptr;
}

int32_t Device_GetType() {
    const DeviceModelEntry* entry = Device_FindModel();
    // A machine without a row is treated as kind 1, the kind shared by rows such as "iPhone4,1".
    return entry ? entry->kind : 1;
}

namespace {

float ModelDPI() {
    if (const DeviceModelEntry* entry = Device_FindModel()) return float(entry->dpi);
    // Without a row only the low bit of the device type decides: an odd type such as 3 gives 326,
    // an even one such as 2 gives 163.
    return (g_DeviceType & 1) ? 326.0f : 163.0f;
}

}  // namespace

// The table holds one density per device, so both axes give the same answer.
float Display_GetDPIX() { return ModelDPI(); }
float Display_GetDPIY() { return ModelDPI(); }

// The same number os_type gives through kOsTypeIos; the two are written separately and have to be
// changed together.
double Platform_GetOSType() { return 3; }

// ---------------------------------------------------------------------------------------------
// System version, locale, network, orientation, URLs
// ---------------------------------------------------------------------------------------------

int32_t OS_GetVersionCode(const char* versionText) {
    // Packs a dotted version into one number that can be compared: the first part from bit 24, the
    // second from bit 12, the third in the low 12 bits. "12.4.1" becomes 12 << 24 | 4 << 12 | 1 =
    // 0x0C004001, or 201342977. Parts that are absent stay zero, so "9" gives 0x09000000, and
    // anything after the third part is ignored.
    int64_t parts[3] = {0, 0, 0};
    const char* p = versionText ? versionText : "";
    for (int32_t i = 0; i < 3 && *p; ++i) {
        const char* dot = strchr(p, '.');
        const std::string piece = dot ? std::string(p, size_t(dot - p)) : std::string(p);
        // strtod stops at the first character that is not part of a number, so "4b2" counts as 4
        // and an empty or wordy piece as 0.
        const double value = strtod(piece.c_str(), nullptr);
        // strtod also accepts infinities, NaN and huge values, and converting those to an integer
        // is undefined in C++. They are replaced by zero before the cast.
        parts[i] = std::isfinite(value) && std::fabs(value) < 2147483648.0 ? int64_t(value) : 0;
        if (!dot) break;
        p = dot + 1;
    }
    // The shifts are done on unsigned values, where high bits may drop off without undefined
    // behaviour. The third part keeps its low 12 bits, so 4097 would count as 1; a second part of
    // up to 4095 stays below the first part's bits.
    const uint32_t code = (uint32_t(parts[0]) << 24) | ((uint32_t(parts[1]) & 0xFFFFu) << 12) | (uint32_t(parts[2]) & 0xFFFu);
    return int32_t(code);
}

int32_t OS_GetVersionCode() { return OS_GetVersionCode(Host_SystemVersion().c_str()); }

namespace {

// Index 0 is the language and index 1 the region, each found on first use. The flags are kept
// apart from the texts so that an empty text also counts as found and is not looked up again on
// each call.
bool s_LocaleKnown[2] = {};
std::string s_Locale[2];  // language, region

// Gives getenv the plain function form the host's locale lookups take as their reader.
const char* EnvReader(const char* name) { return getenv(name); }

// The bytes of the well-formed UTF-8 character at `p` (none past `end`): 0 for a stray continuation
// byte, a lead byte not followed by its continuation bytes, an overlong form, a surrogate or a code
// point past U+10FFFF.
size_t LanguageCharacterBytes(const uint8_t* p, const uint8_t* end) {
    if (p >= end) return 0;
    const uint8_t lead = p[0];
    if (lead < 0x80) return 1;
    // The lead byte alone gives the length. C0 and C1 are left out because they could begin only
    // overlong forms, F5 and above because they would lie past U+10FFFF, and 80 to BF because they
    // are continuation bytes.
    const size_t bytes = lead >= 0xC2 && lead <= 0xDF   ? 2
                         : lead >= 0xE0 && lead <= 0xEF ? 3
                         : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                        : 0;
    if (bytes == 0) return 0;
    // Strips the length marker from the lead byte: the mask is 0x1F for two bytes, 0x0F for three
    // and 0x07 for four. For C3 A9 this leaves 3, and the loop then makes 3 << 6 | 0x29 = 0xE9.
    uint32_t code = lead & (0x7Fu >> bytes);
    // Has to come before the loop, which reads the continuation bytes without looking at the end
    // again.
    if (size_t(end - p) < bytes) return 0;
    for (size_t i = 1; i < bytes; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        code = code << 6 | (p[i] & 0x3Fu);
    }
    // The smallest code point that needs this many bytes. E0 80 80 decodes to 0, below 0x800, and
    // is refused as overlong; ED A0 80 decodes to 0xD800 and is refused as a surrogate.
    const uint32_t least = bytes == 2 ? 0x80 : bytes == 3 ? 0x800 : 0x10000;
    if (code < least || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
    return bytes;
}

// The locale's language as the game gets it: two whole characters of well-formed UTF-8, else "en"
// (the environment may hold any bytes, and a game's text must never be broken UTF-8).
std::string TwoCharacterLanguage(const std::string& found) {
    const auto* p = reinterpret_cast<const uint8_t*>(found.data());
    const uint8_t* end = p + found.size();
    for (int32_t characters = 0; characters < 2; ++characters) {
        const size_t bytes = LanguageCharacterBytes(p, end);
        // A zero byte counts as a one-byte character above but would end the C string early, so it
        // is turned down too. The length is tested first, so a text that is too short never has
        // its end read as a character.
        if (bytes == 0 || p[0] == 0) return "en";
        p += bytes;
    }
    // Nothing may follow the second character: "de" is kept, while "deu" ends here with one byte
    // left over and becomes "en". A single "d" already failed in the loop.
    return p == end ? found : "en";
}

}  // namespace

const char* OS_GetLanguage() {
    // The environment is read once, and later changes to it are not seen. The returned pointer
    // belongs to the cached text, so it holds until OS_ForgetLocaleForTest is followed by another
    // lookup.
    if (!s_LocaleKnown[0]) {
        s_Locale[0] = TwoCharacterLanguage(Host_LanguageFrom(EnvReader));
        s_LocaleKnown[0] = true;
    }
    return s_Locale[0].c_str();
}

const char* OS_GetRegion() {
    // Cached like the language but under its own flag, so asking for one does not look up the
    // other. The lookup is given the system's locale file besides the environment.
    if (!s_LocaleKnown[1]) {
        s_Locale[1] = Host_RegionFrom(EnvReader, Host_SystemLocaleFile());
        s_LocaleKnown[1] = true;
    }
    return s_Locale[1].c_str();
}

// Clears only the flags. The old texts stay in place until the next lookup overwrites them, and
// pointers handed out earlier should not be used past that point.
void OS_ForgetLocaleForTest() { s_LocaleKnown[0] = s_LocaleKnown[1] = false; }

bool OS_IsInternetAvailable() { return Host_IsInternetAvailable(); }

// The order of the four flags matches the orientation numbers 0 to 3 that F_OsLockOrientation
// compares against: landscape, portrait, flipped landscape, flipped portrait.
void OS_SetOrientationMask(bool landscape, bool portrait, bool landscapeFlipped, bool portraitFlipped) {
    Display_SetAllowedOrientations(landscape, portrait, landscapeFlipped, portraitFlipped);
}

void OS_RequestOrientationCorrection() { Display_RequestOrientationCheck(); }

void OS_PowerSaveEnable(bool enable) { Host_PowerSave_Enable(enable); }

void Platform_OpenURL(const char* url) { Host_OpenURL(url); }

// The device is unsigned, so a negative number passed by a caller becomes a very large one and
// fails the same single test. Devices out of range read as 0.
int32_t Input_GetRawMouseX(uint32_t device) { return device < uint32_t(IO_MOUSE_DEVICES) ? IO_MouseRawX(int32_t(device)) : 0; }
int32_t Input_GetRawMouseY(uint32_t device) { return device < uint32_t(IO_MOUSE_DEVICES) ? IO_MouseRawY(int32_t(device)) : 0; }

bool File_DirectoryExists(const char* path) {
    struct stat info;
    // stat follows symbolic links, so a link to a directory counts as one. A null path, a missing
    // one and one that cannot be examined all answer false.
    return path && stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

void Platform_ResolvePath(const char* path, char* dest, int32_t length) {
    // Turns a path into an absolute one by text alone: nothing on disk is examined, so the path
    // need not exist and symbolic links are not followed. Without room for even a terminator
    // nothing is written; with a null path the caller gets an empty text.
    if (!dest || length <= 0) return;
    dest[0] = '\0';
    if (!path) return;
    std::string full;
    if (path[0] != '/') {
        // A relative path starts from the working directory, or from the bundle when none is set.
        // If neither is known, the base is empty and the added separator makes the path start at
        // the root.
        const char* working = LoadSave_GetWorkingDirectory();
        const char* base = working && *working ? working : Platform_GetBundleDirectory();
        full = std::string(base ? base : "") + "/" + path;
    } else {
        full = path;
    }
    // "." and ".." and repeated separators go; ".." at the root stays at the root.
    std::vector<std::string> parts;
    // The bound includes the end itself, and the step past each separator takes the last round
    // beyond it, which ends the loop. "/a/./b//../c" leaves a, then b, which ".." takes away
    // again, then c, for "/a/c".
    for (size_t at = 0; at <= full.size();) {
        size_t end = full.find('/', at);
        if (end == std::string::npos) end = full.size();
        const std::string part = full.substr(at, end - at);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    std::string standard;
    for (const std::string& part : parts) standard += "/" + part;
    // With no parts left, as for "/" or "/a/..", the joined text is empty and the root has to be
    // put back by hand.
    if (standard.empty()) standard = "/";
    // A path too long for the buffer is cut, without a sign to the caller: "/a/bc" with a length
    // of 5 gives "/a/b" and the terminator.
    const size_t n = std::min(standard.size(), size_t(length - 1));
    std::memcpy(dest, standard.data(), n);
    dest[n] = '\0';
}

void Platform_ConsoleWrite(const char* text) { Platform_Log(text ? text : ""); }

void Platform_PostAsyncEvent(int32_t map, int32_t event) { PostAsyncEvent(map, event); }
void Platform_PostSystemEvent(int32_t map) { PostAsyncEvent(map, kSystemEvent); }

// These two hooks have nothing to do on this platform: the first is empty and the second passes
// its value through unchanged.
void Platform_ErrorInit() {}
int32_t Platform_OnFreeAll(int32_t value) { return value; }

// The analytics back end is empty. The built-ins still read and check their arguments before
// calling it, so a malformed call reports its error although no event goes out.
void Analytics_Event(const char*) {}
void Analytics_EventExt(const char*, const AnalyticsPair*, int32_t) {}

// ---------------------------------------------------------------------------------------------
// os_get_info
// ---------------------------------------------------------------------------------------------

std::vector<OSInfoEntry> OS_InfoEntries() {
    // Both start at zero so that the entries below have a value even where the call writes none.
    double freeDisk = 0, totalDisk = 0;
    Host_HomeDiskSpace(&freeDisk, &totalDisk);
    // The hardware figures are kept whole: a 32-bit read would make 8 GiB of memory 0 and 3.5 GHz
    // negative.
    const HostHardware hardware = Host_ReadHardware();
    // The two helpers keep the flag and the value in step: a text entry carries a zero number and
    // a numeric entry an empty text. OS_BuildInfoMap looks at the flag to pick which one goes into
    // the map.
    auto text = [](const char* key, const std::string& value) { return OSInfoEntry{key, true, value, 0.0}; };
    auto real = [](const char* key, double value) { return OSInfoEntry{key, false, "", value}; };
    return {text("name", Host_DeviceName()),
            text("systemName", Host_SystemName()),
            text("systemVersion", Host_SystemVersion()),
            text("model", HOST_MODEL),
            text("localisedModel", HOST_LOCALISED_MODEL),
            real("uiIdiom", -1),
            text("platform", Host_Machine()),
            text("hwModel", Host_HardwareModel()),
            real("freeDiskSpace", freeDisk),
            real("totalDiskSpace", totalDisk),
            real("cpuFrequency", hardware.cpuFrequency),
            real("busFrequency", hardware.busFrequency),
            real("cpuCount", hardware.cpuCount),
            real("totalMemory", hardware.totalMemory),
            real("userMemory", hardware.userMemory),
            real("maxSocketBufferSize", Host_MaxSocketBufferSize())};
}

int32_t OS_BuildInfoMap() {
    // Each call builds a new map and returns its index, so a game that polls this gets a further
    // map each time. A negative index means that none was made, and it is passed on as it is.
    const int32_t index = DsMap_Build(0);
    if (index < 0) return index;
    // The host is asked for its figures and the identifier before the lock is taken, so other
    // users of the maps do not wait for those queries.
    const std::vector<OSInfoEntry> entries = OS_InfoEntries();
    char* id = nullptr;
    Platform_GetDeviceID(&id);
    {
        DsMutexLock lock;
        // The index is looked up again under the lock, as the map was built before it was held. If
        // the map is gone, the identifier must be freed on this early way out as well.
        CDsMap* map = DsMap_GetByIndex(index);
        if (!map) {
            MM_Free(id);
            return index;
        }
        // A null text marks the entry as a number, so numeric entries must not pass their empty
        // text here.
        for (const OSInfoEntry& e : entries) map->AddStringOrReal(e.key.c_str(), e.isText ? e.text.c_str() : nullptr, e.real);
        GR_D3D_GetInfo(map);
        // The marker text stands for a platform without an identifier. The map then has no "udid"
        // key at all, so a game has to test for the key before using it.
        if (id && strcmp(id, "NOT YET SUPPORTED") != 0) {
            // Cut at a character's start, so that a cut identifier is still whole UTF-8.
            size_t length = strnlen(id, kMaxDeviceIdText + 1);
            // The byte at the limit exists, because the length was found to be greater. If it is a
            // continuation byte, the cut would fall inside a character, so the length moves back
            // to that character's lead byte and the whole character is left out.
            if (length > kMaxDeviceIdText) {
                length = kMaxDeviceIdText;
                while (length > 0 && (uint8_t(id[length]) & 0xC0) == 0x80) --length;
            }
            const std::string udid(id, length);
            map->AddStringOrReal("udid", udid.c_str(), 0.0);
        }
        map->AddStringOrReal("is64bit", nullptr, 1.0);
    }
    MM_Free(id);
    return index;
}

// ---------------------------------------------------------------------------------------------
// Operating-system variables
// ---------------------------------------------------------------------------------------------

namespace {

// Given as doubles but cast to int where they become template arguments, so they must stay whole
// numbers.
constexpr double kOsTypeIos = 3;
constexpr double kNotABrowser = -1;

// Makes one getter for each constant, because registration takes a plain function pointer that has
// no place for a value of its own.
template <int Value>
bool GetConstant(CInstance*, int32_t, RValue* out) {
    RValue_SetReal(out, Value);
    return true;
}

bool GetOsDevice(CInstance*, int32_t, RValue* out) {
    RValue_SetReal(out, g_DeviceType);
    return true;
}

bool GetOsVersion(CInstance*, int32_t, RValue* out) {
    // The version text is read and packed again on each access, so a script that reads os_version
    // in a tight loop repeats that work.
    RValue_SetReal(out, OS_GetVersionCode());
    return true;
}

bool GetBrowserWidth(CInstance*, int32_t, RValue* out) {
    // There is no browser here, so the browser size is answered with the size of the window.
    RValue_SetReal(out, GR_Window_GetWindowWidth());
    return true;
}

bool GetBrowserHeight(CInstance*, int32_t, RValue* out) {
    RValue_SetReal(out, GR_Window_GetWindowHeight());
    return true;
}

}  // namespace

void BuiltinVariable_RegisterOS() {
    BuiltinVariable_Add("os_type", &GetConstant<int(kOsTypeIos)>, nullptr);
    BuiltinVariable_Add("os_device", &GetOsDevice, nullptr);
    BuiltinVariable_Add("os_version", &GetOsVersion, nullptr);
    BuiltinVariable_Add("os_browser", &GetConstant<int(kNotABrowser)>, nullptr);
    BuiltinVariable_Add("browser_width", &GetBrowserWidth, nullptr);
    BuiltinVariable_Add("browser_height", &GetBrowserHeight, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Pause signal
// ---------------------------------------------------------------------------------------------

namespace {

// A registered pause waits in the first flag until the next update moves it to the second, which
// scripts see. It stays visible for one update: register, update (paused), update (no longer
// paused). Several registrations before the same update count as one.
bool s_PauseRegistered = false;
bool s_PausedThisFrame = false;

}  // namespace

void OS_RegisterPauseEvent() { s_PauseRegistered = true; }

void OS_UpdatePauseEvent() {
    // The new registration is looked at first, so a pause registered during a paused frame keeps
    // the state up for another one instead of clearing it.
    if (s_PauseRegistered) {
        ConsoleChannel.Printf("Pause event has been registered for this frame\n");
        s_PausedThisFrame = true;
        s_PauseRegistered = false;
    } else if (s_PausedThisFrame) {
        ConsoleChannel.Printf("Pause event has been unregistered\n");
        s_PausedThisFrame = false;
    }
}

bool OS_IsPausedThisFrame() { return s_PausedThisFrame; }

void F_OsIsPaused(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(result, s_PausedThisFrame ? 1.0 : 0.0);
}

// ---------------------------------------------------------------------------------------------
// GUI size and the application surface
// ---------------------------------------------------------------------------------------------

namespace {

void F_DisplaySetGuiSize(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, 0.0);
    GUI_SetSize(PZGI32(args, 0), PZGI32(args, 1));
}

// Registered with two arguments; takes as many as were passed, up to four. A call with fewer than
// two arrives padded with undefined values, which count as not passed.
void F_DisplaySetGuiMaximise(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // Defaults for what the script leaves out: scales of 1 and offsets of 0.
    float values[4] = {1.0f, 1.0f, 0.0f, 0.0f};
    int32_t count = argc < 0 ? 0 : argc > 4 ? 4 : argc;
    while (count > 0 && args[count - 1].Kind() == KIND_UNDEFINED) --count;
    // Only trailing undefined values were dropped, so one in front of a real value is still read.
    // For (2, undefined) the count is 1 and the values are 2, 1, 0, 0; the count goes along so
    // that the window state can tell given values from defaults.
    for (int32_t i = 0; i < count; ++i) values[i] = PZGF(args, i);
    GUI_SetMaximise(count, values);
}

void F_DisplayGetGuiWidth(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(result, GUI_GetWidth());
}

void F_DisplayGetGuiHeight(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(result, GUI_GetHeight());
}

// Turning the surface off keeps its size, so that turning it on again makes it as it was: the draw
// pass frees the surface and makes it anew at the room's render size, so the size goes with it as a
// pending resize (one the game asked for itself stays, being newer). Turned on again before the
// draw pass freed it, the surface is still that size and the request is dropped.
void F_ApplicationSurfaceEnable(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const bool on = PZGR(args, 0) > 0.5;
    // Once the draw pass has freed the surface this is false, even if the old width and height are
    // still set. Both blocks below are then skipped, and the pending resize survives to size the
    // new surface.
    const bool sized = GR_Surface_Exists(g_ApplicationSurface) && g_ApplicationWidth > 0 && g_ApplicationHeight > 0;
    // The enabled state read here is the one before this call, so the switch itself has to come
    // last. A surface that is already off is not recorded again, and its pending size is left as
    // it was.
    if (GR_Window_GetAppSurfaceEnabled() && sized) {
        GR_Window_SetAppSurfaceSize(g_ApplicationWidth, g_ApplicationHeight);
        // A negative pending width means that no resize waits; otherwise the game's own request is
        // kept.
        if (!on && g_ApplicationPendingWidth < 0) GR_Surface_RequestAppResize(g_ApplicationWidth, g_ApplicationHeight);
    }
    // Turning a 1280 by 720 surface off leaves a pending resize of 1280 by 720. If it is turned on
    // again while it still exists, the two sizes match and the request is taken out, with the
    // values thrown away. A request for a different size fails the comparison and stays.
    if (on && sized && g_ApplicationPendingWidth == g_ApplicationWidth &&
        g_ApplicationPendingHeight == g_ApplicationHeight) {
        int32_t w = 0, h = 0;
        GR_Surface_TakeAppResize(&w, &h);
    }
    GR_Window_SetAppSurfaceEnabled(on);
}

void F_ApplicationSurfaceDrawEnable(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    g_ApplicationSurfaceDrawEnable = PZGR(args, 0) > 0.5;
}

void F_ApplicationSurfaceIsEnabled(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(result, GR_Window_GetAppSurfaceEnabled() ? 1.0 : 0.0);
}

// A device's raw window position in GUI space, floored; undefined for a device outside 0 ... 9.
void DeviceToGui(RValue* result, RValue* args, bool wantY) {
    const int32_t device = PZGI32(args, 0);
    if (device < 0 || device >= IO_MOUSE_DEVICES) return;
    float gx = 0, gy = 0;
    // Both coordinates go in even though one is wanted, since the mapping takes a whole point.
    Display_DeviceToGUI(&gx, &gy, float(IO_MouseRawX(device)), float(IO_MouseRawY(device)));
    // Floors rather than truncates, so positions left of or above the GUI round the same way as
    // those inside it: -0.5 becomes -1, where a cast to an integer would give 0.
    RValue_SetReal(result, std::floor(double(wantY ? gy : gx)));
}

void F_DeviceMouseXToGui(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    DeviceToGui(result, args, false);
}

void F_DeviceMouseYToGui(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    DeviceToGui(result, args, true);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Device and system built-ins
// ---------------------------------------------------------------------------------------------

namespace {

void F_GetPlatform(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { RValue_SetReal(result, Platform_GetOSType()); }
void F_GetDevice(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { RValue_SetReal(result, g_DeviceType); }
// Serves several registered names that have no real answer here. Like F_False and F_True it gives
// a plain number, not a boolean value.
void F_Zero(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { RValue_SetReal(result, 0.0); }
void F_False(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { RValue_SetReal(result, 0.0); }
void F_True(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { RValue_SetReal(result, 1.0); }

void F_GetTimer(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    // A double holds whole microseconds exactly up to 2 to the power of 53, far beyond any running
    // time.
    RValue_SetReal(result, double(Timing_GetMicroseconds()));
}

void F_TiltX(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { RValue_SetReal(result, Accelerometer_X()); }
void F_TiltY(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { RValue_SetReal(result, Accelerometer_Y()); }
void F_TiltZ(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { RValue_SetReal(result, Accelerometer_Z()); }

void F_OsGetConfig(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    // A header without a configuration name, null or empty, is reported as "Default".
    RValue_SetString(result, g_GameHeader.config && *g_GameHeader.config ? g_GameHeader.config : "Default");
}

void F_OsGetInfo(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { RValue_SetReal(result, OS_BuildInfoMap()); }
void F_OsGetLanguage(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { RValue_SetString(result, OS_GetLanguage()); }
void F_OsGetRegion(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { RValue_SetString(result, OS_GetRegion()); }

// Every status query of the network layer answers the same here: connected (2) when the internet
// can be reached. The attempt value picks the query; an unknown one is an error.
void F_OsIsNetworkConnected(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // Set before the argument is checked, so the error path also leaves a boolean false.
    RValue_SetBool(result, false);
    // The built-in is registered with no arguments, so the optional one has to be looked for by
    // hand. When it is absent or undefined the query counts as 1, which lies in the accepted range
    // of 0 to 3.
    int32_t attempt = 1;
    if (argc >= 1 && args[0].Kind() != KIND_UNDEFINED) attempt = PZGI32(args, 0);
    if (attempt < 0 || attempt > 3) {
        Error_Report("os_is_network_connected called with unsupported attempt_connection parameter (%d)\n", attempt);
        return;
    }
    const int32_t status = OS_IsInternetAvailable() ? 2 : 0;
    RValue_SetBool(result, status == 2);
}

void F_OsPowerSaveEnable(RValue*, CInstance*, CInstance*, int32_t, RValue* args) { OS_PowerSaveEnable(PZGB(args, 0)); }

void F_DisplayGetDpiX(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { RValue_SetReal(result, Display_GetDPIX()); }
void F_DisplayGetDpiY(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { RValue_SetReal(result, Display_GetDPIY()); }

void F_ApplicationGetPosition(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    int32_t corners[4] = {};
    GR_Window_GetAppSurfaceRect(&corners[0], &corners[1], &corners[2], &corners[3]);
    CScriptArray* array = CScriptArray::New();
    // The array is handed to the result even when it could not be sized; returning without that
    // would leave nobody owning it.
    if (!array->Resize(4)) {
        RValue_SetArrayAdopt(result, array);
        return;
    }
    for (int32_t i = 0; i < 4; ++i) RValue_SetReal(array->GetElement(i), corners[i]);
    RValue_SetArrayAdopt(result, array);
}

void F_OsLockOrientation(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, 0.0);
    if (PZGI32(args, 0) > 0) {
        // Locking allows only the orientation in use at this moment: a current orientation of 1
        // leaves portrait alone allowed. A later call locks to whatever is current by then.
        const int32_t o = GetDisplayOrientation();
        OS_SetOrientationMask(o == 0, o == 1, o == 2, o == 3);
    } else {
        // Unlocking does not restore an earlier mask but goes back to the game's own settings, so
        // a choice made through os_set_orientation_lock is lost.
        const IniSettings& ini = g_IniSettings;
        OS_SetOrientationMask(ini.orientLandscape, ini.orientPortrait, ini.orientLandscapeFlipped, ini.orientPortraitFlipped);
    }
}

void F_OsSetOrientationLock(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, 0.0);
    // The script can only choose between landscape and portrait; both flipped forms are switched
    // off whatever the settings allow.
    OS_SetOrientationMask(PZGB(args, 0), PZGB(args, 1), false, false);
}

void F_DeviceMouseX(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, GR_Window_ViewsMouseX(PZGI32(args, 0)));
}

void F_DeviceMouseY(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, GR_Window_ViewsMouseY(PZGI32(args, 0)));
}

// ---- URLs ----

constexpr size_t kFileURLLimit = 1024;  // "file:/", the path and its terminator

void OpenURLText(const char* text) {
    // A colon in second place does not count as a protocol, so "C:notes.txt" is looked up as a
    // file while "mailto:someone" goes out as a URL. So is a text without a colon looked up as a
    // file.
    const char* colon = strchr(text, ':');
    if (!colon || colon == text + 1) {
        // A file of the save area, else of the bundle.
        char path[LOADSAVE_PATH_SIZE] = {};
        // The save area is asked first, so a saved file hides a bundled one of the same name, as
        // in DigestFile.
        if (LoadSave_SaveFileExists(text)) LoadSave_MapSavePath(path, text);
        else if (LoadSave_BundleFileExists(text)) LoadSave_MapBundlePath(path, text);
        else {
            Error_Report("Protocol missing from URL. Should start with http, https, mailto etc or reference a saved or included file.");
            return;
        }
        // The path started out zeroed, so it is still empty if the mapping gave none, and there is
        // nothing to open.
        if (!path[0]) return;
        const std::string url = std::string("file:/") + path;
        // A cut path would open another file than the one named: open nothing instead.
        if (url.size() + 1 > kFileURLLimit) {
            ConsoleChannel.Printf("url_open :: nothing is opened, the file URL would be longer than %d bytes: %s\n",
                                  int32_t(kFileURLLimit - 1), text);
            return;
        }
        Platform_OpenURL(url.c_str());
        return;
    }
    // The comparison ignores case, so "FILE:/" is turned down as well. Files can be reached only
    // by their name in the save area or the bundle, through the branch above.
    if (strncasecmp(text, "file:/", 6) == 0) {
        Error_Report("file URI protocol not support.");
        return;
    }
    Platform_OpenURL(text);
}

void OpenURL(RValue* result, int32_t argc, RValue* args, int32_t wanted) {
    RValue_SetReal(result, 0.0);
    // The three built-ins share this body and differ only in the exact count they ask for. Only
    // the first argument, the address, is checked and used; the further ones of the longer forms
    // have no effect.
    if (argc != wanted) {
        Error_Report("Illegal argument count");
        return;
    }
    if (args[0].Kind() != KIND_STRING) {
        Error_Report("Illegal argument type");
        return;
    }
    OpenURLText(PZGS(args, 0));
}

void F_UrlOpen(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) { OpenURL(result, argc, args, 1); }
void F_UrlOpenExt(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) { OpenURL(result, argc, args, 2); }
void F_UrlOpenFull(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) { OpenURL(result, argc, args, 3); }
void F_UrlGetDomain(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { RValue_SetString(result, "localhost"); }

// ---- The rating prompt ----

std::string s_RatingURL;         // kept while the prompt is up, one at a time
std::string s_LastRatingText;    // what the last prompt showed

// The prompt's buttons: 0 cancel (the no text), 1 the further one (the yes text). In a window a
// native box asks at once; without one the next scripted answer does ("yes" presses the further
// button, anything else cancels).
int32_t AskRating(const char* text, const char* no, const char* yes) {
    // The button order makes the box's answer agree with the scripted one: "no" at index 0 and
    // "yes" at index 1. With neither a box nor a scripted answer the prompt counts as cancelled.
    const DialogHostHooks& hooks = DialogHost_Hooks();
    if (hooks.showMessageBox) {
        const char* buttons[] = {no, yes};
        return hooks.showMessageBox("", text, buttons, 2);
    }
    DialogAnswer answer;
    if (!DialogScript_Next(&answer)) return 0;
    return answer.line == "yes" ? 1 : 0;
}

void F_ShopLeaveRating(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc < 4) return;
    // strtod reads only the leading number, so "10.3.1" counts as 10.3 and "9.3.5" as 9.3. From
    // 10.3 on no prompt is shown, and the last text is left as it was.
    if (strtod(Host_SystemVersion().c_str(), nullptr) >= 10.3) return;
    std::string text = PZGS(args, 0);
    // The script's '#' stands for a line break, so the log, the prompt and OS_LastRatingText all
    // see the text with the breaks put in.
    for (char& c : text)
        if (c == '#') c = '\n';
    s_LastRatingText = text;
    s_RatingURL = PZGS(args, 3);
    // The script passes the yes text before the no text, while AskRating takes them the other way
    // round. Both are copied, so they do not depend on the arguments while the prompt is up.
    const std::string no = PZGS(args, 2), yes = PZGS(args, 1);
    DebugChannel.Printf("Rating prompt: %s\n", text.c_str());
    if (AskRating(text.c_str(), no.c_str(), yes.c_str()) == 1) {
        // The address is copied out and the stored one cleared before it is opened, so no prompt
        // counts as pending during that call.
        const std::string url = s_RatingURL;
        s_RatingURL.clear();
        Platform_OpenURL(url.c_str());
    }
    s_RatingURL.clear();
}

// ---- Cloud and analytics ----

// The id the next asynchronous request gets: the empty back end starts none, so the game is given
// the id without a request or an event behind it.
double NextRequestId() { return double(AsyncQueue_PeekNextRequestId()); }

bool CheckCloudArguments(int32_t argc, RValue* args) {
    if (argc != 2) {
        Error_Report("Illegal argument count");
        return false;
    }
    // Refused only when neither argument is a text. One that is not is let through, and the
    // callers replace it with an empty text, so they must keep testing each kind before reading
    // it.
    if (args[0].Kind() != KIND_STRING && args[1].Kind() != KIND_STRING) {
        Error_Report("Illegal argument type");
        return false;
    }
    return true;
}

void F_CloudFileSave(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!CheckCloudArguments(argc, args)) return;
    // The id is read before any work, but a file that cannot be found or read answers 0 instead of
    // it.
    const double id = NextRequestId();
    const char* name = args[0].Kind() == KIND_STRING ? PZGS(args, 0) : "";
    char path[LOADSAVE_PATH_SIZE] = {};
    if (LoadSave_SaveFileExists(name)) LoadSave_MapSavePath(path, name);
    else if (LoadSave_BundleFileExists(name)) LoadSave_MapBundlePath(path, name);
    else {
        ConsoleChannel.Printf("ERROR!!! :: Failed to open file: %s\n", name);
        RValue_SetReal(result, 0.0);
        return;
    }
    uint32_t length = 0;
    // The block belongs to this function and is freed once the request has been made, so a back
    // end that works later would need its own copy.
    uint8_t* contents = LoadSave_ReadWholeFile(path, &length);
    if (!contents) {
        ConsoleChannel.Printf("ERROR!!! :: Failed to open file: %s\n", path);
        RValue_SetReal(result, 0.0);
        return;
    }
    Cloud_Request(reinterpret_cast<const char*>(contents), args[1].Kind() == KIND_STRING ? PZGS(args, 1) : "");
    MM_Free(contents);
    RValue_SetReal(result, id);
}

void F_CloudStringSave(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!CheckCloudArguments(argc, args)) return;
    const double id = NextRequestId();
    Cloud_Request(args[0].Kind() == KIND_STRING ? PZGS(args, 0) : "", args[1].Kind() == KIND_STRING ? PZGS(args, 1) : "");
    RValue_SetReal(result, id);
}

void F_CloudSynchronise(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    const double id = NextRequestId();
    Cloud_Synchronise();
    RValue_SetReal(result, id);
}

// The input replay: the flags are a whole number (only bits 0-2 mean anything), the file names
// texts of the save area.
void F_WvcRecordInputPlayback(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    InputReplay_StartRecording(PZGI32(args, 0) & (INPUT_REPLAY_MOUSE0 | INPUT_REPLAY_ALL_MICE | INPUT_REPLAY_KEYBOARD));
}
void F_WvcSaveInputPlayback(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    InputReplay_SaveRecording(PZGS(args, 0));
}
void F_WvcInputPlayback(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    // The recording has to be loaded before playback starts, as the start call is given no name of
    // its own.
    InputReplay_LoadPlayback(PZGS(args, 0));
    InputReplay_StartPlayback();
}

// Release mode turns the checks of the ds_grid accessors and the vertex writers off; the result stays
// undefined.
void F_VslReleaseMode(RValue*, CInstance*, CInstance*, int32_t, RValue* args) { SetReleaseMode(PZGR(args, 0) < 0.5); }

void F_AnalyticsEvent(RValue*, CInstance*, CInstance*, int32_t, RValue* args) { Analytics_Event(PZGS(args, 0)); }

void F_AnalyticsEventExt(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // Registered with -1, so nothing has checked the count before this point and even the name may
    // be absent.
    if (argc < 1) return;
    const char* name = PZGS(args, 0);
    if (argc < 3) {
        Analytics_Event(name);
        return;
    }
    std::vector<AnalyticsPair> pairs;
    bool malformed = false;
    // Takes the arguments after the name two at a time. With four in all, the pair at 1 and 2 is
    // read and the one left over at 3 is ignored.
    for (int32_t i = 1; i + 1 < argc; i += 2) {
        if (args[i].Kind() != KIND_STRING || args[i + 1].Kind() != KIND_REAL) {
            // One bad pair rejects the whole event, but the loop goes on, so the error is reported
            // once however many pairs are wrong.
            malformed = true;
            continue;
        }
        pairs.push_back({PZGS(args, i), args[i + 1].val});
    }
    if (malformed) {
        Error_Report("malformed analytics parameter must be string, number pair");
        return;
    }
    if (pairs.empty()) Analytics_Event(name);
    else Analytics_EventExt(name, pairs.data(), int32_t(pairs.size()));
}

}  // namespace

// The pointer belongs to the stored text and holds only until the next prompt replaces it.
const char* OS_LastRatingText() { return s_LastRatingText.c_str(); }

void Cloud_Request(const char*, const char*) {}
void Cloud_Synchronise() {}

// ---------------------------------------------------------------------------------------------
// Clipboard (registered by the misc registrar)
// ---------------------------------------------------------------------------------------------

void F_ClipboardHasText(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetBool(result, Host_Clipboard_HasText());
}

void F_ClipboardGetText(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    std::string text;
    // Without a text on the clipboard the result is left as it came in.
    if (Host_Clipboard_GetText(&text)) RValue_SetString(result, text.c_str());
}

void F_ClipboardSetText(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, 0.0);
    // A value that is not a text is put on the clipboard in its text form, so a number can be
    // copied without converting it first.
    if (args[0].Kind() == KIND_STRING) Host_Clipboard_SetText(PZGS(args, 0));
    else Host_Clipboard_SetText(RValue_GetText(&args[0]));
}

// ---------------------------------------------------------------------------------------------
// Registration
// ---------------------------------------------------------------------------------------------

namespace {

// One row of the registration table: the script's name, the routine and the argument count handed
// to Function_Register. A count of -1 goes with a routine that checks its own arguments, as
// F_AnalyticsEventExt does.
struct PazuRegistration {
    const char* name;
    BuiltinRoutine entry;
    int32_t argc;
};

// The order fixes the members' indices in the built-in table.
const PazuRegistration kPazuRegistrations[] = {
    // The shell's video names.
    {"video_open", F_VideoOpen, 1},
    {"video_close", F_VideoClose, 0},
    {"video_draw", F_VideoDraw, 0},
    {"video_set_volume", F_VideoSetVolume, 1},
    {"video_pause", F_VideoPause, 0},
    {"video_resume", F_VideoResume, 0},
    {"video_enable_loop", F_VideoEnableLoop, 1},
    {"video_seek_to", F_VideoSeekTo, 1},
    {"video_get_duration", F_VideoGetDuration, 0},
    {"video_get_position", F_VideoGetPosition, 0},
    {"video_get_status", F_VideoGetStatus, 0},
    {"video_get_format", F_VideoGetFormat, 0},
    {"video_is_looping", F_VideoIsLooping, 0},
    {"video_get_volume", F_VideoGetVolume, 0},
    // Virtual keys.
    {"virtual_key_add", F_VirtualKeyAdd, 5},
    {"virtual_key_delete", F_VirtualKeyDelete, 1},
    {"virtual_key_show", F_VirtualKeyShow, 1},
    {"virtual_key_hide", F_VirtualKeyHide, 1},
    // Device and system queries.
    {"Pazu_GetPlatform", F_GetPlatform, 0},
    {"Pazu_GetDevice", F_GetDevice, 0},
    {"Pazu_GetCPUDetails", F_Zero, 0},
    {"get_timer", F_GetTimer, 0},
    {"device_get_tilt_x", F_TiltX, 0},
    {"device_get_tilt_y", F_TiltY, 0},
    {"device_get_tilt_z", F_TiltZ, 0},
    {"device_is_keypad_open", F_False, 0},
    {"os_get_config", F_OsGetConfig, 0},
    {"Pazu_GetSessionKey", F_Zero, 0},
    {"os_get_info", F_OsGetInfo, 0},
    {"os_get_language", F_OsGetLanguage, 0},
    {"os_get_region", F_OsGetRegion, 0},
    {"os_request_permission", F_Zero, 1},
    {"os_check_permission", F_Zero, 1},
    {"code_is_compiled", F_Zero, 0},
    {"os_is_paused", F_OsIsPaused, 0},
    {"window_has_focus", F_True, 0},
    {"os_is_network_connected", F_OsIsNetworkConnected, 0},
    {"os_powersave_enable", F_OsPowerSaveEnable, 1},
    // Display.
    {"display_get_dpi_x", F_DisplayGetDpiX, 0},
    {"display_get_dpi_y", F_DisplayGetDpiY, 0},
    {"display_set_gui_size", F_DisplaySetGuiSize, 2},
    {"display_set_gui_maximise", F_DisplaySetGuiMaximise, 2},
    {"display_set_gui_maximize", F_DisplaySetGuiMaximise, 2},
    {"display_get_gui_width", F_DisplayGetGuiWidth, 0},
    {"display_get_gui_height", F_DisplayGetGuiHeight, 0},
    {"application_get_position", F_ApplicationGetPosition, 0},
    {"application_surface_enable", F_ApplicationSurfaceEnable, 1},
    {"application_surface_draw_enable", F_ApplicationSurfaceDrawEnable, 1},
    {"application_surface_is_enabled", F_ApplicationSurfaceIsEnabled, 0},
    // Orientation.
    {"os_lock_orientation", F_OsLockOrientation, 1},
    {"os_set_orientation_lock", F_OsSetOrientationLock, 2},
    // Pointer devices.
    {"device_mouse_check_button", F_MouseCheckButton, 2},
    {"device_mouse_check_button_pressed", F_MouseCheckButtonPressed, 2},
    {"device_mouse_check_button_released", F_MouseCheckButtonReleased, 2},
    {"device_mouse_x", F_DeviceMouseX, 1},
    {"device_mouse_y", F_DeviceMouseY, 1},
    {"device_mouse_raw_x", F_MouseXRaw, 1},
    {"device_mouse_raw_y", F_MouseYRaw, 1},
    {"device_mouse_x_to_gui", F_DeviceMouseXToGui, 1},
    {"device_mouse_y_to_gui", F_DeviceMouseYToGui, 1},
    // URLs and rating.
    {"url_open", F_UrlOpen, 1},
    {"url_open_ext", F_UrlOpenExt, 2},
    {"url_open_full", F_UrlOpenFull, 3},
    {"url_get_domain", F_UrlGetDomain, 1},
    {"shop_leave_rating", F_ShopLeaveRating, 4},
    // Cloud, analytics, input playback, release mode.
    {"cloud_file_save", F_CloudFileSave, 2},
    {"cloud_string_save", F_CloudStringSave, 2},
    {"cloud_synchronise", F_CloudSynchronise, 0},
    {"analytics_event", F_AnalyticsEvent, 1},
    {"analytics_event_ext", F_AnalyticsEventExt, -1},
    {"wvc_record_input_playback", F_WvcRecordInputPlayback, 1},
    {"wvc_save_input_playback", F_WvcSaveInputPlayback, 1},
    {"wvc_input_playback", F_WvcInputPlayback, 1},
    {"vsl_release_mode", F_VslReleaseMode, 1},
    // Digests and encoding.
    {"base64_encode", F_Base64Encode, 1},
    {"base64_decode", F_Base64Decode, 1},
    {"md5_string_utf8", F_MD5StringUTF8, 1},
    {"md5_string_unicode", F_MD5StringUnicode, 1},
    {"md5_file", F_MD5File, 1},
    {"sha1_string_utf8", F_SHA1StringUTF8, 1},
    {"sha1_string_unicode", F_SHA1StringUnicode, 1},
    {"sha1_file", F_SHA1File, 1},
};

}  // namespace

void Function_Pazu_Init() {
    // The shell's names come first: the deprecated in-app purchase calls, then video.
    Function_IAP_Init();
    // Rows are registered in table order between the two other groups, so a row inserted in the
    // middle moves the index of each built-in after it, including those
    // Function_OtherPlatforms_Init adds.
    for (const PazuRegistration& r : kPazuRegistrations) Function_Register(r.name, r.entry, r.argc);
    Function_OtherPlatforms_Init();
}
