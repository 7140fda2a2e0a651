// Which characters the catalogue's Windows-1252 texts can hold.
#include "util/StorableText.h"

#include <gtest/gtest.h>

namespace {

// An empty result means the text can be stored. Otherwise it holds each offending character once,
// in the order of first appearance, so the two check marks around "ok" give a single one.
TEST(StorableTextTest, NamesEachCharacterWindows1252CannotHold)
{
    // Literals are split before a letter such as F because a hex escape takes in every hex digit
    // that follows it.
    const struct {
        const char* text; // UTF-8
        const char* unstorable;
        const char* why;
    } cases[] = {
        {"Plain ASCII 123", "", "ASCII is stored as it is"},
        {"Caf\xC3\xA9 \xC2\xBD \xC3\xBF", "", "Latin-1 letters and signs"},
        {"\xE2\x82\xAC \xE2\x80\x9Cquoted\xE2\x80\x9D \xE2\x80\x94 \xE2\x84\xA2 \xC5\x92", "",
         "the characters Windows puts at 0x80-0x9F"},
        {"\xE2\x9C\x93 ok \xE2\x9C\x93", "\xE2\x9C\x93", "a check mark, named once"},
        {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC", "Japanese, in the order seen"},
        {"10 \xCE\xA9 and 5 \xCE\xBC" "F", "\xCE\xA9\xCE\xBC", "Greek omega and mu (not the micro sign)"},
        {"5 \xC2\xB5" "F", "", "the micro sign is Latin-1"},
        {"e\xCC\x81", "\xCC\x81", "a combining accent"},
        {"\xF0\x9F\x94\x8A", "\xF0\x9F\x94\x8A", "a character outside the basic plane"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UnstorableCharacters(QString::fromUtf8(c.text)), QString::fromUtf8(c.unstorable)) << c.why;
}

// A letter keeps its form where its capital would take two letters, as sharp s would, or would
// make a storable character unstorable: the micro sign's capital is Greek Mu, which Windows-1252
// lacks. Letters already outside that set are still capitalised.
TEST(StorableTextTest, CapitalsKeepTheLengthAndStayStorable)
{
    const struct {
        const char* text; // UTF-8
        const char* upper;
        const char* why;
    } cases[] = {
        {"nw-525c", "NW-525C", "ASCII"},
        {"caf\xC3\xA9 \xC5\xA1\xC5\x93\xC5\xBE\xC3\xBF", "CAF\xC3\x89 \xC5\xA0\xC5\x92\xC5\xBD\xC5\xB8",
         "Windows-1252 letters with a capital there"},
        {"stra\xC3\x9F" "e", "STRA\xC3\x9F" "E", "sharp s has no one-letter capital"},
        {"10\xC2\xB5" "f", "10\xC2\xB5" "F", "the micro sign's capital is Greek"},
        {"\xC5\x82\xCE\xBC", "\xC5\x81\xCE\x9C", "letters outside Windows-1252 are refused later anyway"},
        {"a\xF0\x9F\x94\x8A" "b", "A\xF0\x9F\x94\x8A" "B", "a character outside the basic plane"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StorableUpperCase(QString::fromUtf8(c.text)), QString::fromUtf8(c.upper)) << c.why;
}

// The second argument has the form UnstorableCharacters returns, characters in a row without
// separators; the message quotes each one and puts commas between them.
TEST(StorableTextTest, TheMessageNamesTheFieldAndTheCharacters)
{
    EXPECT_EQ(UnstorableTextMessage("Description", QString::fromUtf8("\xE2\x9C\x93\xCE\xA9")),
              QString::fromUtf8("The Description holds characters the catalogue cannot store: \"\xE2\x9C\x93\", "
                                "\"\xCE\xA9\". Please replace them."));
}

} // namespace
