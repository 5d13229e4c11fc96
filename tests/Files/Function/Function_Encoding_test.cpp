// The Base64 codec against known values: the RFC 4648 vectors both ways, padding, texts that end early,
// decoded lengths, and destinations too small for the text or the bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Function/Function_Encoding.h"

namespace Function_Encoding_test {

namespace {

const struct {
    const char* bytes;
    const char* text;
} kVectors[] = {
    {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},          {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

std::string Encode(const std::string& bytes) {
    std::vector<char> out(bytes.size() * 4 / 3 + 4, '#');
    base64_encode(bytes.data(), int32_t(bytes.size()), out.data(), int32_t(out.size()));
    return out.data();
}

std::string Decode(const char* text, int32_t capacity) {
    std::vector<uint8_t> out(size_t(capacity) + 8, 0xEE);
    const int32_t n = Base64_Decode(text, capacity, out.data(), false);
    for (size_t i = size_t(capacity); i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << "wrote past the capacity";
    return std::string(reinterpret_cast<char*>(out.data()), size_t(n));
}

TEST(Base64, KnownVectorsBothWays) {
    for (const auto& v : kVectors) {
        EXPECT_EQ(Encode(v.bytes), v.text) << v.bytes;
        EXPECT_EQ(Decode(v.text, 64), v.bytes) << v.text;
        EXPECT_EQ(Base64_DecodedLength(v.text), int32_t(strlen(v.bytes))) << v.text;
    }
    // Every byte value survives, in all three tail shapes.
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(char(i));
    for (size_t cut : {size_t(256), size_t(255), size_t(254)}) {
        const std::string part = all.substr(0, cut);
        const std::string text = Encode(part);
        EXPECT_EQ(text.size(), (cut + 2) / 3 * 4);
        EXPECT_EQ(Decode(text.c_str(), int32_t(cut)), part);
    }
}

TEST(Base64, DecodingStopsAtTheFirstCharacterOutsideTheAlphabet) {
    const struct {
        const char* text;
        const char* bytes;
        int32_t length;
    } rows[] = {
        {"Zm9v\nYmFy", "foo", 3},  // a line break ends the text
        {"Zm9v YmFy", "foo", 3},
        {"Zm9vY", "foo", 3},       // a single leftover character gives nothing
        {"Zm9vYmFy=Zm9v", "foobar", 6},
        {"QQ==", "A", 1},
        {"QUI=", "AB", 2},
        {"QUJDRA", "ABCD", 4},    // unpadded 6 characters
        {"=QUJD", "", 0},
        {"", "", 0},
        {"*", "", 0},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(Decode(r.text, 64), r.bytes) << r.text;
        EXPECT_EQ(Base64_DecodedLength(r.text), r.length) << r.text;
    }
    EXPECT_EQ(Base64_DecodedLength(nullptr), 0);
}

TEST(Base64, NeverWritesPastTheDestination) {
    // The encoder refuses a destination without room for the text and its terminator and writes nothing.
    for (int32_t room : {0, 1, 4, 8}) {
        char out[16];
        memset(out, '#', sizeof out);
        base64_encode("foobar", 6, out, room);
        for (char c : out) EXPECT_EQ(c, '#') << "room " << room;
    }
    char exact[9];
    base64_encode("foobar", 6, exact, 9);
    EXPECT_STREQ(exact, "Zm9vYmFy");
    char empty[1] = {'#'};
    base64_encode("", 0, empty, 1);
    EXPECT_EQ(empty[0], 0);
    base64_encode("x", 1, nullptr, 100);  // no destination: nothing happens

    // The decoder keeps to its capacity, terminator included.
    EXPECT_EQ(Decode("Zm9vYmFy", 4), "foob");
    EXPECT_EQ(Decode("Zm9vYmFy", 0), "");
    uint8_t out[8];
    memset(out, 0xEE, sizeof out);
    EXPECT_EQ(Base64_Decode("Zm9v", 3, out, true), 3);
    EXPECT_EQ(out[3], 0xEE);  // no room left for the terminator
    EXPECT_EQ(Base64_Decode("Zm8=", 3, out, true), 2);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(Base64_Decode("Zm8=", -1, out, true), 0);
}

}  // namespace

}  // namespace Function_Encoding_test
