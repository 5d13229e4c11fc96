// The global built-in variables: the running call's arguments, constants, the current room with its
// legacy backgrounds and views, input, score and captions, time and the current event, registered
// in their fixed order after the instance entries. Getters and setters ignore the instance.
#include "Files/Variable/Variable_Global.h"

#include <array>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <utility>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Slot.h"
#include "Files/Function/Function_Date.h"
#include "Files/Function/Function_Pending.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics_API/CommonOpenGL/MatricesM.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/LoadSave.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Gate.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_RoomCommand.h"
#include "Files/Runner/Runner_GameData.h"
#include "Files/Sound/Audio_Bus.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Platform/FrameRateTimer.h"
#include "Platform/Instance.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"
#include "Platform/PlatformPaths.h"
#include "Platform/ScriptArray.h"
#include "Platform/Timing.h"
#include "Platform/UTF8.h"
#include "Files/Background/Background_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Graphics/Graphics_DebugOverlay.h"
#include "ios/RunnerKeyboardController.h"

// Scripts reach the engine's state here through getter and setter pairs that sit in one constant
// table, whose row order decides the variable ids. Registration marks the boundary, walks the
// table and appends each row to the shared built-in table, so instance entries must already be
// there. A read turns native state into a script value, mostly a real. A write is converted to the
// native type first and touches the state only if that succeeded. Room, background and view
// entries look up the current room on each access and fall back to a fixed value without one.
int32_t g_FontTexturePageSize = FONT_TEXTURE_PAGE_SIZE_DEFAULT;

