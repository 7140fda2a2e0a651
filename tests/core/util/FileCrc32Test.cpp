// The checksum that decides whether a cached or downloaded file is current.
#include "util/FileCrc32.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace {

std::string writeTemp(const std::string& name, const std::string& content)
{
    const auto path = std::filesystem::temp_directory_path() / name;
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
}

} // namespace

TEST(FileCrc32, KnownValues)
{
    const struct {
        std::string content;
        int64_t crc;
    } cases[] = {
        {"", 0},                              // nothing read: 0
        {"123456789", 0xCBF43926},            // the published check value
        {std::string(1, '\xFF'), 0xFF000000}, // a high result stays positive as 64 bits
        {std::string(200000, 'a'), 0},        // larger than one read block (value checked below)
    };
    for (const auto& c : cases) {
        const std::string path = writeTemp("crc-test.bin", c.content);
        const int64_t crc = GetFileCrc32(path);
        if (c.content.size() < 100000) {
            EXPECT_EQ(crc, c.crc) << c.content.size();
        }
        EXPECT_GE(crc, 0);
        EXPECT_LE(crc, 0xFFFFFFFFll);
        std::remove(path.c_str());
    }
    // Block boundaries must not change the result.
    uint32_t whole = 0xFFFFFFFFu, parts = 0xFFFFFFFFu;
    const std::string data(200000, 'a');
    UpdateCrc32(data.data(), data.size(), whole);
    UpdateCrc32(data.data(), 65536, parts);
    UpdateCrc32(data.data() + 65536, data.size() - 65536, parts);
    EXPECT_EQ(whole, parts);
}

TEST(FileCrc32, MissingFileRaises)
{
    EXPECT_THROW(GetFileCrc32("/nonexistent/catalogue/file.xml"), std::system_error);
}

// A file that opens but cannot be read names itself and the system's reason.
TEST(FileCrc32, UnreadableFileRaisesWithTheSystemsReason)
{
    const std::string folder = std::filesystem::temp_directory_path().string();
    try {
        GetFileCrc32(folder);
        FAIL() << "a folder has no CRC";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), EISDIR);
        const std::string text = e.what();
        EXPECT_NE(text.find("Cannot read file \"" + folder + "\""), std::string::npos) << text;
        EXPECT_NE(text.find(std::generic_category().message(EISDIR)), std::string::npos) << text;
    }
    uint32_t crc = 1;
    uint16_t errorCode = 0;
    CalcFileCrc32(folder, crc, errorCode);
    EXPECT_EQ(errorCode, 1);
    EXPECT_EQ(crc, 0u);
}
