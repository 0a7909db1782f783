// Unit tests of maskfill, phonemig's mask filler: the worked masks of the
// directory migration and the edges of the right-to-left fill.
#include <gtest/gtest.h>

#include <string>

#include "tools/phonemig/maskfill.h"

namespace {

std::string fill(const char* mask, const std::string& number, std::size_t cap = 32) {
    char out[32] = "untouched";
    int n = maskfill(out, cap, mask, number.data(), number.size());
    std::string s(out);
    EXPECT_EQ(n, n < 0 ? -1 : static_cast<int>(s.size()));
    return n < 0 ? "<refused:" + s + ">" : s;
}

constexpr char kShort[] = "___-____";
constexpr char kLong[] = "(___)___-____";

TEST(Maskfill, FillsFromTheRight) {
    struct Case {
        const char* mask;
        std::string number, want;
    };
    const Case cases[] = {
        // The worked table of the migration (before blanking '_').
        {kShort, "abcdefg", "abc-defg"},
        {kLong, "abcdefghij", "(abc)def-ghij"},
        {kShort, "abcde", "__a-bcde"},
        {kLong, "abcdefgh", "(__a)bcd-efgh"},
        {kLong, "abcdefghi", "(_ab)cde-fghi"},
        {kLong, "abc-defg", "(__a)bc--defg"},
        // Only the rightmost characters of a long number reach the result.
        {kLong, "12125551234", "(212)555-1234"},
        {kShort, "2125551234", "555-1234"},
        // An empty number leaves the mask with its placeholders filled.
        {kShort, "", "___-____"},
        // A '_' in the number is taken like any character.
        {kShort, "555_123", "555-_123"},
        // Masks without placeholders, and the empty mask.
        {"--", "12", "--"},
        {"", "12", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mask) + " <- " + c.number);
        EXPECT_EQ(fill(c.mask, c.number), c.want);
    }
}

TEST(Maskfill, RefusesAMaskThatDoesNotFit) {
    EXPECT_EQ(fill(kLong, "123", 14), "(___)___-_123");
    EXPECT_EQ(fill(kLong, "1234567890", 14), "(123)456-7890");  // 13 + NUL fit exactly
    EXPECT_EQ(fill(kLong, "1234567890", 13), "<refused:>");
    char none[1] = {'x'};
    EXPECT_EQ(maskfill(none, 0, kShort, "1", 1), -1);
    EXPECT_EQ(none[0], 'x');  // nothing written without room
}

}  // namespace
