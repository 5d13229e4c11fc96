// Saving and restoring the managed instances of one frame and the whole frame state, the state's
// text dumps, and the command line's state check.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Code/Code_Error.h"
#include "Files/Multiplayer/Multiplayer_Class.h"
#include "Files/Multiplayer/Multiplayer_Main.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Command.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_SaveRecord.h"
#include "Platform/GC.h"
#include "Platform/Instance.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"
#include "Platform/Random.h"

namespace {

constexpr uint32_t kLiveManagedMask = INSTFLAG_MANAGED | INSTFLAG_DEFERRED_DESTROY | INSTFLAG_DESTROYED;
constexpr int32_t kHeaderBytes = 12;
constexpr int32_t kRandomBytes = static_cast<int32_t>(sizeof(RandomState));
static_assert(sizeof(RandomState) == 72, "the generator record is 72 bytes");

bool IsLiveManaged(const CInstance* i) { return (i->instFlags & kLiveManagedMask) == INSTFLAG_MANAGED; }

// Every instance the walks visit, taken before anything runs: a Clean Up event may change the list.
std::vector<CInstance*> AllInstances() {
    std::vector<CInstance*> all;
    const int32_t n = Instance_LiveCount();
    all.reserve(static_cast<size_t>(n > 0 ? n : 0));
    for (int32_t i = 0; i < n; ++i)
        if (CInstance* in = Instance_LiveAt(i)) all.push_back(in);
    return all;
}

// The readable bytes of a buffer and its position.
RollbackCursor CursorOf(IBuffer* b) {
    const int32_t size = b->IsGrow() ? b->m_usedSize : b->m_size;
    return RollbackCursor(b->m_data, size, b->m_position);
}

// Collects printed text into whole lines: the console takes one entry per print.
class Lines {
public:
    void Printf(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        char text[1024];
        va_list args;
        va_start(args, format);
        vsnprintf(text, sizeof text, format, args);
        va_end(args);
        for (const char* p = text; *p; ++p) {
            if (*p == '\n') {
                ConsoleChannel.Printf("%s\n", m_line.c_str());
                m_line.clear();
            } else {
                m_line += *p;
            }
        }
    }
    ~Lines() {
        if (!m_line.empty()) ConsoleChannel.Printf("%s\n", m_line.c_str());
    }

private:
    std::string m_line;
};

const char* ObjectNameOf(const CInstance* in) {
    const char* name = Object_Lookup(in->objectIndex) ? Object_GetName(in->objectIndex) : nullptr;
    return name ? name : "<undefined>";
}

void RefileOnLayer(CInstance* in) {
    if (in->layerId == -1 || !CurrentRoom) return;
    CLayer* layer = Layer_FindById(CurrentRoom, in->layerId);
    if (!layer) return;
    const int32_t holder = Layer_GetInstanceLayerId(CurrentRoom, in->id);
    if (layer->id == holder) return;
    in->layerId = holder;
    Layer_AddInstanceToLayer(CurrentRoom, layer, in);
}

// A memory-manager block freed on the way out unless handed on: writing a value raises for a kind
// that cannot be saved or a chain nested too deep, and the error unwinds through the writer.
struct RollbackIdList {
    int32_t* ids = nullptr;
    RollbackIdList() = default;
    RollbackIdList(const RollbackIdList&) = delete;
    RollbackIdList& operator=(const RollbackIdList&) = delete;
    ~RollbackIdList() { MM_Free(ids); }
    int32_t* Release() {
        int32_t* handed = ids;
        ids = nullptr;
        return handed;
    }
};

}  // namespace

RollbackRootDepth::RollbackRootDepth() : depth(GC_RootDepth()) {}
RollbackRootDepth::~RollbackRootDepth() { GC_RestoreRootDepth(depth); }

std::vector<CInstance*> Rollback_CollectManagedInstances() {
    std::vector<CInstance*> managed;
    for (CInstance* in : AllInstances())
        if (IsLiveManaged(in)) managed.push_back(in);
    return managed;
}

void Rollback_FreeBuffer(void* block) { MM_Free(block); }

int Rollback_SaveManagedInstances(IBuffer* b, int32_t** idList, int32_t* idListBytes, int32_t* count) {
    const std::vector<CInstance*> instances = Rollback_CollectManagedInstances();
    const int32_t n = static_cast<int32_t>(instances.size());
    RollbackIdList list;
    list.ids = static_cast<int32_t*>(MM_Alloc(sizeof(int32_t) * static_cast<size_t>(n + 1)));
    int32_t* ids = list.ids;
    if (!ids) return 0;
    ids[0] = n;
    for (int32_t i = 0; i < n; ++i) ids[i + 1] = instances[static_cast<size_t>(i)]->id;
    RollbackSerializer writer(instances);
    Save_S32(b, n);
    for (CInstance* in : instances)
        if (!writer.WriteInstance(b, in)) return 0;
    *idList = list.Release();
    *idListBytes = (n + 1) * 4;
    *count = n;
    return 1;
}

