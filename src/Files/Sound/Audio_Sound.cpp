// Sound assets: the "SOND", "AUDO" and "AGRP" readers (package bytes are untrusted: every offset,
// count and size is checked through the bounded reader before use), the preparation of the sounds
// into AL buffers, and the look-ups by id and name.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Guard.h"
#include "Files/Runner/Runner_PackageReader.h"
#include "Files/Sound/Audio_Group.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_Ogg.h"
#include "Files/Sound/Audio_Sound.h"
#include "Files/Sound/DIZezaDU/AL.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"
#include "Files/Sound/Audio_Voice.h"

namespace {

// Builds the sound records from the package, prepares them for playing and turns ids into records.
// Audio_Load creates the records, Audio_WAVs points them at their bytes, and preparation makes an
// AL buffer or notes where the compressed bytes lie. AudioGroup_Load has to come before
// Audio_WAVs, which asks whether groups exist, and a sound without data is skipped by preparation.
// The records point into the package, so its memory must outlive them. An id's range selects its
// table: package sounds from 0, then buffer sounds, queues, streams and voices from the bases
// here.
constexpr int32_t kBufferSoundBase = 100000, kQueueBase = 200000, kStreamBase = 300000, kVoiceBase = 400000;
// The last field read from a record is the 4-byte audio index at offset 32, hence 36.
constexpr uint32_t kSoundRecordBytes = 36;

// The tables live for the whole process (never destroyed at exit), so a start that fails before
// the game's clean-up still holds everything it read.
using SoundTable = std::vector<CSoundAsset*>;
using NameTable = std::vector<char*>;
SoundTable &s_Sounds = *new SoundTable, &s_BufferSounds = *new SoundTable, &s_Queues = *new SoundTable,
           &s_Streams = *new SoundTable;
NameTable& s_SoundNames = *new NameTable;

void Clear(std::vector<CSoundAsset*>& table) {
    for (CSoundAsset* s : table) Guard_Destroy(s);
    table.clear();
}

void ClearNames(std::vector<char*>& names) {
    for (char* n : names) MM_Free(n);
    names.clear();
}

char* Copy(const char* text) { return text ? pz_strdup(text) : nullptr; }

// Below 100, a positive kind is both streamed and compressed, and others are neither. From 100 on
// each kind is listed: 102 stays compressed in memory, 103 is decoded during preparation, and 101
// or an unknown kind leaves the flags as constructed.
void SetKind(CSoundAsset* s, int32_t kind) {
    if (kind < 100) {
        s->streamed = s->compressed = kind > 0;
        return;
    }
    switch (kind) {
        case 100: s->streamed = s->compressed = 1; break;
        case 101: break;
        case 102: s->compressed = 1; break;
        case 103: s->decompressOnLoad = 1; break;
        default: break;
    }
}

}  // namespace

// ---- GainRamp -----------------------------------------------------------------------------------

float Audio_FiniteGain(float gain) { return std::isfinite(gain) && gain > 0 ? gain : 0.0f; }

// A new ramp starts from the current value, so replacing one halfway makes no jump. The value then
// moves only when Update is called.
void GainRamp::Set(float to, int32_t milliseconds) {
    // Every gain that reaches a ramp is a finite number of at least 0: a ramp from or to infinity
    // passes through NaN (inf - inf), which the layer refuses for every voice it multiplies.
    to = Audio_FiniteGain(to);
    // Start and target are set too, because Update copies the target into the value while no ramp
    // runs.
    if (milliseconds <= 0) {
        value = start = target = to;
        duration = 0;
        return;
    }
    start = value;
    target = to;
    startTime = Audio_Now();
    // Audio_Now counts microseconds, so 500 ms becomes 500000.
    duration = int64_t(milliseconds) * 1000;
}

void GainRamp::Update() {
    if (duration <= 0) {
        value = target;
        return;
    }
    const int64_t elapsed = Audio_Now() - startTime;
    // The end takes the target itself, free of rounding, and a zero duration marks the ramp as
    // finished.
    if (elapsed >= duration) {
        value = target;
        duration = 0;
        return;
    }
    // From 1.0 to 0.2 over 500 ms, after 125 ms the fraction is 0.25 and the value 1.0 - 0.8 *
    // 0.25 = 0.8.
    value = start + (target - start) * float(double(elapsed) / double(duration));
}

