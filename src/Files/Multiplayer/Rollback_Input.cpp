// The input definition, packing and unpacking of rollback input.
#include "Files/Multiplayer/Rollback_Input.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/IO_Pointer.h"
#include "Files/Multiplayer/Multiplayer_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Platform/OutputChannel.h"
#include "Platform/RValue.h"
#include "Platform/Saturate.h"
#include "Platform/ScriptArray.h"
#include "Platform/ScriptObject.h"

namespace {

// Packs the players' rollback input into small bit fields and unpacks it into script structs. A
// definition maps labels to input codes; sorted by code, it fixes the bit layout that both
// gathering and reading walk. Gathering reads the local devices into one player's bytes, while the
// current block holds all players' bytes end to end. A shift then splits that block into
// per-player copies and makes it the previous block, and reading compares the two copies to find
// presses and releases. A definition must be in place before the buffers are resized, and the
// shift must come after the current block is filled and before input is read.
struct Entry {
    // Not unique: several codes may share one label, and RollbackInput_Get merges their values
    // into one struct member.
    std::string label;
    int32_t code;
};

enum class Class { Mouse, PadButton, Trigger, Axis, RoomX, RoomY, WindowX, WindowY, WheelUp, WheelDown, Key };

// The widths of axes, triggers and window positions are the run-time's choice, fixed at start-up.
constexpr int32_t kAxisBits = 9, kTriggerBits = 8, kWindowBits = 14;

// Kept sorted by code. The order is the bit layout, so an entry's position is the sum of the
// widths before it.
std::vector<Entry> s_Definition;
// Keyed by player id. These entries are read straight from the devices in a sync test and never
// packed, so they need neither sorting nor a size.
std::unordered_map<int32_t, std::vector<Entry>> s_Mock;
// s_Size is the bytes one player's input takes, not the bytes of all players.
int32_t s_Size = 0, s_Players = 0;
// s_Local holds one player's bytes. The other two hold s_Players * s_Size bytes once resized, with
// player i starting at i * s_Size.
std::vector<uint8_t> s_Local, s_Current, s_Previous;
// Per-player copies that RollbackInput_Get reads. They change on a shift, so writing to the flat
// blocks alone does not alter what scripts see.
std::vector<std::vector<uint8_t>> s_PlayerCurrent, s_PlayerPrevious;

// Decides an input's width, how it is read and how it is decoded. Triggers 32775 and 32776 are cut
// out of the middle of the pad button range, and any code not listed falls through to Key, so 87
// is a one-bit key.
Class ClassOf(int32_t code) {
    if (code >= 1 && code <= 5) return Class::Mouse;
    if ((code >= 32769 && code <= 32774) || (code >= 32777 && code <= 32784)) return Class::PadButton;
    if (code == 32775 || code == 32776) return Class::Trigger;
    if (code >= 32785 && code <= 32788) return Class::Axis;
    switch (code) {
        case 40960: return Class::RoomX;
        case 40961: return Class::RoomY;
        case 40962: return Class::WindowX;
        case 40963: return Class::WindowY;
        case 40964: return Class::WheelUp;
        case 40965: return Class::WheelDown;
        default: return Class::Key;
    }
}

// This run-time has no gamepad table yet: gamepad inputs read as idle.
bool GamepadsPresent() { return false; }

void RoomPoint(int32_t wx, int32_t wy, int32_t* rx, int32_t* ry) { GR_Window_MouseToRoom(wx, wy, rx, ry); }

// Gives the raw value to be packed, not the value a script sees; RollbackInput_Get reverses the
// scaling and the casts.
uint32_t Reading(int32_t code) {
    switch (ClassOf(code)) {
        case Class::Mouse: return IO_ButtonDown(code, 0) ? 1 : 0;
        case Class::PadButton:
        case Class::Trigger: return 0;
        // An axis at rest packs as 250, not 0: a raw 0 would decode to -1, a stick pushed fully to
        // one side.
        case Class::Axis: return GamepadsPresent() ? 0 : RollbackInput_PackAxis(0.0f);
        case Class::RoomX: {
            int32_t rx = 0, ry = 0;
            RoomPoint(IO_MouseRawX(0), 0, &rx, &ry);
            // The cast keeps the bit pattern of a negative room coordinate. All 32 bits are
            // packed, and the reader casts back to int32_t.
            return uint32_t(rx);
        }
        case Class::RoomY: {
            int32_t rx = 0, ry = 0;
            RoomPoint(0, IO_MouseRawY(0), &rx, &ry);
            return uint32_t(ry);
        }
        case Class::WindowX: return uint32_t(IO_MouseRawX(0));
        case Class::WindowY: return uint32_t(IO_MouseRawY(0));
        case Class::WheelUp: return IO_WheelUp(0) ? 1 : 0;
        case Class::WheelDown: return IO_WheelDown(0) ? 1 : 0;
        // The range is tested before the key is looked up, because Key is also the class of
        // unrecognised codes, negative ones included.
        case Class::Key: return code >= 0 && code < IO_KEYS && IO_KeyDown(code) ? 1 : 0;
    }
    return 0;
}

// Makes the layout independent of the order in which a struct lists its members. With the default
// keys, space (32) gets bit 0, left (37) bit 1 and up (38) bit 2.
void SortDefinition() {
    std::stable_sort(s_Definition.begin(), s_Definition.end(),
                     [](const Entry& a, const Entry& b) { return a.code < b.code; });
}

// The members of a struct, names and values copied first: an error raised below may run script.
// The copies are freed however the reader leaves, also by a raised error.
struct MemberCopies {
    MemberCopies() = default;
    // The destructor frees the values, so a copied list would free them twice.
    MemberCopies(const MemberCopies&) = delete;
    MemberCopies& operator=(const MemberCopies&) = delete;
    ~MemberCopies() {
        for (auto& m : items) RValue_Free(&m.second);
    }
    std::vector<std::pair<std::string, RValue>> items;
};

// Returns false, with nothing copied, for a value that is not a struct or has no member table. On
// success the caller's MemberCopies owns the copied values.
bool InputMembers(RValue* value, MemberCopies* out) {
    if (!value || value->Kind() != KIND_OBJECT || !value->pObj || !value->pObj->members) return false;
    for (const auto& entry : *value->pObj->members) {
        // In place first, copied after: the copy never waits outside the list.
        out->items.emplace_back(Variable_GetName(entry.key), RValue{});
        RValue_Copy(&out->items.back().second, entry.value);
    }
    return true;
}

// Strict on purpose of the kind test: integer and boolean values do not count as reals here.
bool IsReal(const RValue& v) { return v.Kind() == KIND_REAL; }

// Clears only when the size changes; a buffer that already has the right size keeps its bytes.
// Callers that need zeros regardless must fill it themselves.
void Zeroed(std::vector<uint8_t>* bytes, size_t size) {
    if (bytes->size() != size) bytes->assign(size, 0);
}

}  // namespace