int Rollback_LoadManagedInstances(IBuffer* b, const int32_t* idList, int32_t idListBytes) {
    RollbackCursor in = CursorOf(b);
    const bool untrusted = idList == nullptr;
    std::vector<int32_t> mapping;
    if (idList) {
        // The list is ours, but a count that does not match its bytes or an id given twice would
        // read two records into one instance.
        if (idListBytes < 4 || idList[0] < 0 || (static_cast<int64_t>(idList[0]) + 1) * 4 != idListBytes) {
            Error_Report("Malformed rollback state at byte %d.", b->m_position);
            return 0;
        }
        mapping.assign(idList + 1, idList + 1 + idList[0]);
    } else {
        int32_t end = 0;
        if (!Rollback_CheckInstances(b->m_data, b->IsGrow() ? b->m_usedSize : b->m_size, b->m_position, &end, true))
            return 0;
    }
    std::unordered_map<int32_t, int32_t> wanted;  // id -> position in the list
    for (size_t i = 0; i < mapping.size(); ++i)
        if (!wanted.emplace(mapping[i], static_cast<int32_t>(i)).second) {
            Error_Report("Malformed rollback state at byte %d.", b->m_position);
            return 0;
        }

    // The count and the room its records need are checked before anything is destroyed: a refused
    // state changes no instance.
    const int32_t n = in.S32();
    if (in.Bad()) {
        Error_Report("Malformed rollback state at byte %d.", in.FailedAt());
        return 0;
    }
    if (idList && n != idList[0]) {
        Error_Report("Malformed rollback state at byte %d.", b->m_position);
        return 0;
    }
    if (!in.Fits(n, ROLLBACK_RECORD_BYTES)) {
        Error_Report("Malformed rollback state at byte %d.", in.FailedAt());
        return 0;
    }

    // Managed instances the saved frame did not have go, unless their deferred destroy is due
    // by then anyway. Clean Up events run scripts: each is looked up again by its id.
    std::vector<int32_t> doomed;
    for (CInstance* i : AllInstances())
        if ((i->instFlags & INSTFLAG_MANAGED) && !wanted.count(i->id)) {
            const bool waiting = (i->instFlags & INSTFLAG_DEFERRED_DESTROY) && i->deferredDestroyFrame <= Run_GetRollbackFrame();
            if (!waiting) doomed.push_back(i->id);
        }
    for (int32_t id : doomed) {
        CInstance* i = Instance_Find(id);
        if (i && (i->instFlags & INSTFLAG_MANAGED) && !(i->instFlags & INSTFLAG_DESTROYED)) Instance_Destroy(i, false, true);
    }
    RollbackDeserializer reader(&in, mapping, untrusted);
    auto readInto = [&](CInstance* instance, bool bind) -> bool {
        GCRootScope root(instance);
        if (reader.ReadInstance(instance, bind)) return true;
        b->m_position = in.Position();
        if (in.Bad()) Error_Report("Malformed rollback state at byte %d.", in.FailedAt());
        return false;
    };
    auto makeInstance = [&]() -> CInstance* {
        if (!CurrentRoom) return nullptr;
        return CurrentRoom->CreateInstance(Object_InternalIndex(), 0, 0);
    };
    // Every instance a load makes is a managed one, whatever object its record names (bytes from
    // elsewhere may name an unmanaged one, or none): the next load takes it away again, so states
    // never leave instances behind.
    auto makeFrom = [&](bool* ok) {
        CInstance* made = makeInstance();
        *ok = made && readInto(made, true);
        if (made) made->instFlags |= INSTFLAG_MANAGED;
    };
    if (idList || n == 0) {
        for (int32_t id : mapping) {
            // One waiting for a deferred destroy is still there: the record takes it back.
            CInstance* live = Instance_Find(id);
            if (live && (live->instFlags & (INSTFLAG_MANAGED | INSTFLAG_DESTROYED)) == INSTFLAG_MANAGED) {
                if (!readInto(live, false)) return 0;
                RefileOnLayer(live);
            } else {
                bool ok = false;
                makeFrom(&ok);
                if (!ok) return 0;
            }
        }
    } else {
        for (int32_t i = 0; i < n; ++i) {
            bool ok = false;
            makeFrom(&ok);
            if (!ok) return 0;
        }
    }
    b->m_position = in.Position();
    reader.ResolvePendingInstances();
    return 1;
}