// The data and compressedData pointers are not freed here: the loading code aims them into the
// package, which the record does not own.
CSoundAsset::~CSoundAsset() {
    MM_Free(fileName);
    MM_Free(filePath);
    // The AL buffer goes first: it leaves every source under the context's lock, which the mixer
    // holds while it reads the bytes, so no block still reads them when the release frees them.
    if (alBuffer > 0 && alIsBuffer(alBuffer)) alDeleteBuffers(1, &alBuffer);
    Buffer_Release(buffer);
}

// ---- Readers ------------------------------------------------------------------------------------

bool Audio_Load(const uint8_t* body, uint32_t size, const PackageSpan& package) {
    ConsoleChannel.Printf("Audio_Load()\n");
    PackageReader table = PackageReader::Chunk(package, "SOND", body, size);
    const uint32_t n = table.U32();
    // The count is checked before it sizes the tables.
    if (!table.Count(n, 4, "sound offsets")) return false;
    // Records beyond the new count go; the names table follows the sounds table.
    for (size_t i = n; i < s_Sounds.size(); ++i) Guard_Destroy(s_Sounds[i]);
    for (size_t i = n; i < s_SoundNames.size(); ++i) MM_Free(s_SoundNames[i]);
    // Shrinking drops the slots past n, so their records and names had to be freed above; growing
    // adds null slots.
    s_Sounds.resize(n, nullptr);
    s_SoundNames.resize(n, nullptr);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t at = table.U32();
        // The old record and name are freed and nulled before the new ones are read, so a failed
        // return further down leaves no dangling pointer in the tables.
        Guard_Destroy(s_Sounds[i]);
        s_Sounds[i] = nullptr;
        MM_Free(s_SoundNames[i]);
        s_SoundNames[i] = nullptr;
        // A zero offset leaves the slot empty, but it still counts, so later sounds keep their
        // ids.
        if (at == 0) continue;
        char id[48];
        std::snprintf(id, sizeof id, "SOND (sound %u)", i);
        PackageReader record(package, id, at, kSoundRecordBytes);
        const uint32_t nameAt = record.U32At(0), fileAt = record.U32At(12);
        const int32_t kind = record.S32At(4), group = record.S32At(28), audioIndex = record.S32At(32);
        const float volume = record.F32At(20);
        // The texts lie outside the 36-byte record, so a second reader spanning the whole package
        // fetches them.
        PackageReader texts(package, id, 0, package.size);
        const char* name = texts.Text(nameAt, "the sound's name");
        const char* file = texts.Text(fileAt, "the sound's file name");
        // Both readers are asked once, after all reads and before anything is allocated.
        if (!record.Ok() || !texts.Ok()) return false;
        auto* sound = new CSoundAsset;
        sound->fileName = Copy(file);
        // Zero milliseconds applies the volume at once, and Set turns a negative or non-finite
        // volume from the package into 0.
        sound->gain.Set(volume, 0);
        sound->audioIndex = audioIndex;
        sound->group = group;
        sound->alBuffer = 0;
        SetKind(sound, kind);
        s_Sounds[i] = sound;
        s_SoundNames[i] = Copy(name);
    }
    return true;
}

bool Audio_WAVs(const uint8_t* body, uint32_t size, const PackageSpan& package, int32_t group) {
    ConsoleChannel.Printf("Audio_WAVs()\n");
    PackageReader table = PackageReader::Chunk(package, "AUDO", body, size);
    const uint32_t m = table.U32();
    if (!table.Count(m, 4, "audio entry offsets")) return false;
    // Sounds refer to entries by index, in no fixed order, while the table is read front to back,
    // so the offsets are collected first.
    std::vector<uint32_t> offsets(m);
    for (uint32_t j = 0; j < m; ++j) offsets[j] = table.U32();
    // Every entry must hold its count word and that many bytes inside the package.
    for (uint32_t j = 0; j < m; ++j) {
        if (offsets[j] == 0) continue;
        const uint32_t at = offsets[j];
        const uint32_t count = package.Has(at, 4) ? package.U32(at) : 0;
        // The offset is tested before at + 4 is used. In a package of 1000 bytes, an entry at 900
        // may hold 96 bytes, ending exactly at 1000, but not 97.
        if (package.Has(at, 4) && package.Has(at + 4, count)) continue;
        const char* owner = nullptr;
        for (size_t i = 0; i < s_Sounds.size() && !owner; ++i)
            if (s_Sounds[i] && s_Sounds[i]->audioIndex == int32_t(j)) owner = s_SoundNames[i] ? s_SoundNames[i] : "";
        if (owner)
            return Code_LoadFailed("AUDO: the data of sound \"%s\" (entry %u at offset %u) runs past the end of the package",
                                   owner, j, at);
        return Code_LoadFailed("AUDO: entry %u at offset %u runs past the end of the package", j, at);
    }
    // The pointer returned is that of the count word, not of the samples; Audio_PrepareSound steps
    // over it. An index out of range or a zero offset gives null.
    auto dataOf = [&](const CSoundAsset* s) -> const uint8_t* {
        if (s->audioIndex < 0 || uint32_t(s->audioIndex) >= m || offsets[size_t(s->audioIndex)] == 0) return nullptr;
        return package.base + offsets[size_t(s->audioIndex)];
    };
    const bool groups = AudioGroup_Count() > 0;
    for (CSoundAsset* s : s_Sounds) {
        if (!s) continue;
        // With groups, only sounds of the given group are touched, so the others keep the data
        // they have. Without groups, each sound is moved to group 0 and only a call for group 0
        // supplies data.
        if (groups) {
            if (s->group == group) s->data = dataOf(s);
        } else {
            s->group = 0;
            if (group == 0) s->data = dataOf(s);
        }
    }
    return true;
}