// Defining, gathering and reading all take widths from here, so they step through the bits alike.
// A width must hold the largest packed value: an axis reaches 500 of 511, a trigger 250 of 255.
int32_t RollbackInput_Width(int32_t code) {
    switch (ClassOf(code)) {
        case Class::Trigger: return kTriggerBits;
        case Class::Axis: return kAxisBits;
        case Class::RoomX:
        case Class::RoomY: return 32;
        case Class::WindowX:
        case Class::WindowY: return kWindowBits;
        default: return 1;
    }
}

// The value goes in highest bit first, while positions fill each byte from its lowest bit. An axis
// value of 250 in 9 bits is 011111010; at position 0 it sets bits 1 to 5 and 7, making the first
// byte 190 and leaving bit 0 of the second clear. Zeros are written too, so old bits in the field
// vanish and neighbouring fields stay untouched.
void RollbackInput_WriteBits(uint8_t* bytes, int32_t position, int32_t width, uint32_t value) {
    for (int32_t i = 0; i < width; ++i) {
        const int32_t k = position + i;
        const uint32_t bit = (value >> (width - 1 - i)) & 1u;
        if (bit) bytes[k / 8] |= uint8_t(1u << (k % 8));
        else bytes[k / 8] &= uint8_t(~(1u << (k % 8)));
    }
}

