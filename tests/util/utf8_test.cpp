/*
 * Checks that utf8::repaired replaces ill-formed bytes with U+FFFD and leaves well-formed text
 * alone, and that length, first and last count characters rather than bytes.
 */
#include "util/utf8.hpp"

#include <gtest/gtest.h>

namespace tavrel {
namespace {

TEST(Utf8, RepairsEachIllFormedSequenceWithOneReplacement) {
    // E2 82 is a valid start that was cut short, so both bytes share one replacement, while A0
    // cannot follow ED, so each byte there gets its own. Literals are split after \xFF and \x82
    // where a following hex digit would otherwise join the escape.
    const struct {
        std::string bytes;
        std::string repaired;
    } cases[] = {
        {"plain", "plain"},
        {"日本語 é € 𝄞", "日本語 é € 𝄞"},
        {"\uFFFD kept", "\uFFFD kept"},
        {"a\xFF"
         "b",
         "a\uFFFD"
         "b"},
        {"\xC3", "\uFFFD"},  // cut short at the end
        {"\xE2\x82"
         "x",
         "\uFFFD"
         "x"},                                             // cut short before another character
        {"\xC0\xAF", "\uFFFD\uFFFD"},                      // overlong
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},            // a surrogate
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
        {"\x80\x80", "\uFFFD\uFFFD"},                      // stray continuation bytes
        {std::string("nul\0kept", 8), std::string("nul\0kept", 8)},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8::repaired(c.bytes), c.repaired) << c.bytes;
}

TEST(Utf8, CountsAndCutsInScalarValues) {
    const std::string text = "aé日𝄞";
    EXPECT_EQ(utf8::length(text), 4u);
    EXPECT_EQ(utf8::first(text, 0), "");
    EXPECT_EQ(utf8::first(text, 2), "aé");
    EXPECT_EQ(utf8::first(text, 3), "aé日");
    // The text is 10 bytes in UTF-8 (1+2+3+4), so a cut at 9 bytes would split the last character.
    EXPECT_EQ(utf8::first(text, 9), text);
    EXPECT_EQ(utf8::last(text, 0), "");
    EXPECT_EQ(utf8::last(text, 1), "𝄞");
    EXPECT_EQ(utf8::last(text, 3), "é日𝄞");
    EXPECT_EQ(utf8::last(text, 9), text);
}

}  // namespace
}  // namespace tavrel