bool AudioGroup_Load(const uint8_t* body, uint32_t size, const PackageSpan& package) {
    ConsoleChannel.Printf("AudioGroup_Load()\n");
    PackageReader table = PackageReader::Chunk(package, "AGRP", body, size);
    const uint32_t g = table.U32();
    if (!table.Count(g, 4, "audio group offsets")) return false;
    if (g == 0) return true;
    if (g > kMaxAudioGroups) return table.Fail("%u audio groups are more than a game may have (%u)", g, kMaxAudioGroups);
    // Names are gathered and checked first, so a bad entry returns before any group is created.
    std::vector<const char*> names(g, nullptr);
    uint64_t nameBytes = 0;
    for (uint32_t i = 0; i < g; ++i) {
        const uint32_t at = table.U32();
        char id[48];
        std::snprintf(id, sizeof id, "AGRP (group %u)", i);
        PackageReader record(package, id, at, 4);
        const char* name = record.Text(record.U32At(0), "the audio group's name");
        if (!record.Ok()) return false;
        names[i] = name;
        // Each name counts with its closing NUL, and the sum is 64 bits wide so it cannot wrap
        // before the limit is tested.
        nameBytes += std::strlen(name) + 1;
        if (nameBytes > kMaxAudioGroupNameBytes)
            return table.Fail("the audio groups' names are longer than %llu bytes in all",
                              static_cast<unsigned long long>(kMaxAudioGroupNameBytes));
    }
    AudioGroup_Create(int32_t(g));
    for (uint32_t i = 0; i < g; ++i) AudioGroup_SetName(int32_t(i), names[i]);
    return true;
}

// ---- Preparation ----------------------------------------------------------------------------------

void Audio_Prepare() {
    if (Audio_Off()) return;
    AudioGroup_BuildSoundLists();
    // Only group 0 is prepared here; sounds of other groups return early and are left to
    // Audio_PrepareGroup.
    for (CSoundAsset* s : s_Sounds)
        if (s) Audio_PrepareSound(s, 0);
}

void Audio_PrepareSound(CSoundAsset* sound, int32_t group) {
    if (Audio_NoAudio() || !sound || !sound->data) return;
    if (AudioGroup_Count() == 0) sound->group = 0;
    else if (sound->group != group) return;
    // Tested before the compressed flag, since kinds such as 100 set both. A streamed sound gets
    // no AL buffer, and a path left from before is dropped.
    if (sound->streamed) {
        MM_Free(sound->filePath);
        sound->filePath = nullptr;
        return;
    }
    // The readers checked that the count word and its bytes lie inside the package.
    uint32_t size;
    // Copied bytewise because the count word may lie at any address, aligned or not.
    std::memcpy(&size, sound->data, 4);
    const uint8_t* payload = sound->data + 4;
    if (sound->decompressOnLoad || sound->compressed) {
        // The bytes are referenced, not copied. They are set before the decoding below, which is
        // handed nothing but the sound.
        sound->compressedData = payload;
        sound->compressedSize = int32_t(size > uint32_t(INT32_MAX) ? INT32_MAX : size);
        if (sound->decompressOnLoad) {
            sound->alBuffer = DecompressOgg(sound);
            alBufferOwnData(sound->alBuffer);
        }
        return;
    }
    // Clears older errors, so the check after the creation speaks for this buffer alone. On
    // failure the sound keeps the alBuffer it had.
    alGetError();
    const int32_t buffer = alCreateBufferFromWAV(payload, size);
    if (alGetError() != AL_NO_ERROR) return;
    if (buffer != 0) sound->alBuffer = buffer;
}

