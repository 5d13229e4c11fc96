// The buffer table and the buffer built-ins through the built-in function table: slots and growth,
// index errors, element access, files in the save area and the bundle, names that try to escape,
// compression, and the asynchronous save/load groups with the event they queue.
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../Function/FunctionTestUtil.h"
#include "../IO/FileRoots.h"
#include "Files/Buffer/Buffer_Class.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Error.h"
#include "Files/Support/Support_AsyncQueue.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_DsMap.h"
#include "Files/Support/Support_Registry.h"
#include "kit/RuntimeState.h"

namespace Buffer_Manager_test {

namespace {

// What the dispatcher saw of one event: its subtype and the keys and real values of async_load.
struct SeenEvent {
    int32_t subtype;
    // A value that is not a real is recorded as -999, so a comparison with the expected number
    // fails visibly.
    std::map<std::string, double> values;
};
// Events in the order they were delivered. RecordEvent appends to it, and SetUp empties it so that
// no test sees the events of another.
std::vector<SeenEvent> g_Seen;

template <class Fn>
std::string CaptureStdout(Fn fn) {
    // While the capture is on, the message of an EXPECT that fails inside fn goes into the
    // returned text instead of the console; the test still fails. A capture cannot be started
    // inside another one.
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
}

void RecordEvent(int32_t subtype) {
    SeenEvent seen{subtype, {}};
    // The map lives only while the event runs, so its contents are copied out here. If there is no
    // map, the event is still recorded, with no values.
    if (CDsMap* map = g_DsMaps.Get(g_AsyncLoadMap)) {
        map->ForEach([&](DsMapEntry* e) {
            const char* key = RValue_GetText(&e->key);
            seen.values[key ? key : "?"] = e->value.Kind() == KIND_REAL ? e->value.val : -999;
        });
    }
    g_Seen.push_back(seen);
}

// Gives each test a built-in table that holds just the buffer family, an empty buffer table and a
// deliverer that records events instead of running scripts. The built-ins are called by name as a
// script would call them, while Buffer_Get is used to look at the state that the built-ins do not
// show.
class BufferTable : public FileRoots {
protected:
    void SetUp() override {
        FileRoots::SetUp();
        // The function table must be emptied before Buffer_Manager_Init registers the family
        // again, since one test checks the total count and the index of single functions.
        Function_Free();
        Buffer_FreeAll();
        Buffer_Manager_Init();
        // Errors must not be silent, or the checks with EXPECT_RAISES would have nothing to catch.
        Error_SetSilent(false);
        Error_SetVariableTablesReady(true);
        g_Seen.clear();
        m_previous = AsyncQueue_SetDeliverer(RecordEvent);
    }
    void TearDown() override {
        // The previous deliverer is put back and waiting requests are dropped before the buffers
        // they refer to are freed.
        AsyncQueue_SetDeliverer(m_previous);
        AsyncQueue_Clear();
        Buffer_FreeAll();
        // The vertex source is a function of this file that one test installs; without this line
        // it would stay in place for later tests.
        Buffer_SetVertexSource(nullptr);
        kit::ResetContainers();
        Function_Free();
        kit::ResetErrorState();
        FileRoots::TearDown();
    }
    static Val Call(const char* name, std::initializer_list<Val> args = {}) {
        // The elements of an initializer list are const, while CallWith is given a list of its own
        // that it may change.
        std::vector<Val> copies(args);
        return BuiltinTest::CallWith(name, copies);
    }
    static Val R(double d) { return Val::Real(d); }
    static Val S(const std::string& s) { return Val::Str(s.c_str()); }
    // Returns the index as a double, the form in which it is passed back to the built-ins. By
    // default the buffer grows and has no alignment padding, so byte counts in the tests stay
    // exact.
    static double Create(int size = 16, int type = buffer_grow, int alignment = 1) {
        return Call("buffer_create", {R(size), R(type), R(alignment)}).Real();
    }
    // Writes the bytes of a text as buffer_u8 items.
    static void WriteBytes(double b, const std::string& bytes) {
        // The unsigned type matters for bytes above 127: 0xFF is passed as 255 and not as a
        // negative number. Writing starts at the current position and moves it.
        for (unsigned char c : bytes) Call("buffer_write", {R(b), R(buffer_u8), R(c)});
    }
    // A number result of any numeric kind.
    static double Num(const Val& v) {
        // buffer_read and buffer_peek may answer with a 32-bit or 64-bit integer kind, which is
        // held in another field than a real.
        switch (v.Kind()) {
        case KIND_INT32: return v.v.v32;
        case KIND_INT64: return double(v.v.v64);
        default: return v.Real();
        }
    }
    // The used bytes of a buffer.
    static std::string Bytes(double b) {
        IBuffer* buffer = Buffer_Get(int32_t(b));
        // A missing buffer gives a marker text, so a comparison fails with a readable message
        // instead of reading through a null pointer.
        if (!buffer) return "<none>";
        // The length is the used size and not the size: a buffer of 16 with four bytes written
        // gives four. Zero bytes inside the data are kept because the length is given.
        return std::string(reinterpret_cast<const char*>(buffer->m_data), size_t(buffer->m_usedSize));
    }

private:
    AsyncEventDeliverFn m_previous = nullptr;
};

TEST_F(BufferTable, RegistersTheFamilyInItsFixedOrder) {
    // The family is alone in the table, so the indexes run from 0 for buffer_create to 40 for
    // buffer_decompress.
    EXPECT_EQ(g_BuiltinCount, 41);
    const std::pair<const char*, int> probes[] = {
        {"buffer_create", 0},          {"buffer_save_async", 12},      {"buffer_async_group_end", 15},
        {"buffer_copy", 17},           {"buffer_sizeof", 31},          {"buffer_set_used_size", 35},
        {"buffer_create_from_vertex_buffer", 36}, {"buffer_decompress", 40},
    };
    // The index of each probe is its place in the order of registration. A function added or moved
    // in front of it shifts the number and fails here.
    for (auto& [name, index] : probes) EXPECT_EQ(Function_Find(name), index) << name;
    EXPECT_EQ(g_pBuiltins[Function_Find("buffer_async_group_end")].argc, 0);
    EXPECT_EQ(g_pBuiltins[Function_Find("buffer_load_partial")].argc, 5);
    EXPECT_NE(g_pBufferMutex, nullptr);
}

TEST_F(BufferTable, SlotsStartAtZeroGrowByDoublingAndAreReused) {
    // last starts at 0 so that the -1 expected for an empty table shows it was really set.
    int32_t last = 0, capacity = 0;
    EXPECT_EQ(Buffer_GetUsage(&last, &capacity), 0);
    EXPECT_EQ(last, -1);
    // The table never shrinks: a fresh process has none and its first buffer makes 32 slots; after
    // earlier tests of the same process it keeps the slots they grew it to.
    const int32_t full = capacity == 0 ? 32 : capacity;
    EXPECT_EQ(Create(), 0);
    Buffer_GetUsage(&last, &capacity);
    EXPECT_EQ(capacity, full);
    // Fills each slot up to the last one. Index i must be handed out in turn, and the capacity
    // must not change until the slots run out.
    for (int i = 1; i < full; ++i) ASSERT_EQ(Create(), i);
    Buffer_GetUsage(&last, &capacity);
    EXPECT_EQ(capacity, full);
    EXPECT_EQ(Create(), full);  // one more live buffer than there are slots
    EXPECT_EQ(Buffer_GetUsage(&last, &capacity), full + 1);
    EXPECT_EQ(capacity, 2 * full);
    EXPECT_EQ(last, full);
    // Leaves a hole below the highest index. The next creation must fill slot 3 before it takes a
    // new one at the end.
    Call("buffer_delete", {R(3)});
    EXPECT_FALSE(Call("buffer_exists", {R(3)}).Real());
    EXPECT_EQ(Create(), 3);
    Buffer_FreeAll();
    EXPECT_EQ(Buffer_GetUsage(&last, &capacity), 0);
    // Freeing the buffers empties the slots but keeps the table as large as it was, so the next
    // buffer starts again at 0 without growing it.
    EXPECT_EQ(capacity, 2 * full);
    EXPECT_EQ(Create(), 0);
}

TEST_F(BufferTable, CreateChecksItsArgumentsAndLeavesNothingBehind) {
    // The type is checked too, and the refusal must not leave a half-made buffer in the table; the
    // usage count after it proves that.
    EXPECT_RAISES(Create(8, 7, 1),
                  "Unknown buffer type, should be one of buffer_fixed, buffer_grow, buffer_wrap, buffer_fast, buffer_vbuffer");
    EXPECT_EQ(Buffer_GetUsage(nullptr, nullptr), 0);
    EXPECT_RAISES(Create(-1, buffer_fixed, 1), "buffer_create: Illegal size -1");
    EXPECT_RAISES(Create(8, buffer_fixed, 0), "buffer_create: Illegal alignment size 0");
    // The accepted range is 1 to 1024. Both neighbours, 0 and 1025, are refused with the value in
    // the message.
    EXPECT_RAISES(Create(8, buffer_fixed, 1025), "buffer_create: Illegal alignment size 1025");
    EXPECT_EQ(Buffer_GetUsage(nullptr, nullptr), 0);
    double b = Create(8, buffer_fixed, 1024);
    EXPECT_EQ(b, 0);
    // The built-in accepts 1024, yet the buffer reports an alignment of 1, the same result as for
    // a request of 1024 in the test of the buffer object.
    EXPECT_EQ(Call("buffer_get_alignment", {R(b)}).Real(), 1);
    EXPECT_EQ(Call("buffer_get_type", {R(b)}).Real(), buffer_fixed);
    EXPECT_EQ(Call("buffer_get_type", {R(Create(8, buffer_fast, 4))}).Real(), buffer_fast);
    // Index 1 is the buffer made in the line above, because the refused calls took no slot. The
    // type code alone would not show that an object of the fast class was made.
    EXPECT_NE(dynamic_cast<CFastBuffer*>(Buffer_Get(1)), nullptr);
}

TEST_F(BufferTable, WriteReadSeekTellSizeThroughTheTable) {
    double b = Create(16, buffer_grow, 1);
    EXPECT_EQ(Call("buffer_write", {R(b), R(buffer_u16), R(0xBEEF)}).Real(), 0);
    EXPECT_EQ(Call("buffer_write", {R(b), R(buffer_string), S("hi")}).Real(), 0);
    // An unknown item type is answered with -1 and raises nothing. The position stays put: 2 bytes
    // for the number and 3 for "hi" with its zero make the 5 checked next.
    EXPECT_EQ(Call("buffer_write", {R(b), R(99), R(1)}).Real(), -1);
    EXPECT_EQ(Call("buffer_tell", {R(b)}).Real(), 5);
    EXPECT_EQ(Call("buffer_seek", {R(b), R(0), R(0)}).Real(), 0);
    EXPECT_EQ(Num(Call("buffer_read", {R(b), R(buffer_u16)})), 0xBEEF);
    EXPECT_EQ(Call("buffer_read", {R(b), R(buffer_string)}).Text(), "hi");
    EXPECT_EQ(Call("buffer_get_size", {R(b)}).Real(), 16);
    Call("buffer_resize", {R(b), R(40)});
    EXPECT_EQ(Call("buffer_get_size", {R(b)}).Real(), 40);
    // A poke counts as use: writing one byte at offset 10 raises the used size to 11, which the
    // checks below rely on.
    Call("buffer_poke", {R(b), R(10), R(buffer_u8), R(77)});
    EXPECT_EQ(Num(Call("buffer_peek", {R(b), R(10), R(buffer_u8)})), 77);
    // A peek outside the buffer yields undefined, whereas buffer_read raises an error there.
    EXPECT_EQ(Call("buffer_peek", {R(b), R(400), R(buffer_u8)}).Kind(), KIND_UNDEFINED);
    EXPECT_EQ(Call("buffer_sizeof", {R(buffer_f64)}).Real(), 8);
    EXPECT_EQ(Call("buffer_get_address", {R(b)}).Kind(), KIND_PTR);

    // The used size can only be raised, and never past the size.
    Call("buffer_set_used_size", {R(b), R(2)});
    // The request for 2 lies below the 11 bytes already used and is ignored.
    EXPECT_EQ(Buffer_Get(0)->m_usedSize, 11);
    Call("buffer_set_used_size", {R(b), R(1000)});
    EXPECT_EQ(Buffer_Get(0)->m_usedSize, 40);
    EXPECT_RAISES(Call("buffer_set_used_size", {R(b), R(-1)}), "Illegal size passed to buffer_set_used_size -1");

    // Fill writes the value at every multiple of the alignment and zeroes between.
    double a = Create(8, buffer_fixed, 4);
    Call("buffer_fill", {R(a), R(0), R(buffer_u8), R(9), R(8)});
    // The fill covers 8 bytes with one-byte items at an alignment of 4, so the 9 lands at offsets
    // 0 and 4. The expected text needs its length because it holds zeros.
    EXPECT_EQ(Bytes(a), std::string("\x09\0\0\0\x09\0\0\0", 8));
}

TEST_F(BufferTable, ReadingPastTheEndRaisesExceptOnFastBuffers) {
    double fixed = Create(1, buffer_fixed, 1);
    // Uses up the only byte, so the next read starts at the end of the buffer.
    Call("buffer_read", {R(fixed), R(buffer_u8)});
    EXPECT_RAISES(Call("buffer_read", {R(fixed), R(buffer_u8)}), "Attempting to read from outside the buffer, returning 0");
    {
        // With errors silenced for this scope, the same read returns to its caller, and the value
        // it hands back is 0.
        ErrorSilentScope silent;
        EXPECT_EQ(Num(Call("buffer_read", {R(fixed), R(buffer_u8)})), 0);
    }
    // The error flag must be down again before the fast buffer is read, so that the earlier
    // failures do not count against it.
    Error_ClearFlag();
    double fast = Create(1, buffer_fast, 1);
    Call("buffer_read", {R(fast), R(buffer_u8)});
    // A fast buffer answers a read past its end with 0 and raises nothing, even though errors are
    // no longer silent.
    EXPECT_EQ(Num(Call("buffer_read", {R(fast), R(buffer_u8)})), 0);
}

TEST_F(BufferTable, BadIndicesRaiseTheIllegalIndexError) {
    // Index 0 exists and 5 does not, so the calls below fail because of their index and not
    // because the table is empty.
    Create();
    // The remaining arguments matter little: an error about the index is expected from each call,
    // even from those that name a file which does not exist.
    const std::vector<std::pair<const char*, std::vector<Val>>> calls = {
        {"buffer_write", {R(5), R(buffer_u8), R(1)}}, {"buffer_read", {R(5), R(buffer_u8)}},
        {"buffer_seek", {R(5), R(0), R(0)}},          {"buffer_tell", {R(5)}},
        {"buffer_get_size", {R(5)}},                  {"buffer_poke", {R(5), R(0), R(1), R(1)}},
        {"buffer_peek", {R(5), R(0), R(1)}},          {"buffer_save", {R(5), S("x.bin")}},
        {"buffer_load_ext", {R(5), S("x.bin"), R(0)}}, {"buffer_md5", {R(5), R(0), R(-1)}},
        {"buffer_resize", {R(5), R(4)}},              {"buffer_fill", {R(5), R(0), R(1), R(1), R(4)}},
        {"buffer_save_async", {R(5), S("x"), R(0), R(-1)}}, {"buffer_load_async", {R(5), S("x"), R(0), R(-1)}},
        {"buffer_write", {R(-1), R(buffer_u8), R(1)}},
    };
    for (const auto& call : calls) {
        // Named copies, not a structured binding: EXPECT_RAISES wraps the call in a lambda, and
        // clang 14 cannot capture a binding.
        const char* name = call.first;
        std::vector<Val> args = call.second;
        // The message repeats the index that was passed, so the negative case needs a text of its
        // own.
        std::string expected = "Illegal Buffer Index " + std::string(args[0].Real() < 0 ? "-1" : "5");
        SCOPED_TRACE(name);
        EXPECT_RAISES(BuiltinTest::CallWith(name, args), expected);
    }
    // buffer_copy names the side that is wrong. Here the source is missing; in the next line
    // source 0 is valid and the destination is missing.
    EXPECT_RAISES(Call("buffer_copy", {R(5), R(0), R(1), R(0), R(0)}), "Illegal Source Buffer Index 5");
    EXPECT_RAISES(Call("buffer_copy", {R(0), R(0), R(1), R(5), R(0)}), "Illegal Destination Buffer Index 5");
    // Source and destination must be two buffers, even when the copied ranges would not overlap.
    EXPECT_RAISES(Call("buffer_copy", {R(0), R(0), R(1), R(0), R(0)}), "Source and Destination buffers can't be the same");
    EXPECT_RAISES(Call("buffer_compress", {R(5), R(0), R(-1)}), "Error in buffer_compress(): Illegal Buffer Index");
    EXPECT_RAISES(Call("buffer_decompress", {R(5)}), "Error in buffer_decompress(): Illegal Buffer Index");
    Val one = R(1);
    // The entry point for the engine raises the same error as the built-in, so a caller that is no
    // script gets no silent failure either.
    EXPECT_RAISES(Buffer_WriteValue(5, buffer_u8, &one.v), "Illegal Buffer Index 5");

    // These answer quietly.
    Call("buffer_delete", {R(5)});
    // Deleting is harmless for a negative index as well as for one beyond the buffers in use.
    Call("buffer_delete", {R(-3)});
    EXPECT_EQ(Call("buffer_get_type", {R(5)}).Real(), -1);
    // A text that is no number names no buffer and gives -1, while the text "0" further down is
    // taken as the number 0 and finds the buffer.
    EXPECT_EQ(Call("buffer_get_alignment", {S("nope")}).Real(), -1);
    EXPECT_EQ(Call("buffer_exists", {Val::Undefined()}).Real(), 0);
    // The answer is a real bool kind and not a number, and a 64-bit integer is accepted as the
    // index.
    EXPECT_EQ(Call("buffer_exists", {Val::Int64(0)}).Kind(), KIND_BOOL);
    EXPECT_EQ(Call("buffer_exists", {Val::Int64(0)}).Real(), 1);
    EXPECT_EQ(Call("buffer_exists", {S("0")}).Real(), 1);
}

TEST_F(BufferTable, CopyAndEngineWrites) {
    double src = Create(4, buffer_fixed, 1), dst = Create(2, buffer_grow, 1);
    WriteBytes(src, "abcd");
    EXPECT_EQ(Call("buffer_copy", {R(src), R(1), R(3), R(dst), R(1)}).Real(), 0);
    // Three bytes from offset 1 of the source go to offset 1 of the destination, which grows from
    // 2 for them. Byte 0 was never written and is zero, and it counts as used.
    EXPECT_EQ(Bytes(dst), std::string("\0bcd", 4));
    EXPECT_EQ(Buffer_WriteBytes(int32_t(dst), "XY", 2), 0);
    // Only the first two bytes are compared, since "XY" replaces just these and the rest of the
    // earlier copy follows them.
    EXPECT_EQ(Bytes(dst).substr(0, 2), "XY");
    // Engine-made buffers over outside data.
    auto* block = static_cast<uint8_t*>(MM_Alloc(3));
    memcpy(block, "123", 3);
    // The true hands the block over to the buffer, so the test does not free it itself and the
    // block must come from MM_Alloc.
    int32_t owned = Buffer_CreateFromData(block, 3, true, buffer_fixed, 1);
    EXPECT_EQ(Bytes(owned), "123");
    EXPECT_EQ(Buffer_Get(owned)->m_position, 0);
    // The data is a string literal, which must never be freed or written to; false keeps the
    // buffer from taking ownership.
    int32_t fast = Buffer_CreateFromData(const_cast<char*>("xyz"), 3, false, buffer_fast, 1);
    EXPECT_EQ(Bytes(fast), "xyz");
    // A fast buffer made from data starts with its position behind the data, an ordinary one at 0.
    // The test for compression meets the same difference.
    EXPECT_EQ(Buffer_Get(fast)->m_position, 3);
    Buffer_Free(owned);
    EXPECT_EQ(Buffer_Get(owned), nullptr);
}

TEST_F(BufferTable, SaveAndLoadRoundTripThroughTheSaveAreaAndBundle) {
    double b = Create(4, buffer_grow, 1);
    // A zero in the middle and a 0xFF at the end show that files are handled as raw bytes and not
    // as text.
    WriteBytes(b, std::string("v\0x\xFF", 4));
    EXPECT_EQ(Call("buffer_save", {R(b), S("slots/one.bin")}).Real(), 0);
    EXPECT_EQ(Get(save + "slots/one.bin"), std::string("v\0x\xFF", 4));
    // Offset 1 and size 2 select the zero and the "x" out of the four bytes.
    Call("buffer_save_ext", {R(b), S("part.bin"), R(1), R(2)});
    EXPECT_EQ(Get(save + "part.bin"), std::string("\0x", 2));

    double loaded = Call("buffer_load", {S("slots/one.bin")}).Real();
    ASSERT_GE(loaded, 0);
    EXPECT_EQ(Bytes(loaded), std::string("v\0x\xFF", 4));
    // The file does not record the kind of buffer it came from; buffer_load gives one that grows.
    EXPECT_EQ(Call("buffer_get_type", {R(loaded)}).Real(), buffer_grow);

    // The save area first, then the bundle (names folded there).
    Put(working + "level_one.dat", "bundle");
    // In the bundle "Level One.dat" finds level_one.dat: capitals become small and the space
    // becomes an underscore.
    double fromBundle = Call("buffer_load", {S("Level One.dat")}).Real();
    EXPECT_EQ(Bytes(fromBundle), "bundle");
    Put(save + "level_one.dat", "saved!");
    // Both places now hold a file of this name, and the one in the save area must win.
    EXPECT_EQ(Bytes(Call("buffer_load", {S("level_one.dat")}).Real()), "saved!");

    double into = Create(2, buffer_grow, 1);
    Call("buffer_load_ext", {R(into), S("level_one.dat"), R(1)});
    // The six bytes of the file go in from offset 1, which makes seven used bytes, and the buffer
    // grows from 2 to hold them.
    EXPECT_EQ(Bytes(into), std::string("\0saved!", 7));
    double part = Create(8, buffer_fixed, 1);
    // The numbers are the offset in the file, the length and the offset in the buffer: three bytes
    // from offset 2 of "saved!" are "ved", written at 4, so the used size ends at 7.
    Call("buffer_load_partial", {R(part), S("level_one.dat"), R(2), R(3), R(4)});
    EXPECT_EQ(Bytes(part), std::string("\0\0\0\0ved", 7));

    int32_t before = Buffer_GetUsage(nullptr, nullptr);
    std::string console = CaptureStdout([&] { EXPECT_EQ(Call("buffer_load", {S("missing.bin")}).Real(), -1); });
    EXPECT_NE(console.find("ERROR!!! :: Failed to open file: missing.bin for buffer_load()"), std::string::npos);
    // A failed load must not leave an empty buffer behind in the table.
    EXPECT_EQ(Buffer_GetUsage(nullptr, nullptr), before);
}

TEST_F(BufferTable, NamesThatLeaveTheSaveAreaAreRefused) {
    double b = Create(4, buffer_grow, 1);
    WriteBytes(b, "evil");
    std::string outside = (root / "escape.bin").string();
    // The file really exists, so the -1 results below do not merely mean that nothing was found.
    Put(root.string() + "/secret.bin", "secret");
    // The names climb out directly, by two levels, through a subdirectory and from an absolute
    // path. Both save calls are tried with each of them.
    for (const char* name : {"../escape.bin", "../../escape.bin", "a/../../escape.bin", "/tmp/../escape.bin"}) {
        Call("buffer_save", {R(b), S(name)});
        Call("buffer_save_ext", {R(b), S(name), R(0), R(-1)});
    }
    // One check after the loop is enough, because nothing deletes the file in between: a single
    // save that got through would leave it there.
    EXPECT_FALSE(Exists(outside));
    EXPECT_EQ(Call("buffer_load", {S("../secret.bin")}).Real(), -1);
    // An absolute path to the same existing file is refused too, not only the relative one.
    EXPECT_EQ(Call("buffer_load", {S((root / "secret.bin").string())}).Real(), -1);

    // Asynchronous saves: the file name is confined below the group directory's root too.
    double id = Call("buffer_save_async", {R(b), S("../../escape.bin"), R(0), R(-1)}).Real();
    AsyncQueue_Drain();
    EXPECT_FALSE(Exists(outside));
    ASSERT_EQ(g_Seen.size(), 1u);
    EXPECT_EQ(g_Seen[0].values["id"], id);
    // The call itself still returns an id. The refusal shows only in the event, as status 0 under
    // that same id.
    EXPECT_EQ(g_Seen[0].values["status"], 0);
    // The group name becomes a directory in the save area, so slashes are refused at once when the
    // group begins, before any request is queued.
    EXPECT_RAISES(Call("buffer_async_group_begin", {S("../up")}), "Group name should not contain whitespace or slash characters.");
    EXPECT_RAISES(Call("buffer_async_group_begin", {S("a b")}), "Group name should not contain whitespace or slash characters.");
}

TEST_F(BufferTable, CompressAndDecompressMakeNewBuffersOfTheSourceKind) {
    for (int type : {buffer_grow, buffer_fast}) {
        SCOPED_TRACE(type);
        // Each round starts from an empty table, so the buffers of the first type do not mix with
        // those of the second.
        Buffer_FreeAll();
        double b = Create(64, type, 4);
        std::string text(64, 'a');
        // Puts a digit at each seventh place: 0, 7, 4, 1 and so on. The text stays repetitive
        // enough to shrink but is not one single byte, so a wrong order would be noticed after
        // unpacking.
        for (int i = 0; i < 64; i += 7) text[size_t(i)] = char('0' + i % 10);
        // Unaligned bytes: the alignment of 4 must come through to the new buffers.
        EXPECT_EQ(Buffer_WriteBytes(int32_t(b), text.data(), 64), 0);
        double packed = Call("buffer_compress", {R(b), R(0), R(-1)}).Real();
        ASSERT_GE(packed, 0);
        EXPECT_EQ(Call("buffer_get_type", {R(packed)}).Real(), type);
        EXPECT_EQ(Call("buffer_get_alignment", {R(packed)}).Real(), 4);
        // The used size is the length of the packed data, and it must be smaller than the 64 bytes
        // that went in.
        EXPECT_LT(Buffer_Get(int32_t(packed))->m_usedSize, 64);
        // Results of a fast source are fast buffers, whose position starts behind their data; the
        // others start at 0.
        EXPECT_EQ(Buffer_Get(int32_t(packed))->m_position, type == buffer_fast ? Buffer_Get(int32_t(packed))->m_usedSize : 0);
        double unpacked = Call("buffer_decompress", {R(packed)}).Real();
        ASSERT_GE(unpacked, 0);
        EXPECT_EQ(Bytes(unpacked), text);
        // Bytes that are no zlib stream give no buffer.
        EXPECT_EQ(Call("buffer_decompress", {R(b)}).Real(), -1);
    }
    // Nothing has been written, so the used size is 0 although the size is 4. With no bytes to
    // pack, no buffer is made.
    double empty = Create(4, buffer_grow, 1);
    EXPECT_EQ(Call("buffer_compress", {R(empty), R(0), R(-1)}).Real(), -1);
}

TEST_F(BufferTable, Base64AndDigests) {
    double b = Create(3, buffer_fixed, 1);
    WriteBytes(b, "abc");
    // Offset 0 with size -1 takes the whole buffer, here the three bytes "abc", for which the
    // digests below are the well-known values.
    EXPECT_EQ(Call("buffer_base64_encode", {R(b), R(0), R(-1)}).Text(), "YWJj");
    EXPECT_EQ(Call("buffer_md5", {R(b), R(0), R(-1)}).Text(), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(Call("buffer_sha1", {R(b), R(0), R(-1)}).Text(), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(Call("buffer_crc32", {R(b), R(0), R(-1)}).Real(), 0xCADBBE3Du);  // the bits of the standard CRC-32 inverted
    double decoded = Call("buffer_base64_decode", {S("aGVsbG8=")}).Real();
    EXPECT_EQ(Bytes(decoded), "hello");
    double ext = Create(8, buffer_fixed, 1);
    Call("buffer_base64_decode_ext", {R(ext), S("aGk="), R(2)});
    // The two decoded bytes land at offset 2, so the used size is 4, and the two bytes in front
    // stay zero.
    EXPECT_EQ(Bytes(ext), std::string("\0\0hi", 4));
    int32_t before = Buffer_GetUsage(nullptr, nullptr);
    EXPECT_EQ(Call("buffer_base64_decode", {S("")}).Real(), -1);
    EXPECT_EQ(Buffer_GetUsage(nullptr, nullptr), before);
}

TEST_F(BufferTable, AsyncSaveOutsideAGroupIsQueuedAndReportedByItsEvent) {
    double b = Create(4, buffer_grow, 1);
    WriteBytes(b, "DATA");
    // Offset 1 skips the "D", and -1 takes all that follows, which gives the "ATA" found in the
    // file. Without a group the file goes to the directory "default".
    double id = Call("buffer_save_async", {R(b), S("save.dat"), R(1), R(-1)}).Real();
    EXPECT_GE(id, 0);
    // The request waits on the queue until the next request pass.
    EXPECT_EQ(AsyncQueue_Count(), 1);
    EXPECT_FALSE(Exists(save + "default/save.dat"));
    AsyncQueue_Drain();
    EXPECT_EQ(AsyncQueue_Count(), 0);
    EXPECT_EQ(Get(save + "default/save.dat"), "ATA");
    // One request gives one event, and its id is the one the call returned; this is how a script
    // matches the two.
    ASSERT_EQ(g_Seen.size(), 1u);
    EXPECT_EQ(g_Seen[0].subtype, 72);
    const std::map<std::string, double> expected = {{"id", id}, {"status", 1}, {"error", 0}};
    // Compares the whole map, so a missing key fails the test and so does an extra one.
    EXPECT_EQ(g_Seen[0].values, expected);
    EXPECT_EQ(DsMap_GetUsage(nullptr, nullptr), 0);  // async_load is destroyed after the event

    // A later asynchronous load finds it in the group directory; buffer_load does not.
    EXPECT_EQ(Call("buffer_load", {S("save.dat")}).Real(), -1);
    double target = Create(1, buffer_grow, 1);
    double loadId = Call("buffer_load_async", {R(target), S("save.dat"), R(2), R(-1)}).Real();
    EXPECT_GT(loadId, id);
    // The waiting load holds a reference to its target. Deleting the buffer now would leave the
    // load without the memory it is to fill, so the built-in refuses.
    EXPECT_RAISES(Call("buffer_delete", {R(target)}), "Cannot delete buffer, it's in use by 1 others");
    AsyncQueue_Drain();
    ASSERT_EQ(g_Seen.size(), 2u);
    EXPECT_EQ(g_Seen[1].values["id"], loadId);
    EXPECT_EQ(g_Seen[1].values["status"], 1);
    // The three bytes of the file go to offset 2, behind two zeros, and the buffer grows from 1 to
    // make room.
    EXPECT_EQ(Bytes(target), std::string("\0\0ATA", 5));
    // The load has let go of its reference, which is what allows the delete in the next line to
    // succeed.
    EXPECT_EQ(Buffer_Get(int32_t(target))->m_refCount, 0);
    Call("buffer_delete", {R(target)});
    EXPECT_FALSE(Call("buffer_exists", {R(target)}).Real());
}

TEST_F(BufferTable, GroupsWriteNewestFirstAndRefuseMixing) {
    double first = Create(1, buffer_grow, 1), second = Create(1, buffer_grow, 1);
    WriteBytes(first, "1");
    WriteBytes(second, "2");
    EXPECT_RAISES(Call("buffer_async_group_end"), "no matching buffer_group_begin");
    Call("buffer_async_group_begin", {S("slot1")});
    EXPECT_RAISES(Call("buffer_async_group_begin", {S("slot2")}), "only one buffer group at a time");
    // Ending an empty group raises but does not close it: the saves that follow still join
    // "slot1".
    EXPECT_RAISES(Call("buffer_async_group_end"), "no content in group to save");
    // Inside a group each call answers -1. The id that the event will carry comes from
    // buffer_async_group_end for the whole group.
    EXPECT_EQ(Call("buffer_save_async", {R(first), S("same.dat"), R(0), R(-1)}).Real(), -1);
    EXPECT_EQ(Call("buffer_save_async", {R(second), S("same.dat"), R(0), R(-1)}).Real(), -1);
    EXPECT_EQ(Call("buffer_save_async", {R(second), S("other.dat"), R(0), R(-1)}).Real(), -1);
    // The first request fixes the direction of the group. The refused load adds nothing and leaves
    // the group open with its three saves.
    EXPECT_RAISES(Call("buffer_load_async", {R(first), S("same.dat"), R(0), R(-1)}), "mixing async save and loads in the same group");
    // Nothing reaches the queue while the group is open; its end queues all of it as one request.
    EXPECT_EQ(AsyncQueue_Count(), 0);
    double id = Call("buffer_async_group_end").Real();
    EXPECT_GE(id, 0);
    AsyncQueue_Drain();
    // Newest first: the first call's bytes are written last.
    EXPECT_EQ(Get(save + "slot1/same.dat"), "1");
    EXPECT_EQ(Get(save + "slot1/other.dat"), "2");
    // Three files were saved, but the group reports them in a single event.
    ASSERT_EQ(g_Seen.size(), 1u);
    EXPECT_EQ(g_Seen[0].values["status"], 1);

    // A load group refuses a save.
    Call("buffer_async_group_begin", {S("slot1")});
    Call("buffer_load_async", {R(first), S("other.dat"), R(0), R(-1)});
    // The refused save must not spoil the group, which goes on to take another load and ends
    // normally.
    EXPECT_RAISES(Call("buffer_save_async", {R(first), S("x.dat"), R(0), R(-1)}), "mixing async save and loads in the same group");
    Call("buffer_load_async", {R(second), S("nothere.dat"), R(0), R(-1)});
    Call("buffer_async_group_end");
    AsyncQueue_Drain();
    ASSERT_EQ(g_Seen.size(), 2u);
    EXPECT_EQ(g_Seen[1].values["status"], 0);  // one file missing; the other still loaded
    // The status of 0 speaks for the whole group, so a script cannot tell from it which file
    // failed; the buffer of the loaded file has its new contents.
    EXPECT_EQ(Bytes(first), "2");
    // Both references are released, also the one for the file that was not found. Otherwise that
    // buffer could never be deleted by a script.
    EXPECT_EQ(Buffer_Get(int32_t(first))->m_refCount, 0);
    EXPECT_EQ(Buffer_Get(int32_t(second))->m_refCount, 0);
}

TEST_F(BufferTable, LoadGroupMixingBundleAndSaveAreaIsRefused) {
    // Only level.dat exists, and only in the bundle. progress.dat is in neither place and counts
    // as save data, hence two files of which one is from the bundle.
    Put(working + "level.dat", "L");
    double a = Create(), c = Create();
    Call("buffer_async_group_begin", {S("g")});
    Call("buffer_load_async", {R(a), S("level.dat"), R(0), R(-1)});
    Call("buffer_load_async", {R(c), S("progress.dat"), R(0), R(-1)});
    std::string console = CaptureStdout([&] {
        EXPECT_RAISES(Call("buffer_async_group_end"), "Do not mix buffer loads from bundle and savedata in one group.");
    });
    EXPECT_NE(console.find("LOAD: numFiles 2, numBundleFiles 1"), std::string::npos);
    // The refused group is not queued, so no event will ever follow it.
    EXPECT_EQ(AsyncQueue_Count(), 0);
    // The deletes succeed only if the refused group has given back the references its loads had
    // taken; a held buffer would raise here.
    Call("buffer_delete", {R(a)});
    Call("buffer_delete", {R(c)});
    EXPECT_EQ(Buffer_GetUsage(nullptr, nullptr), 0);
    // The group was closed: a new one may begin.
    Call("buffer_async_group_begin", {S("next")});
}

TEST_F(BufferTable, LoadsFallBackToTheBareNameAndSkipDeletedBuffers) {
    // The file is not in the directory "default", where a load without a group looks first, so the
    // load has to try the name without the directory.
    Put(working + "intro.dat", "bundled");
    double b = Create(1, buffer_grow, 1);
    Call("buffer_load_async", {R(b), S("intro.dat"), R(0), R(-1)});
    // An engine owner frees the buffer while the load waits.
    double other = Create(1, buffer_grow, 1);
    Call("buffer_load_async", {R(other), S("intro.dat"), R(0), R(-1)});
    // buffer_delete would refuse while the load holds the buffer. Buffer_Free takes it out of the
    // table regardless, so the load later finds nothing at index 1.
    Buffer_Free(int32_t(other));
    std::string console = CaptureStdout([] { AsyncQueue_Drain(); });
    // The line comes from letting go of the reference. The request goes by the index, which no
    // longer names a buffer, and only reports this.
    EXPECT_NE(console.find("Attempting to dec buffer ref count on buffer that doesn't exist index: 1"), std::string::npos);
    EXPECT_EQ(Bytes(b), "bundled");
    ASSERT_EQ(g_Seen.size(), 2u);
    // The file itself was read, so the event still reports success although its target was gone.
    EXPECT_EQ(g_Seen[1].values["status"], 1);
}

TEST_F(BufferTable, GroupOptionsAreKept) {
    EXPECT_EQ(Call("buffer_async_group_option", {S("subtitle"), S("Saving")}).Real(), 1);
    EXPECT_EQ(Call("buffer_async_group_option", {S("ps4_titleid"), S("")}).Real(), 1);
    EXPECT_EQ(Call("buffer_async_group_option", {S("showdialog"), R(0)}).Real(), 1);
    // A result of 0 does not by itself mean that the name is unknown: this option and "temprloc"
    // give it too. For an unknown name the test also expects the line on the console.
    EXPECT_EQ(Call("buffer_async_group_option", {S("accountindex"), R(3)}).Real(), 0);
    EXPECT_EQ(Call("buffer_async_group_option", {S("temprloc"), S("x")}).Real(), 0);
    std::string console = CaptureStdout([&] { EXPECT_EQ(Call("buffer_async_group_option", {S("colour"), R(1)}).Real(), 0); });
    EXPECT_EQ(console, "unknown option colour passed to F_BUFFER_Async_Group_Option\n");
    // A name that is no text is answered with 0 and must not be used as a string.
    EXPECT_EQ(Call("buffer_async_group_option", {Val::Undefined(), R(1)}).Real(), 0);
}

// A stand-in vertex buffer table: index 0 holds three 4-byte vertices, 1 is frozen, 2 is empty.
const uint8_t kVertices[] = {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3};
// Fills in the data, the number of vertices, whether it is frozen and the bytes per vertex. False
// means that no vertex buffer has this index. The data is a constant array, so the pointers stay
// valid after the call.
bool StandInVertices(int32_t index, BufferVertexData* out) {
    switch (index) {
    case 0: *out = {kVertices, 3, false, 4}; return true;
    case 1: *out = {kVertices, 3, true, 4}; return true;
    case 2: *out = {nullptr, 0, false, -1}; return true;
    default: return false;
    }
}

TEST_F(BufferTable, VertexBuffersAndSurfacesFollowTheirOwners) {
    // No source is installed yet, so even index 0, which is valid further down, does not exist.
    EXPECT_RAISES(Call("buffer_create_from_vertex_buffer", {R(0), R(buffer_fixed), R(1)}),
                  "buffer_create_from_vertex_buffer: Specified vertex buffer doesn't exist.");
    // The Create inside makes buffer 0, so the buffer is valid and the error is about the surface.
    // The next line relies on that same buffer.
    EXPECT_RAISES(Call("buffer_get_surface", {R(Create()), R(3), R(0)}), "surface does not exist 3");
    EXPECT_RAISES(Call("buffer_set_surface", {R(0), R(3), R(0)}), "surface does not exist 3");

    Buffer_SetVertexSource(StandInVertices);
    double whole = Call("buffer_create_from_vertex_buffer", {R(0), R(buffer_fixed), R(1)}).Real();
    EXPECT_EQ(Bytes(whole), std::string(reinterpret_cast<const char*>(kVertices), 12));
    // Ten vertices are asked for from vertex 1, but only two are left, so the count is cut to 2
    // and the buffer gets 2 * 4 = 8 bytes.
    double tail = Call("buffer_create_from_vertex_buffer_ext", {R(0), R(buffer_grow), R(1), R(1), R(10)}).Real();
    EXPECT_EQ(Bytes(tail), std::string("\2\2\2\2\3\3\3\3", 8));
    EXPECT_RAISES(Call("buffer_create_from_vertex_buffer", {R(1), R(buffer_fixed), R(1)}),
                  "buffer_create_from_vertex_buffer: Can't create buffer from frozen vertex buffer.");
    // The start and count in this call are of no use to an empty vertex buffer; the message has to
    // name the emptiness and not the range.
    EXPECT_RAISES(Call("buffer_create_from_vertex_buffer_ext", {R(2), R(buffer_fixed), R(1), R(0), R(1)}),
                  "buffer_create_from_vertex_buffer_ext: Can't create buffer from empty vertex buffer.");
    EXPECT_RAISES(Call("buffer_create_from_vertex_buffer", {R(0), R(buffer_fixed), R(0)}),
                  "buffer_create_from_vertex_buffer: Illegal alignment size");
    // With three vertices the last valid start is 2. A start of 3 is refused and not turned into
    // an empty copy.
    EXPECT_RAISES(Call("buffer_create_from_vertex_buffer_ext", {R(0), R(buffer_fixed), R(1), R(3), R(1)}),
                  "buffer_create_from_vertex_buffer_ext: Specified start vertex out of range.");
    // A count of 0 is an error, whereas a count that is too large is only cut.
    EXPECT_RAISES(Call("buffer_copy_from_vertex_buffer", {R(0), R(0), R(0), R(whole), R(0)}),
                  "buffer_copy_from_vertex_buffer: Specified number of verts invalid.");
    EXPECT_RAISES(Call("buffer_copy_from_vertex_buffer", {R(0), R(0), R(1), R(77), R(0)}),
                  "buffer_copy_from_vertex_buffer: Illegal Destination Buffer Index");
    double grow = Create(2, buffer_grow, 1);
    // Starts at vertex 2 and asks for five, of which one is left. Its four bytes go to offset 1,
    // so the buffer grows from 2 and ends with five used bytes.
    Call("buffer_copy_from_vertex_buffer", {R(0), R(2), R(5), R(grow), R(1)});
    EXPECT_EQ(Bytes(grow), std::string("\0\3\3\3\3", 5));
}

}  // namespace

}  // namespace Buffer_Manager_test
