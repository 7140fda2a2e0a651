// Text crosses between UTF-8 and the 8-bit wire strings without corruption.
#include "remoting/Charset.h"

#include <gtest/gtest.h>

// Each row is checked in both directions, so it may hold only characters that have a cp1252 byte.
TEST(Charset, ConvertsBothWays)
{
    // The euro row covers 0x80 to 0x9F, where cp1252 differs from Latin-1. A hex escape swallows
    // every hex digit after it, so split the literal if one follows.
    const struct {
        const char* utf8;
        const char* cp1252;
    } cases[] = {
        {"plain", "plain"},
        {"Côte d'Ivoire", "C\xF4te d'Ivoire"},
        {"10°", "10\xB0"},
        {"Brand®", "Brand\xAE"},
        {"€ “quoted” — ™", "\x80 \x93quoted\x94 \x97 \x99"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(remoting::utf8ToCp1252(c.utf8), c.cp1252) << c.utf8;
        EXPECT_EQ(remoting::cp1252ToUtf8(c.cp1252), c.utf8) << c.utf8;
    }
}

// A well-formed character gives one mark whatever its length, malformed input one per rejected
// byte: six bytes of "日本" give two, three of a surrogate give three.
TEST(Charset, WhatItCannotHoldBecomesAQuestionMark)
{
    const struct {
        std::string utf8;
        const char* cp1252;
        const char* why;
    } cases[] = {
        {"日本", "??", "characters outside the code page"},
        {"a\xF0\x9F\x98\x80z", "a?z", "a four-byte character"},
        {"a\xC3", "a?", "cut short at the end"},
        {"a\xC3(b", "a?(b", "a lead byte without its continuation"},
        {"\xC0\xAF", "??", "an overlong form"},
        {"\xED\xA0\x80", "???", "a surrogate"},
        {"\xFF", "?", "a byte that never starts a character"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(remoting::utf8ToCp1252(c.utf8), c.cp1252) << c.why;
}
