// String and path utilities of the table layer: separators, upper case,
// padding, decimal text and NUL-separated name lists, including the buffer
// bounds the callers rely on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tablayer/tablayer.h"

TEST(Util, SlashfixAndStrupper) {
    char p[] = "a/b\\c/";
    slashfix(p);
    EXPECT_STREQ(p, "a\\b\\c\\");
    char t[] = "occur-1 z\xe4{";
    strupper(t);
    EXPECT_STREQ(t, "OCCUR-1 Z\xe4{");  // only a..z change
}

TEST(Util, AddsepCases) {
    struct Case {
        const char* in;
        int result;
        const char* out;
    } cases[] = {
        {"", -1, ""},
        {"DATA\\", -1, "DATA\\"},
        {"DATA/", -1, "DATA/"},
        {"A:", 0, "A:.\\"},
        {"DATA", 0, "DATA\\"},
        {"C:\\X", 0, "C:\\X\\"},
    };
    for (const Case& c : cases) {
        char buf[16];
        std::strcpy(buf, c.in);
        EXPECT_EQ(addsep(buf, sizeof buf), c.result) << c.in;
        EXPECT_STREQ(buf, c.out) << c.in;
    }
}

TEST(Util, AddsepNeverWritesPastItsBuffer) {
    char buf[8] = "ABCDEF";  // 6 characters + NUL: one byte left, enough for "\"
    EXPECT_EQ(addsep(buf, 8), 0);
    EXPECT_STREQ(buf, "ABCDEF\\");
    char full[8] = "ABCDEFG";  // no room
    EXPECT_EQ(addsep(full, 8), -2);
    EXPECT_STREQ(full, "ABCDEFG");
    char drive[4] = "A:";  // ".\" needs two more bytes, only one is free
    EXPECT_EQ(addsep(drive, 4), -2);
    EXPECT_STREQ(drive, "A:");
    char unterminated[4] = {'A', 'B', 'C', 'D'};
    EXPECT_EQ(addsep(unterminated, 4), -2);
}

TEST(Util, Padstr) {
    char buf[64] = "short";
    padstr(buf, 30, ' ', sizeof buf);
    EXPECT_EQ(std::string(buf), "short" + std::string(25, ' '));
    std::string forty(40, 'x');
    std::strcpy(buf, forty.c_str());
    padstr(buf, 30, ' ', sizeof buf);
    EXPECT_EQ(std::string(buf), std::string(30, 'x'));
    // A length beyond the buffer stops at its last byte.
    char small[8] = "ab";
    padstr(small, 30, '.', sizeof small);
    EXPECT_STREQ(small, "ab.....");
    char neg[4] = "abc";
    padstr(neg, -3, ' ', sizeof neg);
    EXPECT_STREQ(neg, "");
}

TEST(Util, DecimalText) {
    struct Case {
        bool isunsigned;
        int value;
        int size;
        int result;
        const char* text;
    } cases[] = {
        {true, 12345, 4, 3, "345"},
        {true, 12345, 6, 5, "12345"},
        {true, 65535, 8, 5, "65535"},
        {true, 0, 2, 1, "0"},
        {true, 7, 1, 0, ""},
        {false, -7, 8, 1, "-7"},
        {false, -7, 2, 0, ""},
        {false, -7, 3, 0, "-"},       // the digits get size - 2 bytes
        {false, 42, 3, 1, "2"},       // and non-negative values size - 1
        {false, 42, 8, 2, "42"},
        {false, 12345, 4, 2, "45"},   // non-negative: utoa10 with one byte less
        {false, -32768, 8, 5, "-32768"},
        {false, 0, 1, 0, ""},
    };
    for (const Case& c : cases) {
        char buf[16];
        std::memset(buf, '#', sizeof buf);
        int r = c.isunsigned ? utoa10(static_cast<uint16_t>(c.value), buf, c.size)
                             : itoa10(static_cast<int16_t>(c.value), buf, c.size);
        EXPECT_EQ(r, c.result) << c.value << " size " << c.size;
        EXPECT_STREQ(buf, c.text) << c.value << " size " << c.size;
        EXPECT_LE(std::strlen(buf) + 1, static_cast<std::size_t>(c.size)) << c.value;
    }
    char none[1] = {'#'};
    EXPECT_EQ(utoa10(5, none, 0), 0);  // nothing at all fits
    EXPECT_EQ(none[0], '#');
}

TEST(Util, Zpad) {
    char buf[16];
    EXPECT_EQ(zpad(buf, 5, 2, sizeof buf), 2);
    EXPECT_STREQ(buf, "05");
    EXPECT_EQ(zpad(buf, 124, 2, sizeof buf), 2);
    EXPECT_STREQ(buf, "124");
    zpad(buf, -7, 3, sizeof buf);
    EXPECT_STREQ(buf, "007");  // the absolute value
    zpad(buf, -32768, 0, sizeof buf);
    EXPECT_STREQ(buf, "32768");
    char small[4];
    zpad(small, 5, 10, sizeof small);
    EXPECT_STREQ(small, "000");
}

TEST(Util, Splitlist) {
    const char data[] = {'a', 0, 'b', 'c', 0, 0, 'z', 0};
    const char* names[100];
    EXPECT_EQ(splitlist(names, 99, data, sizeof data - 1), 2);
    EXPECT_STREQ(names[0], "a");
    EXPECT_STREQ(names[1], "bc");
    EXPECT_EQ(names[2], nullptr);
    EXPECT_EQ(names[99], nullptr);

    // The capacity bounds the names stored; the slot after them stays null.
    const char three[] = "x\0y\0z\0";
    const char* two[3];
    EXPECT_EQ(splitlist(two, 2, three, sizeof three - 1), 2);
    EXPECT_STREQ(two[1], "y");
    EXPECT_EQ(two[2], nullptr);

    // A list that begins with an empty name is empty.
    const char empty[] = "\0a\0\0";
    EXPECT_EQ(splitlist(names, 99, empty, sizeof empty - 1), 0);
    EXPECT_EQ(names[0], nullptr);
    EXPECT_EQ(names[1], nullptr);

    // The end of the bytes ends the list even without a closing empty name.
    const char cut[] = "ab\0cd";
    EXPECT_EQ(splitlist(names, 99, cut, sizeof cut - 1), 2);
    EXPECT_STREQ(names[1], "cd");
}