int Rollback_ReadInstanceList(IBuffer* b, std::vector<CInstance*>* instances) {
    RollbackCursor in = CursorOf(b);
    const int32_t n = in.S32();
    if (!in.Fits(n, ROLLBACK_RECORD_BYTES)) return 0;
    RollbackDeserializer reader(&in, {}, false);
    for (int32_t i = 0; i < n; ++i) {
        auto* instance = new CInstance(0, -1, false, 0, 0);
        // Rooted for as long as the caller's scope lasts: the list is theirs.
        GC_PushRoot(instance);
        instances->push_back(instance);
        if (!reader.ReadInstance(instance, true)) {
            b->m_position = in.Position();
            return 0;
        }
    }
    b->m_position = in.Position();
    return 1;
}

int Rollback_WriteFrameState(int64_t frame, uint8_t** bytes, int32_t* length, int32_t** idList, int32_t* idListBytes) {
    // Frames of one game are of much the same size: starting at the last one's saves the growing.
    static int32_t s_lastSize = 128;
    LocalBuffer b(s_lastSize, buffer_grow, 1);
    Save_U64(&b, static_cast<uint64_t>(frame));
    Save_S32(&b, CurrentRoomIndex);
    RollbackIdList ids;
    int32_t idBytes = 0, count = 0;
    if (!Rollback_SaveManagedInstances(&b, &ids.ids, &idBytes, &count)) return 0;
    const int32_t inputSize = Rollback_InputBlockSize();
    if (inputSize > 0) b.WriteRaw(Rollback_InputBlock(), 1, inputSize);
    RandomState random;
    Random_SaveState(&random);
    b.WriteRaw(&random, 1, kRandomBytes);
    auto* out = static_cast<uint8_t*>(MM_Alloc(static_cast<size_t>(b.m_usedSize)));
    if (!out) return 0;
    memcpy(out, b.m_data, static_cast<size_t>(b.m_usedSize));
    s_lastSize = b.m_usedSize > 128 ? b.m_usedSize : 128;
    *bytes = out;
    *length = b.m_usedSize;
    *idList = ids.Release();
    *idListBytes = idBytes;
    return 1;
}

int Rollback_ReadFrameState(const uint8_t* bytes, int32_t length, const int32_t* idList, int32_t idListBytes) {
    const int32_t inputSize = Rollback_InputBlockSize();
    if (!bytes || length < kHeaderBytes + 4 + inputSize + kRandomBytes) {
        Error_Report("Malformed rollback state at byte %d.", length < 0 ? 0 : length);
        return 0;
    }
    // Bytes from elsewhere are walked whole, trailer included, before anything changes.
    if (!idList) {
        int32_t end = 0;
        if (!Rollback_CheckInstances(bytes, length, kHeaderBytes, &end, true)) return 0;
        if (length - end != inputSize + kRandomBytes) {
            Error_Report("Malformed rollback state at byte %d.", end);
            return 0;
        }
    }
    LocalBuffer b(const_cast<uint8_t*>(bytes), length, buffer_fixed, 1, false);
    RollbackCursor head(bytes, length, 0);
    const int64_t frame = static_cast<int64_t>(head.U64());
    head.S32();  // the room: switching rooms is the session's
    Run_SetRollbackFrame(frame);
    if (!idList && CurrentRoom) CurrentRoom->RemoveManagedInstances();
    b.m_position = kHeaderBytes;
    if (!Rollback_LoadManagedInstances(&b, idList, idListBytes)) return 0;
    if (length - b.m_position != inputSize + kRandomBytes) {
        Error_Report("Malformed rollback state at byte %d.", b.m_position);
        return 0;
    }
    if (inputSize > 0) memcpy(Rollback_InputBlock(), bytes + b.m_position, static_cast<size_t>(inputSize));
    RandomState random;
    memcpy(&random, bytes + b.m_position + inputSize, sizeof random);
    random.index &= 15;  // the generator indexes its 16 words with it
    Random_RestoreState(&random);
    return 1;
}