namespace {

// Sizes the numbered argument family everywhere: the name lists, the generated entries, the index
// range of the "argument" setter and the entry count. Changing it moves the id of every variable
// registered after "argument".
constexpr int32_t kArgumentVariables = 16;
// Event numbers under EVENT_OTHER, performed when lives or health run out.
constexpr int32_t kOtherNoMoreLives = 6, kOtherNoMoreHealth = 9;
constexpr double kNoone = -4;

// Returns true so that a getter whose value is a plain number can be a single return expression.
bool Real(RValue* out, double v) {
    RValue_SetReal(out, v);
    return true;
}

// A null text reads as an empty string, so getters can pass on native strings that may be absent.
// Callers also hand in stack buffers and memory they free right afterwards, so this relies on the
// value keeping its own copy.
bool Text(RValue* out, const char* text) {
    RValue_SetString(out, text ? text : "");
    return true;
}

bool Number(const char* name, const RValue* v, double* out) { return BuiltinVariable_Number(name, v, out); }
int32_t Round(double v) { return BuiltinVariable_Round(v); }

// The setter conventions: int stores the rounded value, flag whether it rounds above 0.
bool Int(const char* name, const RValue* v, int32_t* out) {
    // The output is written only after the conversion succeeded, which lets some setters pass a
    // global directly and keep its old value on an error. Ties go to the even number: 2.5 stores 2
    // and 3.5 stores 4.
    double d;
    if (!Number(name, v, &d)) return false;
    *out = Round(d);
    return true;
}
bool Flag(const char* name, const RValue* v, bool* out) {
    // Going through the rounded integer decides the small fractions: 0.5 rounds to 0 and gives
    // false, 0.6 rounds to 1 and gives true. Negative numbers and NaN give false.
    int32_t i;
    if (!Int(name, v, &i)) return false;
    *out = i > 0;
    return true;
}

// What a setter stores in a field of its type: bool fields the flag, int32 fields the int, float
// fields the number as a 32-bit float.
bool Convert(const char* name, const RValue* v, bool* out) { return Flag(name, v, out); }
// The overload is picked by the type of the output pointer, so the templated setters below convert
// by field type alone. A field of a type without an overload here does not compile.
bool Convert(const char* name, const RValue* v, int32_t* out) { return Int(name, v, out); }
bool Convert(const char* name, const RValue* v, float* out) {
    double d;
    if (!Number(name, v, &d)) return false;
    *out = float(d);
    return true;
}

// The text of a string value; null (after a clear error naming the variable) for any other kind.
const char* StringOf(const char* name, const RValue* v) {
    if (v->Kind() == KIND_STRING) {
        const char* text = RValue_GetText(v);
        // A string value without text counts as empty, which leaves a null result to mean only
        // "wrong kind".
        return text ? text : "";
    }
    Error_Report("%s :: cannot be set to a value of type %s, a string is expected", name, RValue_KindName(v));
    return nullptr;
}

// ---- Arguments and constants ----

bool GetArgumentRelative(CInstance*, int32_t, RValue* out) { return Real(out, g_ArgumentRelative ? 1 : 0); }

bool GetArgument(CInstance*, int32_t index, RValue* out) {
    // Reading through "argument[i]" past the supplied arguments is an error, whereas the numbered
    // variables argument0 to argument15 read as undefined in that case.
    if (index < 0 || index >= g_ArgumentCount || !g_pArgumentArray) {
        Error_Report("illegal access of argument, argument is not provided to script");
        return false;
    }
    // The running call's arguments lie on the VM stack, maybe off the values' alignment.
    const RValue arg = VM_ReadValue(VM_ArgSlot(g_pArgumentArray, index));
    RValue_Copy(out, &arg);
    return true;
}

// The running call's argument slots are exactly its argument count: a write to another slot would
// land past them, so it is refused.
bool ArgumentSlot(const char* name, int32_t slot) {
    // Only the upper bound is tested, so callers must pass a slot that is not negative. With two
    // arguments, slots 0 and 1 pass and slot 2 is refused; outside a call the array is null and
    // every slot is refused.
    if (g_pArgumentArray && slot < g_ArgumentCount) return true;
    Error_Report("%s :: cannot set argument %d, the running call has %d argument%s", name, slot, g_ArgumentCount,
                 g_ArgumentCount == 1 ? "" : "s");
    return false;
}

bool SetArgument(CInstance*, int32_t index, RValue* value) {
    // An index outside 0 to 15 falls back to slot 0, and the result is then still checked against
    // the argument count, so a call without arguments refuses the write.
    const int32_t slot = (index >= 0 && index < kArgumentVariables) ? index : 0;
    if (!ArgumentSlot("argument", slot)) return false;
    // The slot may be misaligned for a value, as in the getter, so it is written through the
    // in-place wrapper and not through a plain pointer.
    VM_SlotInPlace arg(g_pCurrentExec, VM_ArgSlot(g_pArgumentArray, slot));
    RValue_Copy(arg.get(), value);
    return true;
}

// One instance per numbered argument, with the slot fixed at compile time. That leaves the index
// free for an element inside the argument: argument2[5] arrives here as K = 2 and index = 5.
template <int K>
bool GetArgumentK(CInstance*, int32_t index, RValue* out) {
    // Undefined is set before the bounds test, so a script can probe an optional argument: with
    // one argument supplied, argument1 reads as undefined and the read still succeeds.
    RValue_SetUndefined(out);
    if (K >= g_ArgumentCount || !g_pArgumentArray) return true;
    RValue arg = VM_ReadValue(VM_ArgSlot(g_pArgumentArray, K));
    return Array_GetElement(out, &arg, nullptr, index, false, false) != 0;
}

template <int K>
bool SetArgumentK(CInstance*, int32_t index, RValue* value) {
    static const char* const kNames[kArgumentVariables] = {
        "argument0", "argument1", "argument2",  "argument3",  "argument4",  "argument5",  "argument6",  "argument7",
        "argument8", "argument9", "argument10", "argument11", "argument12", "argument13", "argument14", "argument15"};
    if (!ArgumentSlot(kNames[K], K)) return false;
    VM_SlotInPlace arg(g_pCurrentExec, VM_ArgSlot(g_pArgumentArray, K));
    // The index goes along with the value, so this one call serves both a write to the argument
    // itself and a write to one of its elements.
    RValue_AssignIndexed(arg.get(), value, nullptr, index);
    return true;
}

bool GetArgumentCount(CInstance*, int32_t, RValue* out) { return Real(out, g_ArgumentCount); }
bool GetDebugMode(CInstance*, int32_t, RValue* out) { return Real(out, g_GameHeader.debugDisabled ? 0 : 1); }

// The invalid pointer has all bits set, which keeps it distinct from the null pointer of the next
// getter.
bool GetPointerInvalid(CInstance*, int32_t, RValue* out) {
    RValue_SetPtr(out, reinterpret_cast<void*>(intptr_t(-1)));
    return true;
}
bool GetPointerNull(CInstance*, int32_t, RValue* out) {
    RValue_SetPtr(out, nullptr);
    return true;
}
bool GetUndefined(CInstance*, int32_t, RValue* out) {
    RValue_SetUndefined(out);
    return true;
}
bool GetNaN(CInstance*, int32_t, RValue* out) { return Real(out, std::numeric_limits<double>::quiet_NaN()); }
bool GetInfinity(CInstance*, int32_t, RValue* out) { return Real(out, std::numeric_limits<double>::infinity()); }

// ---- Room, game and paths ----

CRoom* Current() { return Room_GetCurrent(); }

bool GetRoom(CInstance*, int32_t, RValue* out) { return Real(out, Room_GetCurrentIndex()); }
// The setter does not change the current room index itself; it passes the rounded index to the
// room command. No range is checked here.
bool SetRoom(CInstance*, int32_t, RValue* value) {
    int32_t index;
    if (!Int("room", value, &index)) return false;
    Command_RoomGoto(index);
    return true;
}
bool GetRoomFirst(CInstance*, int32_t, RValue* out) { return Real(out, Room_First()); }
bool GetRoomLast(CInstance*, int32_t, RValue* out) { return Real(out, Room_Last()); }

bool GetTransitionKind(CInstance*, int32_t, RValue* out) { return Real(out, g_TransitionKind); }
// Room transitions are not drawn by this run-time: the kind is taken and then put back to none.
bool SetTransitionKind(CInstance*, int32_t, RValue* value) {
    // The conversion writes straight into the global, which is harmless on failure because nothing
    // is stored then. After an accepted write the variable reads 0 again.
    if (!Int("transition_kind", value, &g_TransitionKind)) return false;
    ConsoleChannel.Printf(
        "BUG: Room transitions don't function well - setting to 0 - look at Variable_BuiltIn SV_TransitionKind() .\n");
    g_TransitionKind = 0;
    return true;
}
// Together with IgnoreValue this keeps a variable that has no effect: it reads 0 and accepts a
// write of any kind without converting or reporting anything.
bool GetZero(CInstance*, int32_t, RValue* out) { return Real(out, 0); }
bool IgnoreValue(CInstance*, int32_t, RValue*) { return true; }

bool GetScore(CInstance*, int32_t, RValue* out) { return Real(out, g_Score); }
bool SetScore(CInstance*, int32_t, RValue* value) {
    int32_t score;
    if (!Int("score", value, &score)) return false;
    g_Score = score;
    return true;
}

bool GetLives(CInstance*, int32_t, RValue* out) { return Real(out, g_Lives); }
bool SetLives(CInstance*, int32_t, RValue* value) {
    int32_t lives;
    if (!Int("lives", value, &lives)) return false;
    // The event belongs to the crossing from at least 1 to 0 or less, so the old state has to be
    // taken before the store. Going from 3 to 0 performs it; a later write of -1 does not, since
    // the lives were already gone.
    const bool hadLives = g_Lives >= 1;
    g_Lives = lives;
    // The new value is stored before the event runs, so a handler that reads lives sees it, and
    // one that sets lives again is not overwritten afterwards.
    if (hadLives && lives <= 0) PerformEvent_All(EVENT_OTHER, kOtherNoMoreLives);
    return true;
}

bool GetHealth(CInstance*, int32_t, RValue* out) { return Real(out, g_Health); }
bool SetHealth(CInstance*, int32_t, RValue* value) {
    double health;
    if (!Number("health", value, &health)) return false;
    // Works like lives but on the unrounded number: a health of 0.4 still counts as alive, and
    // only a step from above 0 to 0 or less performs the event.
    const bool hadHealth = g_Health > 0;
    g_Health = health;
    if (hadHealth && health <= 0) PerformEvent_All(EVENT_OTHER, kOtherNoMoreHealth);
    return true;
}

bool GetGameId(CInstance*, int32_t, RValue* out) { return Real(out, g_GameId); }
bool GetGameDisplayName(CInstance*, int32_t, RValue* out) {
    return Text(out, g_GameHeader.displayName ? g_GameHeader.displayName : "Made with Vantle");
}
bool GetGameProjectName(CInstance*, int32_t, RValue* out) { return Text(out, g_GameHeader.project); }

// A directory as the scripts see it: ending in a separator; "/" for none.
bool Directory(RValue* out, const char* directory) {
    if (!directory || !*directory) return Text(out, "/");
    const size_t n = std::strlen(directory);
    if (directory[n - 1] == '/' || directory[n - 1] == '\\') return Text(out, directory);
    // Two extra bytes hold the added separator and the terminator: "save" has n = 4 and becomes
    // "save/" in a block of 6 bytes. The copy is needed because the source string belongs to
    // someone else.
    char* copy = static_cast<char*>(MM_Alloc(n + 2));
    std::memcpy(copy, directory, n);
    copy[n] = '/';
    copy[n + 1] = 0;
    Text(out, copy);
    MM_Free(copy);
    return true;
}

bool GetGameSaveId(CInstance*, int32_t, RValue* out) { return Directory(out, Platform_GetSaveDirectory()); }
bool GetWorkingDirectory(CInstance*, int32_t, RValue* out) { return Directory(out, LoadSave_GetWorkingDirectory()); }
// This platform has no directory of its own for temporary files: the save area, where a game may
// write, stands in for it.
bool GetTempDirectory(CInstance*, int32_t, RValue* out) {
    // The returned string is owned here and freed after use, while the save directory that
    // replaces a null result is borrowed. That is why only temp is passed to the free.
    char* temp = Platform_GetTempDirectory();
    Directory(out, temp ? temp : Platform_GetSaveDirectory());
    MM_Free(temp);
    return true;
}
bool GetProgramDirectory(CInstance*, int32_t, RValue* out) {
    // The path helper returns memory owned by this getter. The text has to be in the output value
    // before it is freed.
    char* directory = Path_GetDirectory(Platform_GetExecutablePath(), 1);
    Directory(out, directory);
    MM_Free(directory);
    return true;
}

// Counts the active list of the current room. Without a room the result is -1, so it can be told
// from an empty room, which gives 0.
bool GetInstanceCount(CInstance*, int32_t, RValue* out) { return Real(out, Current() ? Current()->active.count : -1); }

// A room field: -1 without a room; writes without one do nothing.
template <typename T, T CRoom::*Field>
bool GetRoomField(CInstance*, int32_t, RValue* out) {
    // Bool, int32 and float fields all fit a double exactly, so nothing is lost in the read.
    return Real(out, Current() ? double(Current()->*Field) : -1);
}
// The variable name is a template argument so that one body serves all the fields and a refused
// value is still reported under the right name.
template <typename T, T CRoom::*Field, PendingName Name>
bool SetRoomField(CInstance*, int32_t, RValue* value) {
    T v;
    // The value is converted before the room is looked up, so a wrong kind of value is an error
    // even when there is no room to store it in.
    if (!Convert(Name.text, value, &v)) return false;
    if (Current()) Current()->*Field = v;
    return true;
}

bool GetRoomCaption(CInstance*, int32_t, RValue* out) { return Text(out, Current() ? Current()->caption : ""); }
// A string value's text becomes the caption; any other value leaves the room without one.
bool SetRoomCaption(CInstance*, int32_t, RValue* value) {
    CRoom* room = Current();
    if (!room) return true;
    const char* text = value->Kind() == KIND_STRING ? RValue_GetText(value) : nullptr;
    // The new text is duplicated before the old caption is freed, so a source text that happens to
    // be the old caption is still readable when it is copied.
    char* caption = text ? String_Duplicate(text) : nullptr;
    MM_Free(room->caption);
    room->caption = caption;
    return true;
}

bool GetRoomSpeed(CInstance*, int32_t, RValue* out) {
    // In the new format the speed belongs to the game timer and not to the room, so it can be read
    // without a room and does not follow a room change.
    if (g_GameHeader.newFormat) return Real(out, g_GameTimer.GetFPS());
    return Real(out, Current() ? Current()->speed : -1);
}
bool SetRoomSpeed(CInstance*, int32_t, RValue* value) {
    double speed;
    if (!Number("room_speed", value, &speed)) return false;
    // The test is on the rounded speed: 0.5 rounds to 0 and is refused, as are negative numbers
    // and NaN, which rounds to 0.
    if (Round(speed) < 1) {
        Error_Report("Trying to set the room speed to a value <= 0.");
        return false;
    }
    // The timer takes the fractional speed, the room field only its whole part: 29.97 is passed on
    // as it is in the new format and stored as 29 in the old one.
    if (g_GameHeader.newFormat) g_GameTimer.Init(speed);
    else if (Current()) Current()->speed = BuiltinVariable_Trunc(speed);
    return true;
}

// ---- Legacy backgrounds ----

// Background i of the room: indices outside 0 ... 7 (and no index) use background 0.
CBackGM* Background(int32_t index) {
    CRoom* room = Current();
    if (!room) return nullptr;
    return room->backgrounds[(index >= 0 && index < ROOM_BACKGROUND_COUNT) ? index : 0];
}

bool GetBackgroundColour(CInstance*, int32_t, RValue* out) {
    // The colour is stored signed but read unsigned, so a set top bit does not make it negative: a
    // stored -16777216 reads as 4278190080. This also keeps -1 free to mean that there is no room.
    return Real(out, Current() ? double(uint32_t(Current()->colour)) : -1);
}
// Covers a missing room and an empty background slot with the same result, -1. For a bool field
// that is neither the 0 nor the 1 a real background gives.
template <typename T, T CBackGM::*Field>
bool GetBackgroundField(CInstance*, int32_t index, RValue* out) {
    const CBackGM* b = Background(index);
    if (!b) return Real(out, -1);
    return Real(out, double(b->*Field));
}

template <typename T, T CBackGM::*Field, PendingName Name>
bool SetBackgroundField(CInstance*, int32_t index, RValue* value) {
    T v;
    if (!Convert(Name.text, value, &v)) return false;
    if (CBackGM* b = Background(index)) b->*Field = v;
    return true;
}

// The size is not a field of the background slot but is looked up from the image its index names.
// It reads 0 without a room, or when the lookup gives no size.
template <bool Width>
bool GetBackgroundSize(CInstance*, int32_t index, RValue* out) {
    const CBackGM* b = Background(index);
    int32_t width = 0, height = 0;
    if (!b || !Background_GetSize(b->index, &width, &height)) return Real(out, 0);
    return Real(out, Width ? width : height);
}

// ---- Views ----

CViewGM* View(int32_t index) {
    // As with backgrounds, an index outside the room's views selects view 0. A write to such an
    // index therefore changes view 0 and is not dropped.
    CRoom* room = Current();
    if (!room) return nullptr;
    return room->views[(index >= 0 && index < ROOM_VIEW_COUNT) ? index : 0];
}

bool GetViewCurrent(CInstance*, int32_t, RValue* out) { return Real(out, Current() ? g_ViewCurrent : -1); }

// Missing is the value read when there is no view. It is -1 for the fields in the table, except
// view_camera, which asks for 0.
template <typename T, T CViewGM::*Field, int Missing = -1>
bool GetViewField(CInstance*, int32_t index, RValue* out) {
    const CViewGM* v = View(index);
    return Real(out, v ? double(v->*Field) : double(Missing));
}

// The view's geometry feeds the view and projection matrices: they are rebuilt after every write
// of it, also without a room.
template <typename T, T CViewGM::*Field, PendingName Name, bool Geometry = false>
bool SetViewField(CInstance*, int32_t index, RValue* value) {
    T v;
    // A refused value returns before the matrices are marked as changed, so only accepted writes
    // cause a rebuild.
    if (!Convert(Name.text, value, &v)) return false;
    if (CViewGM* view = View(index)) view->*Field = v;
    if (Geometry) GR_D3D_SetMatricesChanged();
    return true;
}

// ---- Input (device 0) ----

bool GetMouseX(CInstance*, int32_t, RValue* out) { return Real(out, GR_Window_ViewsMouseX(0)); }
bool GetMouseY(CInstance*, int32_t, RValue* out) { return Real(out, GR_Window_ViewsMouseY(0)); }
bool GetMouseButton(CInstance*, int32_t, RValue* out) { return Real(out, IO_GetMouseButton(0)); }
bool GetMouseLastButton(CInstance*, int32_t, RValue* out) { return Real(out, IO_GetLastButton(0)); }
bool GetKeyboardKey(CInstance*, int32_t, RValue* out) { return Real(out, IO_GetCurrentKey()); }
bool GetKeyboardLastKey(CInstance*, int32_t, RValue* out) { return Real(out, IO_GetLastKey()); }

// Setters whose value the input module takes as an int (and checks its range itself).
template <void (*Store)(int32_t), PendingName Name>
bool SetInputInt(CInstance*, int32_t, RValue* value) {
    int32_t v;
    if (!Int(Name.text, value, &v)) return false;
    Store(v);
    return true;
}
// The two adapters fix the device at 0, because the setter template accepts only functions taking
// a single integer.
void StoreMouseButton(int32_t button) { IO_SetMouseButton(button, 0); }
void StoreLastButton(int32_t button) { IO_SetLastButton(button, 0); }

bool GetKeyboardLastChar(CInstance*, int32_t, RValue* out) {
    // The buffer starts zeroed and is longer than one encoded character, so the text ends
    // correctly without a terminator being written. Code 233 becomes two bytes; code 0 or below
    // leaves the text empty.
    char text[8] = {};
    const int32_t code = IO_GetLastChar();
    if (code > 0) {
        char* cursor = text;
        UTF8_EncodeChar(&cursor, uint32_t(code));
    }
    return Text(out, text);
}
// A string's first byte becomes the last character; other values change nothing.
bool SetKeyboardLastChar(CInstance*, int32_t, RValue* value) {
    const char* text = value->Kind() == KIND_STRING ? RValue_GetText(value) : nullptr;
    // The cast keeps bytes above 127 positive. An empty string stores 0, its terminator, which the
    // getter then shows as empty text again.
    if (text) IO_SetLastChar(uint8_t(text[0]));
    return true;
}

bool GetKeyboardString(CInstance*, int32_t, RValue* out) { return Text(out, IO_GetKeyboardString()); }
bool SetKeyboardString(CInstance*, int32_t, RValue* value) {
    // The text is held both by the input module and by the on-screen keyboard, so both are set in
    // the same write; otherwise further typing could continue from different texts. A value that
    // is not a string gives the input module null.
    IO_SetKeyboardString(value->Kind() == KIND_STRING ? RValue_GetText(value) : nullptr);
    VirtualKeyboard_SetText(PZGS(value, 0));
    return true;
}

bool GetCursorSprite(CInstance*, int32_t, RValue* out) { return Real(out, g_CursorSprite); }
// The global can be the direct target because the conversion leaves it alone when it fails. The
// range of the sprite index is not checked here.
bool SetCursorSprite(CInstance*, int32_t, RValue* value) { return Int("cursor_sprite", value, &g_CursorSprite); }

// ---- Score display and errors ----

template <bool* Field>
bool GetGlobalFlag(CInstance*, int32_t, RValue* out) {
    return Real(out, *Field ? 1 : 0);
}
bool SetShowScore(CInstance*, int32_t, RValue* value) {
    if (!Flag("show_score", value, &g_ShowScore)) return false;
    // Runs after every accepted write, also one that turns the score off. The lives and health
    // setters below have no such step.
    Run_SetScoreDisplayFlag(true);
    return true;
}
bool SetShowLives(CInstance*, int32_t, RValue* value) { return Flag("show_lives", value, &g_ShowLives); }
bool SetShowHealth(CInstance*, int32_t, RValue* value) { return Flag("show_health", value, &g_ShowHealth); }

// Which selects the caption: the table uses 0 for score, 1 for lives and 2 for health. Getter and
// setter of a row must carry the same number.
template <int Which>
bool GetCaption(CInstance*, int32_t, RValue* out) {
    return Text(out, Run_GetCaption(Which));
}
// A caption is a text: any other value is refused, the caption stays as it was.
template <int Which, PendingName Name>
bool SetCaption(CInstance*, int32_t, RValue* value) {
    const char* text = StringOf(Name.text, value);
    if (!text) return false;
    Run_SetCaption(Which, text);
    return true;
}

bool GetErrorOccurred(CInstance*, int32_t, RValue* out) { return Real(out, Error_Occurred() ? 1 : 0); }
bool SetErrorOccurred(CInstance*, int32_t, RValue* value) {
    double v;
    if (!Number("error_occurred", value, &v)) return false;
    // The raw number is compared, so 0.5 already counts as an error, unlike the flag setters,
    // where 0.5 rounds to 0.
    Error_SetOccurred(v >= 0.5);
    return true;
}
bool GetErrorLast(CInstance*, int32_t, RValue* out) {
    // The last error is kept as a shared string and handed on as one. A null means that there is
    // no text yet, and the script then reads an empty string.
    SharedString* text = Error_LastText();
    if (text) RValue_SetSharedString(out, text);
    else RValue_SetString(out, "");
    return true;
}
bool SetErrorLast(CInstance*, int32_t, RValue* value) {
    // The kind has to be checked first, since the value holds a string pointer only when it is a
    // string. The text returned by the check is not needed, because the shared string itself is
    // passed on.
    if (!StringOf("error_last", value)) return false;
    Error_SetLastText(value->pString);
    return true;
}

// ---- Time, frame and events ----

bool GetFps(CInstance*, int32_t, RValue* out) { return Real(out, g_Fps); }
bool GetFpsReal(CInstance*, int32_t, RValue* out) { return Real(out, GR_DebugOverlay_GetFPS()); }
// The microsecond count is divided down to milliseconds: 2500000 reads as 2500.
bool GetCurrentTime(CInstance*, int32_t, RValue* out) { return Real(out, double(Timing_GetMicroseconds() / 1000)); }

// A field of the current date and time plus its offset; 0 when the platform gives none.
template <int tm::*Field, int Offset = 0>
bool GetCurrentDate(CInstance*, int32_t, RValue* out) {
    struct tm now = {};
    // The offset turns the C library's fields into calendar numbers: tm_year counts from 1900, so
    // 100 reads as 2000, and tm_mon starts at 0, so January reads as 1. The weekday has no offset
    // and stays 0 for Sunday. On failure the result is a bare 0, without the offset.
    return Real(out, Date_GetCurrentTM(&now) ? now.*Field + Offset : 0);
}

bool GetEventType(CInstance*, int32_t, RValue* out) { return Real(out, g_CurrentEvent.type); }
bool GetEventNumber(CInstance*, int32_t, RValue* out) { return Real(out, g_CurrentEvent.number); }
bool GetEventObject(CInstance*, int32_t, RValue* out) { return Real(out, g_CurrentEvent.object); }
// The action index comes from the error context, whereas the type, number and object of the event
// come from the current event record.
bool GetEventAction(CInstance*, int32_t, RValue* out) { return Real(out, g_ErrorContext.actionIndex); }

bool GetApplicationSurface(CInstance*, int32_t, RValue* out) { return Real(out, g_ApplicationSurface); }

bool GetFontTexturePageSize(CInstance*, int32_t, RValue* out) {
    // Read as a 64-bit integer value, where the other numeric variables in this table are reals.
    RValue_SetInt64(out, g_FontTexturePageSize);
    return true;
}
bool SetFontTexturePageSize(CInstance*, int32_t, RValue* value) {
    g_FontTexturePageSize = PZGI32(value, 0);
    return true;
}

bool GetAudioBusMain(CInstance*, int32_t, RValue* out) {
    // Without a bus mixer (sound off or shut down) there is no bus: null, never an error.
    AudioBusMixer* mixer = g_pAudioBusMixer.load();
    // The mixer pointer is loaded once and kept in a local, so the test and the call use the same
    // pointer even if the global changes in between.
    AudioBus* bus = mixer ? mixer->GetMainBus() : nullptr;
    if (bus) RValue_SetObject(out, bus);
    else RValue_SetNull(out);
    return true;
}

// One table row. A null setter makes the variable read-only, because registration derives the
// writable flag from it.
struct Entry {
    const char* name;
    BuiltinGetter getter;
    BuiltinSetter setter;
};

// Expands the index sequence into one row per argument at compile time, pairing the name at
// position K with the getter and setter made for K. The names must stay in numeric order for the
// pairs to match.
template <int... K>
constexpr auto ArgumentEntries(std::integer_sequence<int, K...>) {
    constexpr const char* kNames[] = {"argument0",  "argument1",  "argument2",  "argument3", "argument4",  "argument5",
                                      "argument6",  "argument7",  "argument8",  "argument9", "argument10", "argument11",
                                      "argument12", "argument13", "argument14", "argument15"};
    return std::array<Entry, sizeof...(K)>{Entry{kNames[K], &GetArgumentK<K>, &SetArgumentK<K>}...};
}
constexpr auto kArgumentEntries = ArgumentEntries(std::make_integer_sequence<int, kArgumentVariables>{});

using B = CBackGM;
using V = CViewGM;

// Registration order is part of the variable ids a package was compiled against.
const Entry kGlobalVariables[] = {
    // Arguments and constants (argument0 ... argument15 are spliced in after "argument").
    {"argument_relative", GetArgumentRelative, nullptr},
    {"argument", GetArgument, SetArgument},
    {"argument_count", GetArgumentCount, nullptr},
    {"debug_mode", GetDebugMode, nullptr},
    {"pointer_invalid", GetPointerInvalid, nullptr},
    {"pointer_null", GetPointerNull, nullptr},
    {"undefined", GetUndefined, nullptr},
    {"NaN", GetNaN, nullptr},
    {"infinity", GetInfinity, nullptr},
    // Room, game and paths.
    {"room", GetRoom, SetRoom},
    {"room_first", GetRoomFirst, nullptr},
    {"room_last", GetRoomLast, nullptr},
    {"transition_kind", GetTransitionKind, SetTransitionKind},
    {"transition_steps", GetZero, IgnoreValue},
    {"score", GetScore, SetScore},
    {"lives", GetLives, SetLives},
    {"health", GetHealth, SetHealth},
    {"game_id", GetGameId, nullptr},
    {"game_display_name", GetGameDisplayName, nullptr},
    {"game_project_name", GetGameProjectName, nullptr},
    {"game_save_id", GetGameSaveId, nullptr},
    {"working_directory", GetWorkingDirectory, nullptr},
    {"temp_directory", GetTempDirectory, nullptr},
    {"program_directory", GetProgramDirectory, nullptr},
    {"instance_count", GetInstanceCount, nullptr},
    {"instance_id", GV_InstanceID, nullptr},
    {"room_width", GetRoomField<int32_t, &CRoom::width>, SetRoomField<int32_t, &CRoom::width, "room_width">},
    {"room_height", GetRoomField<int32_t, &CRoom::height>, SetRoomField<int32_t, &CRoom::height, "room_height">},
    {"room_caption", GetRoomCaption, SetRoomCaption},
    {"room_speed", GetRoomSpeed, SetRoomSpeed},
    {"room_persistent", GetRoomField<bool, &CRoom::persistent>,
     SetRoomField<bool, &CRoom::persistent, "room_persistent">},
    // Legacy backgrounds.
    {"background_color", GetBackgroundColour, SetRoomField<int32_t, &CRoom::colour, "background_colour">},
    {"background_colour", GetBackgroundColour, SetRoomField<int32_t, &CRoom::colour, "background_colour">},
    {"background_showcolor", GetRoomField<bool, &CRoom::showColour>,
     SetRoomField<bool, &CRoom::showColour, "background_showcolour">},
    {"background_showcolour", GetRoomField<bool, &CRoom::showColour>,
     SetRoomField<bool, &CRoom::showColour, "background_showcolour">},
    {"background_visible", GetBackgroundField<bool, &B::visible>, SetBackgroundField<bool, &B::visible, "background_visible">},
    {"background_foreground", GetBackgroundField<bool, &B::foreground>,
     SetBackgroundField<bool, &B::foreground, "background_foreground">},
    {"background_htiled", GetBackgroundField<bool, &B::htiled>, SetBackgroundField<bool, &B::htiled, "background_htiled">},
    {"background_vtiled", GetBackgroundField<bool, &B::vtiled>, SetBackgroundField<bool, &B::vtiled, "background_vtiled">},
    {"background_index", GetBackgroundField<int32_t, &B::index>, SetBackgroundField<int32_t, &B::index, "background_index">},
    {"background_blend", GetBackgroundField<int32_t, &B::blend>, SetBackgroundField<int32_t, &B::blend, "background_blend">},
    {"background_x", GetBackgroundField<float, &B::x>, SetBackgroundField<float, &B::x, "background_x">},
    {"background_y", GetBackgroundField<float, &B::y>, SetBackgroundField<float, &B::y, "background_y">},
    {"background_xscale", GetBackgroundField<float, &B::xscale>, SetBackgroundField<float, &B::xscale, "background_xscale">},
    {"background_yscale", GetBackgroundField<float, &B::yscale>, SetBackgroundField<float, &B::yscale, "background_yscale">},
    {"background_hspeed", GetBackgroundField<float, &B::hspeed>, SetBackgroundField<float, &B::hspeed, "background_hspeed">},
    {"background_vspeed", GetBackgroundField<float, &B::vspeed>, SetBackgroundField<float, &B::vspeed, "background_vspeed">},
    {"background_alpha", GetBackgroundField<float, &B::alpha>, SetBackgroundField<float, &B::alpha, "background_alpha">},
    {"background_width", GetBackgroundSize<true>, nullptr},
    {"background_height", GetBackgroundSize<false>, nullptr},
    // Views.
    {"view_enabled", GetRoomField<bool, &CRoom::enableViews>, SetRoomField<bool, &CRoom::enableViews, "view_enabled">},
    {"view_current", GetViewCurrent, nullptr},
    {"view_visible", GetViewField<bool, &V::visible>, SetViewField<bool, &V::visible, "view_visible">},
    {"view_xview", GetViewField<float, &V::xview>, SetViewField<float, &V::xview, "view_xview", true>},
    {"view_yview", GetViewField<float, &V::yview>, SetViewField<float, &V::yview, "view_yview", true>},
    {"view_wview", GetViewField<float, &V::wview>, SetViewField<float, &V::wview, "view_wview", true>},
    {"view_hview", GetViewField<float, &V::hview>, SetViewField<float, &V::hview, "view_hview", true>},
    {"view_angle", GetViewField<float, &V::angle>, SetViewField<float, &V::angle, "view_angle", true>},
    {"view_xport", GetViewField<int32_t, &V::xport>, SetViewField<int32_t, &V::xport, "view_xport", true>},
    {"view_yport", GetViewField<int32_t, &V::yport>, SetViewField<int32_t, &V::yport, "view_yport", true>},
    {"view_wport", GetViewField<int32_t, &V::wport>, SetViewField<int32_t, &V::wport, "view_wport", true>},
    {"view_hport", GetViewField<int32_t, &V::hport>, SetViewField<int32_t, &V::hport, "view_hport", true>},
    {"view_hborder", GetViewField<int32_t, &V::hborder>, SetViewField<int32_t, &V::hborder, "view_hborder">},
    {"view_vborder", GetViewField<int32_t, &V::vborder>, SetViewField<int32_t, &V::vborder, "view_vborder">},
    {"view_hspeed", GetViewField<int32_t, &V::hspeed>, SetViewField<int32_t, &V::hspeed, "view_hspeed">},
    {"view_vspeed", GetViewField<int32_t, &V::vspeed>, SetViewField<int32_t, &V::vspeed, "view_vspeed">},
    {"view_object", GetViewField<int32_t, &V::object>, SetViewField<int32_t, &V::object, "view_object">},
    {"view_surface_id", GetViewField<int32_t, &V::surface>, SetViewField<int32_t, &V::surface, "view_surface_id">},
    {"view_camera", GetViewField<int32_t, &V::camera, 0>, SetViewField<int32_t, &V::camera, "view_camera">},
    // Input.
    {"mouse_x", GetMouseX, nullptr},
    {"mouse_y", GetMouseY, nullptr},
    {"mouse_button", GetMouseButton, SetInputInt<StoreMouseButton, "mouse_button">},
    {"mouse_lastbutton", GetMouseLastButton, SetInputInt<StoreLastButton, "mouse_lastbutton">},
    {"keyboard_key", GetKeyboardKey, SetInputInt<IO_SetCurrentKey, "keyboard_key">},
    {"keyboard_lastkey", GetKeyboardLastKey, SetInputInt<IO_SetLastKey, "keyboard_lastkey">},
    {"keyboard_lastchar", GetKeyboardLastChar, SetKeyboardLastChar},
    {"keyboard_string", GetKeyboardString, SetKeyboardString},
    {"cursor_sprite", GetCursorSprite, SetCursorSprite},
    // Score display and errors.
    {"show_score", GetGlobalFlag<&g_ShowScore>, SetShowScore},
    {"show_lives", GetGlobalFlag<&g_ShowLives>, SetShowLives},
    {"show_health", GetGlobalFlag<&g_ShowHealth>, SetShowHealth},
    {"caption_score", GetCaption<0>, SetCaption<0, "caption_score">},
    {"caption_lives", GetCaption<1>, SetCaption<1, "caption_lives">},
    {"caption_health", GetCaption<2>, SetCaption<2, "caption_health">},
    {"error_occurred", GetErrorOccurred, SetErrorOccurred},
    {"error_last", GetErrorLast, SetErrorLast},
    // Time, frame and events.
    {"fps", GetFps, nullptr},
    {"fps_real", GetFpsReal, nullptr},
    {"current_time", GetCurrentTime, nullptr},
    {"current_year", GetCurrentDate<&tm::tm_year, 1900>, nullptr},
    {"current_month", GetCurrentDate<&tm::tm_mon, 1>, nullptr},
    {"current_day", GetCurrentDate<&tm::tm_mday>, nullptr},
    {"current_weekday", GetCurrentDate<&tm::tm_wday>, nullptr},
    {"current_hour", GetCurrentDate<&tm::tm_hour>, nullptr},
    {"current_minute", GetCurrentDate<&tm::tm_min>, nullptr},
    {"current_second", GetCurrentDate<&tm::tm_sec>, nullptr},
    {"event_type", GetEventType, nullptr},
    {"event_number", GetEventNumber, nullptr},
    {"event_object", GetEventObject, nullptr},
    {"event_action", GetEventAction, nullptr},
    {"application_surface", GetApplicationSurface, nullptr},
    {"font_texture_page_size", GetFontTexturePageSize, SetFontTexturePageSize},
    {"audio_bus_main", GetAudioBusMain, nullptr},
};

// Counts the table rows plus the spliced arguments. Entries added by the operating-system and
// rollback registrars are not part of it.
constexpr int32_t kGlobalVariableCount = int32_t(sizeof kGlobalVariables / sizeof kGlobalVariables[0]) + kArgumentVariables;

}  // namespace