// The group is told of each of its sounds, including those with nothing to prepare, so its
// progress does not depend on how a preparation ended.
void Audio_PrepareGroup(int32_t group) {
    for (CSoundAsset* s : s_Sounds)
        if (s && s->group == group) {
            Audio_PrepareSound(s, group);
            AudioGroup_SoundPrepared(group);
        }
}

// ---- Look-ups -------------------------------------------------------------------------------------

namespace {

CSoundAsset* FindSound(int32_t id) {
    // The index is 64 bits wide because a very low id less a base would overflow 32 bits. Id
    // 200003 becomes slot 3 of the queues. The bases are 100000 apart and tried in rising order,
    // so a table with more slots than that would hide the next range.
    auto in = [](const std::vector<CSoundAsset*>& table, int64_t i) {
        return i >= 0 && uint64_t(i) < table.size();
    };
    if (id >= 0 && size_t(id) <= s_Sounds.size()) return size_t(id) < s_Sounds.size() ? s_Sounds[size_t(id)] : nullptr;
    if (in(s_BufferSounds, int64_t(id) - kBufferSoundBase)) return s_BufferSounds[size_t(id - kBufferSoundBase)];
    if (in(s_Queues, int64_t(id) - kQueueBase)) return s_Queues[size_t(id - kQueueBase)];
    if (in(s_Streams, int64_t(id) - kStreamBase)) {
        CSoundAsset* s = s_Streams[size_t(id - kStreamBase)];
        // A destroyed stream may still occupy its slot, but is no longer found by its id.
        return s && !s->destroyed ? s : nullptr;
    }
    return nullptr;
}

}  // namespace

CSoundAsset* Audio_GetSound(int32_t id) { return Guard_Resolved(FindSound(id)); }

// The loop does not stop at a match, so of several sounds with the same name the last one's index
// is returned. Case matters.
int32_t Audio_Find(const char* name) {
    if (!name) return -1;
    int32_t found = -1;
    for (size_t i = 0; i < s_SoundNames.size(); ++i)
        if (s_SoundNames[i] && !std::strcmp(s_SoundNames[i], name)) found = int32_t(i);
    return found;
}

const char* Audio_GetSoundName(int32_t index) {
    return index >= 0 && size_t(index) < s_SoundNames.size() ? s_SoundNames[size_t(index)] : nullptr;
}

const char* Audio_GetName(int32_t id) {
    if (!Audio_Enabled()) return "<undefined>";
    // A voice id is first replaced by the index of the sound it plays. Buffer sounds, queues and
    // streams have no entry in the names table and come out as "<undefined>".
    if (id >= kVoiceBase) id = Audio_VoiceSoundIndex(id);
    const char* name = id >= 0 && size_t(id) < s_Sounds.size() && s_Sounds[size_t(id)] ? Audio_GetSoundName(id) : nullptr;
    return name ? name : "<undefined>";
}

int32_t Audio_SoundCount() { return int32_t(s_Sounds.size()); }

// Streams are appended and free slots are not reused: the first gets id 300000, the next 300001.
// The table takes ownership, and Audio_FreeSounds destroys what it holds.
int32_t Audio_AddStream(CSoundAsset* stream) {
    s_Streams.push_back(stream);
    return kStreamBase + int32_t(s_Streams.size()) - 1;
}

// These hand out the tables themselves. A slot's position is part of its id, so an entry may be
// nulled but not erased or moved.
std::vector<CSoundAsset*>& Audio_BufferSoundTable() { return s_BufferSounds; }
std::vector<CSoundAsset*>& Audio_QueueTable() { return s_Queues; }
std::vector<CSoundAsset*>& Audio_StreamTable() { return s_Streams; }

// ---- Engine services --------------------------------------------------------------------------------

void Audio_FreeSounds() {
    // First: a group still loading is joined before the sounds its thread prepares go.
    AudioGroup_FreeAll();
    Clear(s_Sounds);
    Clear(s_BufferSounds);
    Clear(s_Queues);
    Clear(s_Streams);
    ClearNames(s_SoundNames);
}

void Audio_UpdateSoundGains() {
    // Streams are not in this list, so their ramps do not advance here.
    for (auto* table : {&s_Sounds, &s_BufferSounds, &s_Queues})
        for (CSoundAsset* s : *table)
            if (s) s->gain.Update();
}