// Exact inverse of RollbackInput_WriteBits: the first position read becomes the highest bit. The
// result is unsigned, so signed values need a cast by the caller.
uint32_t RollbackInput_ReadBits(const uint8_t* bytes, int32_t position, int32_t width) {
    uint32_t value = 0;
    for (int32_t i = 0; i < width; ++i) {
        const int32_t k = position + i;
        value = (value << 1) | ((bytes[k / 8] >> (k % 8)) & 1u);
    }
    return value;
}

// Maps -1, 0 and 1 to 0, 250 and 500, which gives steps of 0.004. RollbackInput_Get divides by
// 500, doubles and subtracts 1, so 250 comes back as 0.
uint32_t RollbackInput_PackAxis(float value) { return uint32_t(Saturate_Int32((value + 1.0f) * 500.0f * 0.5f)); }
// Maps 0 to 1 onto 0 to 250: 0.5 packs as 125 and decodes as 125 / 250.
uint32_t RollbackInput_PackTrigger(float value) { return uint32_t(Saturate_Int32(value * 250.0f)); }

// Collects the entries in a local list, so a definition refused for being empty or too wide leaves
// the former one in force. A member may be one real or an array of reals, and an array gives
// several codes the same label.
void RollbackInput_Define(RValue* definition) {
    MemberCopies members;
    if (!InputMembers(definition, &members)) {
        Error_Report("Empty input definition.");
        return;
    }
    std::vector<Entry> entries;
    int32_t total = 0;
    for (auto& m : members.items) {
        std::vector<int32_t> codes;
        if (IsReal(m.second)) {
            codes.push_back(Saturate_Int32(m.second.val));
        } else if (m.second.Kind() == KIND_ARRAY && m.second.pArray) {
            CScriptArray* array = m.second.pArray;
            for (int32_t i = 0; i < array->length; ++i) {
                if (IsReal(array->elements[i])) codes.push_back(Saturate_Int32(array->elements[i].val));
                else Error_Report("Input definition with label %s is not a real value or array of reals.", m.first.c_str());
            }
        } else {
            Error_Report("Input definition with label %s is not a real value or array of reals.", m.first.c_str());
        }
        for (int32_t code : codes) {
            if (std::any_of(entries.begin(), entries.end(), [code](const Entry& e) { return e.code == code; }))
                Error_Report("Input definition contains constant %d twice which is not allowed.", code);
            // A running sum, so the size logged below is that of the definition so far, not of
            // this input.
            total += RollbackInput_Width(code);
            ConsoleChannel.Printf("Pushing '%s' with keycode '%d' to input definition, size %d bits.\n", m.first.c_str(),
                                  code, total);
            entries.push_back({m.first, code});
        }
    }
    // The back ends carry at most 30 bytes a player: a wider definition is refused whole.
    if (total > ROLLBACK_INPUT_MAX_BITS) {
        Error_Report("Input definition of %d bits is larger than %d bits.", total, ROLLBACK_INPUT_MAX_BITS);
        return;
    }
    s_Definition = std::move(entries);
    SortDefinition();
    // Rounds up to whole bytes: 12 bits take 2. The buffers keep their old sizes until
    // RollbackInput_Resize is called.
    s_Size = (total + 7) / 8;
}

// Replaces the player's whole former mock list. The id is not checked against the player count
// here; the list is used once RollbackInput_Get has accepted that id.
void RollbackInput_DefineMock(int32_t playerId, RValue* definition) {
    MemberCopies members;
    if (!InputMembers(definition, &members)) {
        Error_Report("Empty mock input definition for player_id %d.", playerId);
        return;
    }
    std::vector<Entry> entries;
    for (auto& m : members.items) {
        if (!IsReal(m.second)) Error_Report("Mock definition contains non-real value.");
        const int32_t code = RValue_ToInt32(&m.second);
        ConsoleChannel.Printf("Pushing '%s' with keycode '%d' to mock input definition for player_id %d.\n",
                              m.first.c_str(), code, playerId);
        entries.push_back({m.first, code});
    }
    s_Mock[playerId] = std::move(entries);
}

