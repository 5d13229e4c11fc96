// Digest and encoding members through the built-in function table: MD5 and SHA-1 of published vectors,
// the 16-bit-unit form (code points above 0xFFFF as two units), Base64 round trips and bad input, and
// file digests confined to the save area and the bundle.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "FunctionTestUtil.h"
#include "Files/Buffer/Buffer_Class.h"
#include "Files/Function/Pazu_Functions.h"
#include "Platform/Digest.h"
#include "Platform/MemoryManager.h"
#include "Platform/PlatformPaths.h"

namespace Pazu_Functions_test {

namespace {

Val S(const char* text) { return Val::Str(text); }

class PazuBuiltins : public BuiltinTest {
protected:
    void SetUp() override {
        BuiltinTest::SetUp();
        Function_Free();
        Function_Pazu_Init();
    }
    static std::string Hex(const char* name, const Val& arg) { return Call(name, {arg}).Text(); }
};

std::string MD5Hex(const std::string& bytes) {
    MD5Context c;
    MD5Context_Init(&c);
    MD5Context_Update(&c, bytes.data(), uint32_t(bytes.size()));
    MD5Context_Final(&c);
    char hex[33];
    Digest_ToHex(c.digest, 16, hex);
    return hex;
}

TEST_F(PazuBuiltins, RegistersTheDigestNamesAfterThePlatformNames) {
    const char* names[] = {"base64_encode", "base64_decode", "md5_string_utf8", "md5_string_unicode",
                           "md5_file", "sha1_string_utf8", "sha1_string_unicode", "sha1_file"};
    const int32_t first = Function_Find(names[0]);
    ASSERT_GE(first, 0);
    for (int32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(Function_Find(names[i]), first + i) << names[i];
        EXPECT_EQ(g_pBuiltins[first + i].argc, 1);
    }
    // The shell's group first: the eight in-app purchase names, then video.
    EXPECT_EQ(Function_Find("iap_activate"), 0);
    EXPECT_EQ(Function_Find("iap_purchase_details"), 7);
    EXPECT_EQ(Function_Find("video_open"), 8);
    EXPECT_EQ(g_pBuiltins[8].argc, 1);
    // The names of other platforms' features follow them, last.
    EXPECT_EQ(first + 8, Function_Find("ps4_share_screenshot_enable"));
}

TEST_F(PazuBuiltins, DigestsOfPublishedVectors) {
    const struct {
        const char* name;
        const char* text;
        const char* hex;
    } cases[] = {
        {"md5_string_utf8", "", "d41d8cd98f00b204e9800998ecf8427e"},
        {"md5_string_utf8", "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"md5_string_utf8", "The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
        {"sha1_string_utf8", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"sha1_string_utf8", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"sha1_string_utf8", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        // No bytes for the empty text in either form.
        {"md5_string_unicode", "", "d41d8cd98f00b204e9800998ecf8427e"},
        {"sha1_string_unicode", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    };
    for (const auto& c : cases) EXPECT_EQ(Hex(c.name, S(c.text)), c.hex) << c.name << "(" << c.text << ")";
    // Numbers are hashed by their text form.
    EXPECT_EQ(Hex("md5_string_utf8", Val::Real(12)), MD5Hex("12"));
}

TEST_F(PazuBuiltins, UnicodeFormsHashSixteenBitUnits) {
    const struct {
        const char* text;
        std::string units;
    } cases[] = {
        {"abc", std::string("a\0b\0c\0", 6)},
        {"é€", std::string("\xE9\x00\xAC\x20", 4)},
        // Above 0xFFFF: the low 16 bits, then bits 16-31 as a second unit.
        {"\xF0\x9F\x98\x80!", std::string("\x00\xF6\x01\x00!\x00", 6)},
        {"\xF4\x8F\xBF\xBF", std::string("\xFF\xFF\x10\x00", 4)},
    };
    for (const auto& c : cases) {
        int32_t count = 0;
        uint8_t* units = Digest_UnicodeUnits(c.text, &count);
        ASSERT_NE(units, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(units), size_t(count)), c.units) << c.text;
        MM_Free(units);
        EXPECT_EQ(Hex("md5_string_unicode", S(c.text)), MD5Hex(c.units)) << c.text;
    }
    EXPECT_EQ(Hex("sha1_string_unicode", S("A")).size(), 40u);
    EXPECT_NE(Hex("sha1_string_unicode", S("A")), Hex("sha1_string_utf8", S("A")));
}

TEST_F(PazuBuiltins, Base64RoundTripsAndBadInput) {
    const struct {
        const char* plain;
        const char* encoded;
    } vectors[] = {
        {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"héllo", "aMOpbGxv"},
        {"\xFF\xFE\xFD", "//79"},
    };
    for (const auto& v : vectors) {
        EXPECT_EQ(Call("base64_encode", {S(v.plain)}).Text(), v.encoded) << v.plain;
        EXPECT_EQ(Call("base64_decode", {S(v.encoded)}).Text(), v.plain) << v.encoded;
    }
    const struct {
        const char* text;
        const char* decoded;
    } bad[] = {
        {"YW*I", "a"},       // stops at the first character outside the alphabet
        {"YQ==YWJj", "a"},   // and at the first '='
        {"YWJj\nZGVm", "abc"},
        {"Y", ""},           // one character gives no byte
        {"YWI", "ab"},
        {"AGFi", ""},        // decoded bytes that start with a zero give the empty text
        {"YQBi", "a"},       // and end the text at their first zero
        {"!!!!", ""},
    };
    for (const auto& b : bad) EXPECT_EQ(Call("base64_decode", {S(b.text)}).Text(), b.decoded) << b.text;
    // Long text round-trips whole.
    std::string longText;
    for (int i = 0; i < 5000; ++i) longText += char('a' + i % 26);
    Val encoded = Call("base64_encode", {S(longText.c_str())});
    EXPECT_EQ(encoded.Text().size(), (longText.size() + 2) / 3 * 4);
    EXPECT_EQ(Call("base64_decode", {encoded}).Text(), longText);
}

TEST(Base64Codec, NeverWritesPastTheDestination) {
    char dest[9];
    memset(dest, 'x', sizeof dest);
    base64_encode("abcd", 4, dest, 8);  // needs 9 bytes with the terminator: refused, nothing written
    EXPECT_EQ(std::string(dest, 9), std::string(9, 'x'));
    base64_encode("abcd", 4, dest, 9);
    EXPECT_STREQ(dest, "YWJjZA==");
    base64_encode("", 0, dest, 1);
    EXPECT_STREQ(dest, "");

    EXPECT_EQ(Base64_DecodedLength(""), 0);
    EXPECT_EQ(Base64_DecodedLength(nullptr), 0);
    EXPECT_EQ(Base64_DecodedLength("YWJjZA=="), 4);
    EXPECT_EQ(Base64_DecodedLength("YWJjZA"), 4);
    EXPECT_EQ(Base64_DecodedLength("YWJjZ"), 3);
    uint8_t out[4] = {9, 9, 9, 9};
    EXPECT_EQ(Base64_Decode("YWJjZGVm", 2, out, true), 2);  // cut at the destination, no room to terminate
    EXPECT_EQ(out[2], 9);
    EXPECT_EQ(Base64_Decode("YWI=", 4, out, true), 2);
    EXPECT_EQ(out[2], 0);
}

// A save area and a bundle in a temporary folder.
class PazuFiles : public PazuBuiltins, protected TempSaveAndBundle {
protected:
    void SetUp() override {
        PazuBuiltins::SetUp();
        Make("pazu_files");
        mkdir((save + "sub").c_str(), 0775);
    }
    void TearDown() override {
        Drop();
        PazuBuiltins::TearDown();
    }
};

TEST_F(PazuFiles, FileDigestsReadTheSaveAreaBeforeTheBundle) {
    Write(bundle + "only_bundle.txt", "abc");
    Write(bundle + "both.txt", "bundle");
    Write(save + "both.txt", "save");
    Write(save + "sub/nested.bin", "");
    std::string large;
    for (int i = 0; i < 10000; ++i) large += char(i * 7);
    Write(save + "large.bin", large);

    EXPECT_EQ(Hex("md5_file", S("only_bundle.txt")), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(Hex("sha1_file", S("only_bundle.txt")), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(Hex("md5_file", S("both.txt")), MD5Hex("save"));
    EXPECT_EQ(Hex("md5_file", S("sub/nested.bin")), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(Hex("md5_file", S("large.bin")), MD5Hex(large));  // read in pieces across many blocks
    EXPECT_EQ(Call("md5_file", {S("missing.txt")}).Kind(), KIND_STRING);
    EXPECT_EQ(Hex("md5_file", S("missing.txt")), "");
    EXPECT_EQ(Hex("sha1_file", S("missing.txt")), "");
    EXPECT_EQ(Hex("md5_file", S("sub")), "");  // a folder is not a file
}

TEST_F(PazuFiles, FileDigestsStayInsideTheirRoots) {
    Write(root + "/outside.txt", "secret");
    const std::string absolute = root + "/outside.txt";
    const char* refused[] = {"../outside.txt", "sub/../../outside.txt", "..\\outside.txt", absolute.c_str(), ""};
    for (const char* name : refused) {
        EXPECT_EQ(Hex("md5_file", S(name)), "") << name;
        EXPECT_EQ(Hex("sha1_file", S(name)), "") << name;
    }
    // Dots inside names and "." or ".." that stay inside the save area are ordinary names.
    Write(save + "a..b.txt", "abc");
    for (const char* name : {"a..b.txt", "./a..b.txt", "sub/../a..b.txt"})
        EXPECT_EQ(Hex("md5_file", S(name)), "900150983cd24fb0d6963f7d28e17f72") << name;
}

}  // namespace

}  // namespace Pazu_Functions_test