int32_t BuiltinVariable_GlobalCount() { return kGlobalVariableCount; }

void BuiltinVariable_RegisterGlobal() {
    // The boundary must be taken before the first entry is added: everything registered so far
    // belongs to the instances, everything after it is global.
    g_BuiltinVariableBoundary = g_BuiltinVariableCount;
    for (const Entry& e : kGlobalVariables) {
        BuiltinVariable_Add(e.name, e.getter, e.setter);
        // The whole name is compared, so "argument_relative" and "argument_count" do not trigger
        // the splice. With a boundary of 100, "argument" gets id 101, argument0 to argument15 get
        // 102 to 117 and "argument_count" gets 118.
        if (std::strcmp(e.name, "argument") == 0)
            for (const Entry& a : kArgumentEntries) BuiltinVariable_Add(a.name, a.getter, a.setter);
    }
    // These registrars come last, so whatever number of entries they add, the ids of the table
    // above do not move.
    BuiltinVariable_RegisterOS();
    Rollback_RegisterVariables();
}

void WorkingDirectory_Compute() {
    // A directory that is already set wins, so repeated calls neither replace it nor print the
    // banner again.
    if (LoadSave_GetWorkingDirectory()) return;
    const char* path = g_GamePackage.fileName ? g_GamePackage.fileName : "";
    const char* cut = std::strrchr(path, '/');
    // A backslash is looked for only when the path has no forward slash at all. In a mixed path
    // the last forward slash is the cut.
    if (!cut) cut = std::strrchr(path, '\\');
    if (!cut) {
        // A bare file name has no directory part. The empty string stored here is shown to scripts
        // as "/" by the directory getters.
        LoadSave_SetWorkingDirectory("");
        return;
    }
    // The separator is kept: for "data/game" the cut is at position 4, so n is 5 and the result is
    // "data/". The allocation adds one byte for the terminator.
    const size_t n = size_t(cut - path) + 1;
    char* directory = static_cast<char*>(MM_Alloc(n + 1));
    std::memcpy(directory, path, n);
    directory[n] = 0;
    LoadSave_SetWorkingDirectory(directory);
    static constexpr char kRule[] =
        "#########################################################################\n";
    // The two extra bytes are the newline and the terminator. The check stops the build if an edit
    // changes the length of the line.
    static_assert(sizeof kRule == 73 + 2, "a rule of 73 '#'");
    ConsoleChannel.Printf("%s", kRule);
    ConsoleChannel.Printf("####!!!!$$$$$$ pwd - %s\n", directory);
    ConsoleChannel.Printf("%s", kRule);
    MM_Free(directory);
}

bool GV_InstanceID(CInstance*, int32_t index, RValue* out) {
    CRoom* room = Room_GetCurrent();
    // The walk starts at the head of the active list; a missing room or a negative index leaves it
    // null, which skips the loop and gives -4.
    CInstance* instance = room && index >= 0 ? room->active.first : nullptr;
    // The index is a position in the list, not an id: index 2 follows two links. Each read walks
    // from the start, so looping over all instances costs quadratic time, and positions shift when
    // the list changes during such a loop. Running past the end stops at null and reads as -4.
    for (int32_t i = 0; instance && i < index; ++i) instance = instance->nextInRoom;
    RValue_SetReal(out, instance ? instance->id : -4);
    return true;
}
