// Test fixture roots: a temporary bundle (with its games/ folder as the working directory) and a
// temporary save area, removed after each test; helpers to put and read files in either.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Files/IO/LoadSave.h"
#include "Platform/PlatformPaths.h"

class FileRoots : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vantle_files_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = std::filesystem::canonical(pattern);
        // Capitals and a space in the root: folding must never touch it.
        std::filesystem::create_directories(root / "My Bundle" / "games");
        std::filesystem::create_directories(root / "saves");
        Platform_SetBundlePath((root / "My Bundle").c_str());
        Platform_SetSavePath((root / "saves").c_str());
        bundle = Platform_GetBundleDirectory();
        save = Platform_GetSaveDirectory();
        working = bundle + "games/";
        LoadSave_SetWorkingDirectory(working.c_str());
    }
    void TearDown() override {
        LoadSave_SetWorkingDirectory(nullptr);
        Platform_SetBundlePath(nullptr);
        Platform_SetSavePath(nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    static void Put(const std::string& path, const std::string& bytes) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static std::string Get(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    static bool Exists(const std::string& path) { return std::filesystem::exists(path); }

    std::filesystem::path root;
    std::string bundle;   // ends with '/'
    std::string save;     // ends with '/'
    std::string working;  // bundle + "games/"
};