void Rollback_PrintStateSummary(const uint8_t* bytes, int32_t length) {
    Lines out;
    RollbackCursor head(bytes, length, 0);
    const uint64_t frame = head.U64();
    const int32_t room = head.S32();
    out.Printf("** state summary **\n");
    out.Printf("current frame: %d, current room: %d\n", static_cast<int32_t>(frame), room);
    out.Printf("size: %d bytes\n\n", length);
    LocalBuffer b(const_cast<uint8_t*>(bytes), length, buffer_fixed, 1, false);
    b.m_position = head.Bad() ? length : kHeaderBytes;
    std::vector<CInstance*> instances;
    RollbackRootDepth roots;
    Rollback_ReadInstanceList(&b, &instances);
    out.Printf("number of instances: %d\n", static_cast<int32_t>(instances.size()));
    for (CInstance* in : instances) out.Printf("- %s, x: %4f, y: %4f\n", ObjectNameOf(in), in->x, in->y);
    out.Printf("\n");
    RollbackCursor tail(bytes, length, b.m_position);
    std::string line;
    char hex[8];
    for (int32_t i = 0, n = Rollback_InputBlockSize(); i < n; ++i) {
        snprintf(hex, sizeof hex, "%02x ", tail.U8());
        line += hex;
    }
    out.Printf("\ninput data:\n%s\n", line.c_str());
    RandomState random;
    for (uint32_t& w : random.words) w = tail.U32();
    random.index = tail.U32();
    random.seed = tail.U32();
    out.Printf("random state:\n");
    out.Printf("seed: %d\n", static_cast<int32_t>(random.seed));
    out.Printf("index: %d\n", static_cast<int32_t>(random.index));
    line = "state: ";
    char word[16];
    for (uint32_t w : random.words) {
        snprintf(word, sizeof word, "%04x ", w);
        line += word;
    }
    out.Printf("%s\n", line.c_str());
}

void Rollback_PrintStateLog(const uint8_t* bytes, int32_t length) {
    ConsoleChannel.Printf("--------------------------\n");
    Rollback_PrintStateSummary(bytes, length);
    Lines out;
    out.Printf("\n");
    std::string line;
    char hex[8];
    for (int32_t i = 0; i < length; ++i) {
        snprintf(hex, sizeof hex, "%02x ", bytes[i]);
        line += hex;
        if ((i + 1) % 32 == 0) {
            out.Printf("%s\n", line.c_str());
            line.clear();
        }
    }
    out.Printf("%s\n--------------------------\n", line.c_str());
}

// ---------------------------------------------------------------------------------------------
// The command line's check

namespace {

int64_t s_checkFrame = -1;
uint8_t* s_stateA = nullptr;
int32_t s_lengthA = 0;

struct State {
    uint8_t* bytes = nullptr;
    int32_t length = 0;
    int32_t* ids = nullptr;
    int32_t idBytes = 0;
    ~State() {
        MM_Free(bytes);
        MM_Free(ids);
    }
    bool Save(int64_t frame) { return Rollback_WriteFrameState(frame, &bytes, &length, &ids, &idBytes) != 0; }
};

void Diff(const uint8_t* a, int32_t la, const uint8_t* b, int32_t lb) {
    std::unordered_set<const void*> visited;
    Rollback_DiffStates(&visited, a, la, b, lb);
}

}  // namespace

void Rollback_SetCheckFrame(int64_t frame) { s_checkFrame = frame; }

namespace {

void CheckAfterFrame(int64_t frame) {
    if (frame == s_checkFrame) {
        Rollback_CheckManagedReferences();
        State a;
        if (!a.Save(frame)) {
            ConsoleChannel.Printf("rollback check: frame %lld could not be saved\n", static_cast<long long>(frame));
            s_checkFrame = -1;
            return;
        }
        if (!Rollback_ReadFrameState(a.bytes, a.length, a.ids, a.idBytes))
            ConsoleChannel.Printf("rollback check: frame %lld could not be loaded\n", static_cast<long long>(frame));
        State b;
        if (b.Save(frame)) {
            Rollback_PrintStateLog(a.bytes, a.length);
            Diff(a.bytes, a.length, b.bytes, b.length);
        }
        s_stateA = a.bytes;
        s_lengthA = a.length;
        a.bytes = nullptr;
    } else if (s_stateA && s_checkFrame < INT64_MAX && frame == s_checkFrame + 1) {
        State c;
        if (c.Save(frame)) Diff(s_stateA, s_lengthA, c.bytes, c.length);
        MM_Free(s_stateA);
        s_stateA = nullptr;
        s_checkFrame = -1;
    }
}

}  // namespace

void Rollback_AfterFrame(int64_t frame) {
    if (s_checkFrame < 0) return;
    // The check runs between frames, outside any script: an error the writer or the reader raises
    // (a value it cannot save, an object it cannot make) goes where every uncaught error goes.
    try {
        CheckAfterFrame(frame);
    } catch (const PZVSLException& e) {
        MM_Free(s_stateA);
        s_stateA = nullptr;
        s_checkFrame = -1;
        Exception_HandleUncaught(e.value);
    }
}
