/*
 * Checks the parsers that an update depends on: dotted versions, the JSON release manifest, and
 * the match between a manifest and the trusted comment of its signature. None of the tests needs a
 * file or a server; they pass text in and compare the parsed value or the error text.
 * Version::parse is used by the manifest tests as well, so a fault in it shows up in more than the
 * first test.
 */
#include <gtest/gtest.h>

#include <string>

#include "runtime/pending.hpp"
#include "update/manifest.hpp"
#include "update/version.hpp"

namespace tavrel::update {
namespace {

Version v(std::string_view text) {
    // For text known to be valid; bad text is tested through Version::parse directly.
    return Version::parse(text).value();
}

TEST(Version, ComparesDottedNumbersPartByPart) {
    // Parts are compared as numbers, so 10 is greater than 2 although "10" sorts before "2" as
    // text. Missing parts count as zero, which makes 0.4 equal to 0.4.0.
    EXPECT_LT(v("0.3.2"), v("0.3.10"));
    EXPECT_LT(v("0.9.9"), v("0.10.0"));
    EXPECT_LT(v("0.3.2"), v("1"));
    EXPECT_GT(v("0.3.2.1"), v("0.3.2"));
    EXPECT_EQ(v("0.4"), v("0.4.0"));
    EXPECT_EQ(v("0.4.0").text(), "0.4.0");
    // The last entry has digits only but exceeds 4294967295, the largest 32-bit unsigned number.
    for (const char* bad :
         {"", "0.", ".1", "1..2", "v1.0", "1.0-beta", "1.a", " 1", "-1", "+1", "99999999999"}) {
        const auto parsed = Version::parse(bad);
        ASSERT_FALSE(parsed) << bad;
        EXPECT_EQ(parsed.error().message(),
                  "\"" + std::string(bad) + "\" is not a dotted version such as 1.2.3");
    }
}

// The doubled backslash puts the two characters \n into the JSON text. The parser turns them into
// the real line breaks that ReadsARelease expects.
constexpr std::string_view signature = "untrusted comment: x\\nRW\\ntrusted comment: y\\nZZ";

std::string manifest(std::string_view members) {
    return "{" + std::string(members) + "}";
}

TEST(Manifest, ReadsARelease) {
    const auto release = parse_manifest(
        manifest(R"("version":"0.4.0","url":"https://releases.tavrel.example/files/tavrel-0.4.0",)"
                 R"("signature":")" +
                 std::string(signature) + R"(","notes":"Faster","extra":[1,{"a":1,"a":2}])"));
    // The unknown member "extra" is accepted, even with "a" given twice inside it; the refusal of
    // repeated names is tested on the manifest's own members.
    ASSERT_TRUE(release) << release.error().chain();
    EXPECT_EQ(release->version, v("0.4.0"));
    EXPECT_EQ(release->url, "https://releases.tavrel.example/files/tavrel-0.4.0");
    EXPECT_EQ(release->signature, "untrusted comment: x\nRW\ntrusted comment: y\nZZ");
    EXPECT_EQ(release->notes, "Faster");
}

TEST(Manifest, RejectsWhatIsNotARelease) {
    const std::string sig = R"("signature":"s")";
    const std::string url = R"("url":"https://h/f")";
    const struct {
        std::string text;
        std::string why;
    } cases[] = {
        {"", "incomplete JSON"},
        {"[]", "not a JSON object"},
        {manifest(R"("version":"0.4.0",)" + url + "," + sig) + " {}", "text after the JSON value"},
        {manifest(url + "," + sig), "\"version\" is missing"},
        {manifest(R"("version":4,)" + url + "," + sig), "\"version\" is not a string"},
        {manifest(R"("version":"4.x",)" + url + "," + sig),
         "\"version\": \"4.x\" is not a dotted version such as 1.2.3"},
        {manifest(R"("version":"0.4.0",)" + sig), "\"url\" is missing"},
        {manifest(R"("version":"0.4.0","url":"http://h/f",)" + sig),
         "\"url\" is not an https address"},
        {manifest(R"("version":"0.4.0",)" + url), "\"signature\" is missing"},
        {manifest(R"("version":"0.4.0",)" + url + "," + sig + R"(,"notes":1)"),
         "\"notes\" is not a string"},
        // Escaped alike, the same member: the first version must not hide behind the second.
        {manifest(R"("version":"9.0.0","versio\u006e":"0.4.0",)" + url + "," + sig),
         "\"version\" is given twice"},
    };
    for (const auto& c : cases) {
        const auto release = parse_manifest(c.text);
        ASSERT_FALSE(release) << c.text;
        // The whole chain is compared, so a case cannot pass by failing for another reason.
        EXPECT_EQ(release.error().chain(), "the release manifest is malformed: " + c.why) << c.text;
    }
}

TEST(Manifest, TrustedCommentMustNameTheReleaseAndItsFile) {
    // The file name to match is the last part of the URL's path without the query: tavrel-0.4.0,
    // not tavrel-0.4.0?x=1.
    const Release release{v("0.4.0"), "https://h/files/tavrel-0.4.0?x=1", "", ""};
    EXPECT_TRUE(check_trusted_comment(release, "version:0.4.0 file:tavrel-0.4.0"));
    // Fields may be parted by tabs, stand in another order and sit beside unknown ones. The
    // version is compared by value, so 0.4 matches 0.4.0.
    EXPECT_TRUE(check_trusted_comment(release, "timestamp:1\tfile:tavrel-0.4.0\tversion:0.4"));
    // An absent field is reported as (none). A field's value is taken up to the next separator, so
    // 0.4.0x is refused although it begins with the right version.
    const struct {
        std::string_view comment, why;
    } cases[] = {
        {"timestamp:1797813850\tfile:tavrel-0.4.0",
         "the signed version (none) is not the manifest's 0.4.0"},
        {"version:0.3.9 file:tavrel-0.4.0",
         "the signed version (0.3.9) is not the manifest's 0.4.0"},
        {"version:0.4.0x file:tavrel-0.4.0",
         "the signed version (0.4.0x) is not the manifest's 0.4.0"},
        {"version:0.4.0", "the signed file name (none) is not the manifest's \"tavrel-0.4.0\""},
        {"version:0.4.0 file:other",
         "the signed file name (other) is not the manifest's \"tavrel-0.4.0\""},
    };
    for (const auto& c : cases) {
        const auto checked = check_trusted_comment(release, c.comment);
        ASSERT_FALSE(checked) << c.comment;
        EXPECT_EQ(checked.error().message(), c.why);
    }
}

}  // namespace
}  // namespace tavrel::update