void RollbackInput_SetDefaults() {
    // A definition already made by the game wins over the defaults.
    if (!s_Definition.empty()) return;
    s_Definition = {{"w", 87},     {"a", 65},    {"s", 83},     {"d", 68},    {"z", 90},    {"x", 88},
                    {"c", 67},     {"space", 32}, {"up", 38},   {"left", 37}, {"down", 40}, {"right", 39}};
    SortDefinition();
    // Counting entries counts bits here, since all the defaults are one-bit keys: 12 entries give
    // 2 bytes.
    s_Size = int32_t((s_Definition.size() + 7) / 8);
}

int32_t RollbackInput_Size() { return s_Size; }
int32_t RollbackInput_Players() { return s_Players; }

// Fits all buffers to the player count and the current s_Size, so it has to follow a change of
// definition. Buffers whose size stays the same keep their input; a negative count is taken as 0.
void RollbackInput_Resize(int32_t players) {
    if (players < 0) players = 0;
    s_Players = players;
    Zeroed(&s_Local, size_t(s_Size));
    s_PlayerCurrent.resize(size_t(players));
    s_PlayerPrevious.resize(size_t(players));
    for (auto& bytes : s_PlayerCurrent) Zeroed(&bytes, size_t(s_Size));
    for (auto& bytes : s_PlayerPrevious) Zeroed(&bytes, size_t(s_Size));
    Zeroed(&s_Current, size_t(players) * size_t(s_Size));
    Zeroed(&s_Previous, size_t(players) * size_t(s_Size));
}

const uint8_t* RollbackInput_Gather(int32_t* length) {
    Zeroed(&s_Local, size_t(s_Size));
    // Needed because Zeroed leaves a buffer of unchanged size alone; this also keeps the unused
    // bits of the last byte at 0.
    std::fill(s_Local.begin(), s_Local.end(), 0);
    int32_t p = 0;
    for (const Entry& e : s_Definition) {
        const int32_t width = RollbackInput_Width(e.code);
        if (p + width > s_Size * 8) break;
        RollbackInput_WriteBits(s_Local.data(), p, width, Reading(e.code));
        p += width;
    }
    *length = s_Size;
    // Points into s_Local, so the bytes last until the next gather, resize or clear.
    return s_Local.data();
}

// Writable: the bytes placed here, player after player, are what the next RollbackInput_Shift
// hands out. Fetch the pointer again after a resize or clear.
uint8_t* RollbackInput_CurrentBlock(int32_t* length) {
    *length = int32_t(s_Current.size());
    return s_Current.data();
}

uint8_t* RollbackInput_PreviousBlock(int32_t* length) {
    *length = int32_t(s_Previous.size());
    return s_Previous.data();
}

// Call once per frame, after the current block is filled. A second call with the same block would
// make both copies equal and lose the presses and releases.
void RollbackInput_Shift() {
    for (int32_t i = 0; i < s_Players; ++i) {
        // With 2 bytes a player, player 1 owns bytes 2 and 3 of both blocks.
        const size_t at = size_t(i) * size_t(s_Size);
        if (at + size_t(s_Size) > s_Current.size() || at + size_t(s_Size) > s_Previous.size()) break;
        s_PlayerPrevious[size_t(i)].assign(s_Previous.begin() + long(at), s_Previous.begin() + long(at + size_t(s_Size)));
        s_PlayerCurrent[size_t(i)].assign(s_Current.begin() + long(at), s_Current.begin() + long(at + size_t(s_Size)));
    }
    // Must come after the loop, which still needs last frame's bytes from s_Previous.
    s_Previous = s_Current;
}

