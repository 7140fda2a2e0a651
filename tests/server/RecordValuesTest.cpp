// Text between the database's UTF-8 and the wire's Windows-1252: plain
// ASCII goes over as it is, and a letter beyond it is converted wherever
// it stands in the text (the ASCII test looks at eight bytes at a time).
#include "core/RecordValues.h"

#include <gtest/gtest.h>

#include <string>

TEST(RecordValuesTest, TextToTheWireWhereverItsLettersStand)
{
    const std::string a8 = "abcdefgh";
    const struct {
        const char* name;
        std::string utf8, wire;
    } cases[] = {
        {"empty", "", ""},
        {"short ASCII", "Dash", "Dash"},
        {"ASCII of one word", a8, a8},
        {"ASCII past a word", a8 + "i", a8 + "i"},
        {"ASCII of two words and a tail", a8 + a8 + "xyz", a8 + a8 + "xyz"},
        {"a letter first", "\xc3\x9c" "ber", "\xdc" "ber"},
        {"a letter across the first word's end", "abcdefg\xc3\xa9", "abcdefg\xe9"},
        {"a letter in the second word", a8 + "ab\xe2\x82\xac" "cd", a8 + "ab\x80" "cd"},
        {"a letter in the tail", a8 + a8 + "G\xc3\xbcn", a8 + a8 + "G\xfcn"},
        {"a character the wire lacks", a8 + "\xe4\xb8\xad", a8 + "?"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(server::toWire(c.utf8), c.wire) << c.name;
}
