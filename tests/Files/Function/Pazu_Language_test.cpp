// os_get_language from the locale the environment names: two whole characters of well-formed UTF-8,
// else "en", whatever bytes the environment holds (stray continuation bytes, a lead byte cut short,
// overlong forms, surrogates, code points past U+10FFFF, five-byte leads).
#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>

#include "Files/Function/Pazu_Functions.h"

namespace Pazu_Language_test {

namespace {

const char* const kVariables[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

// The locale variables as the test found them, put back at its end.
class Language : public ::testing::Test {
protected:
    void SetUp() override {
        for (size_t i = 0; i < std::size(kVariables); ++i) {
            const char* value = getenv(kVariables[i]);
            saved[i] = value ? std::optional<std::string>(value) : std::nullopt;
        }
    }
    void TearDown() override {
        for (size_t i = 0; i < std::size(kVariables); ++i) {
            if (saved[i]) setenv(kVariables[i], saved[i]->c_str(), 1);
            else unsetenv(kVariables[i]);
        }
        OS_ForgetLocaleForTest();
    }
    std::optional<std::string> saved[std::size(kVariables)];
};

TEST_F(Language, TwoWholeCharactersOfWellFormedUtf8ElseEnglish) {
    const struct {
        const char* variable;
        const char* value;
        const char* language;
    } cases[] = {
        {"LANG", "de_AT.UTF-8", "de"},
        {"LANGUAGE", "fr:en", "fr"},
        {"LANG", "C", "en"},
        {"LANG", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E_JP.UTF-8", "\xE6\x97\xA5\xE6\x9C\xAC"},
        {"LANGUAGE", "\xC3\xB1u:en", "\xC3\xB1u"},
        {"LC_ALL", "x\xF0\x9F\x98\x80y", "x\xF0\x9F\x98\x80"},
        {"LANG", "\xEF\xBF\xBD\xEF\xBF\xBD_XX", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        // Not UTF-8.
        {"LANG", "\xFF\xFE_XX", "en"},
        {"LANG", "\x80\x81_XX", "en"},
        {"LANG", "d\xBF_XX", "en"},
        {"LANG", "\xC3(_XX", "en"},
        {"LANG", "\xE6\x97(\xE6\x9C\xAC", "en"},
        {"LANG", "\xC0\xAF\xC0\xAF", "en"},
        {"LANG", "\xE0\x80\xAFxy", "en"},
        {"LANG", "\xED\xA0\x80xy", "en"},
        {"LANG", "\xF4\x90\x80\x80xy", "en"},
        {"LANG", "\xF8\x88\x80\x80\x80xy", "en"},
        {"LC_MESSAGES", "x\xF0\x9F\x98", "en"},
        {"LANGUAGE", "d\xFF:fr", "en"},
    };
    for (const auto& c : cases) {
        for (const char* v : kVariables) unsetenv(v);
        setenv(c.variable, c.value, 1);
        OS_ForgetLocaleForTest();
        EXPECT_EQ(std::string(OS_GetLanguage()), c.language) << c.variable << "=" << c.value;
    }
}

}  // namespace

}  // namespace Pazu_Language_test