// Decodes one player's copies into a new struct. The struct is made before the id is checked, so
// an id out of range yields an empty one.
void RollbackInput_Get(RValue* result, int32_t playerId, bool syncTest) {
    RValue_NewStruct(result);
    CScriptObject* out = result->pObj;
    if (playerId < 0 || playerId >= s_Players) {
        Error_Report("Input player_id %d is out of range.", playerId);
        return;
    }
    std::unordered_map<std::string, double> written;
    // Merges codes that share a label: the first nonzero value stays, while a zero gives way to a
    // later one. If two keys are labelled "jump" and only the second is held, 0 is written first
    // and then replaced by 1.
    auto put = [&](const std::string& name, double value) {
        auto found = written.find(name);
        if (found != written.end() && found->second != 0.0) return;
        written[name] = value;
        out->AddMemberReal(name.c_str(), value, 7);
    };
    const std::vector<uint8_t>& cur = s_PlayerCurrent[size_t(playerId)];
    const std::vector<uint8_t>& prev = s_PlayerPrevious[size_t(playerId)];
    int32_t p = 0;
    for (const Entry& e : s_Definition) {
        const int32_t width = RollbackInput_Width(e.code);
        // Both copies are checked because the definition can change before the buffers are resized
        // to match it.
        if (p + width > int32_t(cur.size()) * 8 || p + width > int32_t(prev.size()) * 8) break;
        const uint32_t b = RollbackInput_ReadBits(cur.data(), p, width);
        switch (ClassOf(e.code)) {
            case Class::Axis: put(e.label, double(float(b) / 500.0f * 2.0f - 1.0f)); break;
            case Class::Trigger: put(e.label, double(float(b) / 250.0f)); break;
            case Class::RoomX:
            case Class::RoomY:
            case Class::WindowX:
            case Class::WindowY: put(e.label, double(float(int32_t(b)))); break;
            default: {
                // One bit is enough: the classes that reach this case are all one bit wide.
                const uint32_t was = RollbackInput_ReadBits(prev.data(), p, 1);
                put(e.label, b);
                put(e.label + "_pressed", b && !was ? 1.0 : 0.0);
                put(e.label + "_released", was && !b ? 1.0 : 0.0);
            }
        }
        p += width;
    }
    // From here on the mock entries read the devices directly, after the packed values have been
    // added to the same struct.
    if (!syncTest) return;
    auto mock = s_Mock.find(playerId);
    if (mock == s_Mock.end()) return;
    for (const Entry& e : mock->second) {
        const char* label = e.label.c_str();
        const std::string pressed = e.label + "_pressed", released = e.label + "_released";
        // Adds booleans, whereas the packed path above adds the same three members as reals.
        auto three = [&](bool down, bool went, bool left) {
            out->AddMemberBool(label, down, 7);
            out->AddMemberBool(pressed.c_str(), went, 7);
            out->AddMemberBool(released.c_str(), left, 7);
        };
        switch (ClassOf(e.code)) {
            case Class::Mouse:
                three(IO_ButtonDown(e.code, 0), IO_ButtonPressed(e.code, 0), IO_ButtonReleased(e.code, 0));
                break;
            case Class::PadButton:
                // With no gamepads present nothing is added, so members already decoded under
                // these names remain.
                if (GamepadsPresent()) three(false, false, false);
                break;
            case Class::Axis:
            case Class::Trigger: out->AddMemberReal(label, 0.0, 7); break;
            case Class::RoomX:
            case Class::RoomY: {
                int32_t rx = 0, ry = 0;
                RoomPoint(IO_MouseRawX(0), IO_MouseRawY(0), &rx, &ry);
                out->AddMemberReal(label, ClassOf(e.code) == Class::RoomX ? rx : ry, 7);
                break;
            }
            case Class::WindowX: out->AddMemberReal(label, IO_MouseRawX(0), 7); break;
            case Class::WindowY: out->AddMemberReal(label, IO_MouseRawY(0), 7); break;
            default: three(IO_KeyDown(e.code), IO_KeyPressed(e.code), IO_KeyReleased(e.code));
        }
    }
}

// Drops the players and mocks but keeps the definition, s_Size and the flat blocks.
// RollbackInput_Get refuses every id until RollbackInput_Resize sets a new player count.
void RollbackInput_Reset() {
    s_Mock.clear();
    s_PlayerCurrent.clear();
    s_PlayerPrevious.clear();
    s_Players = 0;
}

// Also forgets the definition, which lets RollbackInput_SetDefaults take effect again.
void RollbackInput_Clear() {
    RollbackInput_Reset();
    s_Definition.clear();
    s_Size = 0;
    s_Local.clear();
    s_Current.clear();
    s_Previous.clear();
}

// The frame state saves the previous block: at saving time it holds this frame's input.
int32_t Rollback_InputBlockSize() { return int32_t(s_Previous.size()); }
// Bytes restored here serve as last frame's input at the next shift, so presses and releases after
// a rollback are measured against the restored frame.
uint8_t* Rollback_InputBlock() { return s_Previous.data(); }
