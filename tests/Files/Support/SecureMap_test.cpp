// Secure map files and buffers: the content layout, round trips, files from another device, and
// truncated, unterminated or tampered contents refused without reading past them.
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "DsMap_Fixture.h"
#include "Files/Buffer/Buffer_Class.h"
#include "Files/Support/Support_Json.h"
#include "Files/Support/Support_SecureMap.h"
#include "Platform/PlatformPaths.h"
#include "host/Host_Device.h"

namespace SecureMap_test {

namespace {

// Checks that a map saved in secured form loads back only under the device identifier and tag
// settings it was written with, and that damaged contents give -1. The fixture points the save
// path at a fresh temporary directory and resets the device state, so what a test sees depends on
// the .device_id file that SetDeviceId puts there. A test typically builds a map with SampleMap,
// saves it, changes the identifier, the settings or the bytes, and loads it again, with
// ExpectSample checking a successful load.
class SecureMapTest : public MapGridFixture {
protected:
    void SetUp() override {
        MapGridFixture::SetUp();
        // mkdtemp overwrites the X characters in place, so this has to be a writable array, and
        // root is copied only after the call, when it holds the real name.
        char pattern[] = "/tmp/vantle_secure_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        Platform_SetSavePath(root.c_str());
        // Read after the save path is set, so it names the new directory. The helpers append file
        // names to it directly, so it has to end in a separator.
        save = Platform_GetSaveDirectory();
        Host_Device_Reset();
        DsMap_SecureSetTagSettings(nullptr);
    }
    void TearDown() override {
        Host_Device_Reset();
        DsMap_SecureSetTagSettings(nullptr);
        Platform_SetSavePath(nullptr);
        // With an error_code, remove_all reports failure through it, so a file that cannot be
        // removed does not keep the base TearDown from running.
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
        MapGridFixture::TearDown();
    }
    // The temporary stream closes at the end of its statement, so the file is complete before the
    // reset makes the next Host_Device_GetID read it.
    void SetDeviceId(const std::string& id) {
        std::ofstream(save + ".device_id", std::ios::binary) << id;
        Host_Device_Reset();
    }
    // A file that cannot be opened gives an empty string, not a failure, so callers check the size
    // or compare the text.
    std::string Read(const std::string& name) {
        std::ifstream in(save + name, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    void Write(const std::string& name, const std::string& bytes) { std::ofstream(save + name, std::ios::binary) << bytes; }
    // Covers a number, a text whose quotes need escaping in JSON, and a nested list. The list goes
    // in through ds_map_add_list, so the map records it as a list and not as a plain number, which
    // ExpectSample checks after loading.
    int32_t SampleMap() {
        int32_t m = (int32_t)Call("ds_map_create").Num();
        Call("ds_map_add", {R(m), S("score"), R(12.5)});
        Call("ds_map_add", {R(m), S("name"), S("ab \"c\"")});
        int32_t list = (int32_t)Call("ds_list_create").Num();
        Call("ds_list_add", {R(list), R(1)});
        Call("ds_list_add", {R(list), S("y")});
        Call("ds_map_add_list", {R(m), S("items"), R(list)});
        return m;
    }
    // The ASSERT leaves only this helper: a refused load is recorded as a failure, but the calling
    // test goes on.
    void ExpectSample(int32_t m) {
        ASSERT_GE(m, 0);
        EXPECT_EQ(Call("ds_map_find_value", {R(m), S("score")}).Num(), 12.5);
        EXPECT_EQ(Call("ds_map_find_value", {R(m), S("name")}).Text(), "ab \"c\"");
        EXPECT_EQ(Call("ds_map_is_list", {R(m), S("items")}).Num(), 1.0);
        int32_t list = (int32_t)Call("ds_map_find_value", {R(m), S("items")}).Num();
        EXPECT_EQ(Call("ds_list_find_value", {R(list), R(1)}).Text(), "y");
    }
    std::string Tag() {
        char tag[SECURE_MAP_TAG_LENGTH + 1];
        DsMap_SecureDeviceTag(Host_Device_GetID(), tag);
        return tag;
    }
    // The size leaves room for a last partial group and the terminator: 16 bytes give 5 * 4 + 8 =
    // 28, where 24 characters and a zero are needed. Returning c_str() cuts the unused zeros off.
    static std::string Base64(const std::string& bytes) {
        std::string out(bytes.size() / 3 * 4 + 8, '\0');
        base64_encode(bytes.data(), (int32_t)bytes.size(), out.data(), (int32_t)out.size());
        return out.c_str();
    }

    std::string root;
    std::string save;
};

TEST_F(SecureMapTest, SavedFileLoadsBackOnTheSameDevice) {
    SetDeviceId("0123456789abcdef0123456789abcdef");
    int32_t m = SampleMap();
    EXPECT_EQ(Call("ds_map_secure_save", {R(m), S("slot/save.dat")}).Num(), 0.0);
    std::string content = Read("slot/save.dat");
    // Fatal on purpose: substr(80) below throws when the content is shorter than the tag.
    ASSERT_GT(content.size(), 80u);
    EXPECT_EQ(content.substr(0, 80), Tag());
    EXPECT_EQ(content.substr(0, 80).find_first_not_of("0123456789abcdef"), std::string::npos);
    // The rest is Base64 of the JSON text and its zero byte, nothing after it.
    char* text = nullptr;
    JSON_EncodeMapToText(m, &text);
    std::string json = text;
    MM_Free(text);
    EXPECT_EQ(content.substr(80), Base64(json + std::string(1, '\0')));
    ExpectSample((int32_t)Call("ds_map_secure_load", {S("slot/save.dat")}).Num());
    EXPECT_EQ(Call("ds_map_secure_load", {S("absent.dat")}).Num(), -1.0);
    EXPECT_EQ(Call("ds_map_secure_load", {S("../escape.dat")}).Num(), -1.0);
}

TEST_F(SecureMapTest, FileFromAnotherDeviceIsRefused) {
    SetDeviceId("0123456789abcdef0123456789abcdef");
    Call("ds_map_secure_save", {R(SampleMap()), S("save.dat")});
    SetDeviceId("fedcba9876543210fedcba9876543210");
    EXPECT_EQ(Call("ds_map_secure_load", {S("save.dat")}).Num(), -1.0);
    // Going back to the first identifier and loading the same file shows that the refusal came
    // from the identifier and not from a broken file.
    SetDeviceId("0123456789abcdef0123456789abcdef");
    ExpectSample((int32_t)Call("ds_map_secure_load", {S("save.dat")}).Num());
    // Other tag settings make another device as well.
    SecureMapTagSettings other = {3, 0x11, 0x22};
    DsMap_SecureSetTagSettings(&other);
    EXPECT_EQ(Call("ds_map_secure_load", {S("save.dat")}).Num(), -1.0);
}

// No SetDeviceId here: the first Host_Device_GetID has to make the identifier and store it, and
// after the reset it has to come back from the file.
TEST_F(SecureMapTest, IdentifierIsMadeOnceAndKept) {
    std::string first = Host_Device_GetID();
    EXPECT_EQ(first.size(), 32u);
    Host_Device_Reset();
    EXPECT_EQ(std::string(Host_Device_GetID()), first);
    EXPECT_EQ(Read(".device_id"), first);
}

TEST_F(SecureMapTest, TagStaysInsideAnyIdentifier) {
    // High bytes read as negative positions, short and empty identifiers: every read stays inside.
    const char* ids[] = {"", "a", "\xff", "\x80\x81\x82", "abc\xfe\xfd", "0123456789abcdef0123456789abcdef"};
    std::string seen;
    for (const char* id : ids) {
        char tag[SECURE_MAP_TAG_LENGTH + 1];
        DsMap_SecureDeviceTag(id, tag);
        EXPECT_EQ(std::string(tag).size(), 80u) << id;
        EXPECT_EQ(std::string(tag).find_first_not_of("0123456789abcdef"), std::string::npos);
        // seen holds the earlier tags end to end, so one search compares the new tag with all of
        // them.
        EXPECT_EQ(seen.find(tag), std::string::npos) << "two identifiers gave one tag";
        seen += tag;
    }
}

TEST_F(SecureMapTest, DamagedContentsAreRefused) {
    SetDeviceId("0123456789abcdef0123456789abcdef");
    Call("ds_map_secure_save", {R(SampleMap()), S("good.dat")});
    std::string good = Read("good.dat");
    // A valid tag in front lets the payload cases get past the device check, so that the payload
    // itself is what gets refused.
    const std::string tag = Tag();
    // Contents with zero bytes are built with an explicit length, since a plain literal would stop
    // at the first zero. Dropping the last 8 characters of a good file also takes away the final
    // zero byte.
    const struct {
        const char* what;
        std::string content;
    } cases[] = {
        {"empty", ""},
        {"tag cut short", good.substr(0, 50)},
        {"tag only", good.substr(0, 80)},
        {"payload cut short", good.substr(0, good.size() - 8)},
        {"no final zero byte", tag + Base64("{ \"a\": 1.0 }")},
        {"zero byte inside", tag + Base64(std::string("{ }\0{ \"a\": 1 }\0", 16))},
        {"not JSON", tag + Base64(std::string("hello\0", 6))},
        {"not an object", tag + Base64(std::string("[1]\0", 4))},
        {"not Base64", tag + "!!!!"},
        {"zero inside the tag", std::string(1, '\0') + good.substr(1)},
    };
    for (const auto& c : cases) {
        Write("bad.dat", c.content);
        EXPECT_EQ(Call("ds_map_secure_load", {S("bad.dat")}).Num(), -1.0) << c.what;
        // The same bytes in a buffer of exactly their size.
        LocalBuffer buffer((int32_t)c.content.size(), buffer_fixed, 1);
        // An empty string skips the copy, as memcpy must not be given a null pointer even for zero
        // bytes.
        if (!c.content.empty()) std::memcpy(buffer.m_data, c.content.data(), c.content.size());
        EXPECT_EQ(DsMap_SecureLoadBuffer(&buffer), -1) << c.what;
    }
    // The stated length is one byte over the largest allowed, while the pointer covers only the
    // good file, so the length has to be refused before anything past its end is read.
    EXPECT_EQ(DsMap_SecureDecode(reinterpret_cast<const uint8_t*>(good.data()), 80 + (int64_t)SECURE_MAP_MAX_PAYLOAD + 1), -1);
}

TEST_F(SecureMapTest, BufferRoundTripFromTheBufferPosition) {
    SetDeviceId("0123456789abcdef0123456789abcdef");
    // Starts at the end of a 4-byte buffer, so saving has to grow it, and loading has to begin at
    // the current position and not at 0.
    LocalBuffer buffer(4, buffer_grow, 1);
    buffer.Seek(0, 4);
    EXPECT_EQ(DsMap_SecureSaveBuffer(SampleMap(), &buffer), 0);
    int32_t end = buffer.m_position;
    buffer.Seek(0, 4);
    ExpectSample(DsMap_SecureLoadBuffer(&buffer));
    EXPECT_GE(buffer.m_position, end);
    EXPECT_EQ(DsMap_SecureLoadBuffer(nullptr), -1);
    EXPECT_EQ(DsMap_SecureSaveBuffer(0, nullptr), -1);
}

}  // namespace

}  // namespace SecureMap_test
