/*
 * Checks the parsing and verifying of minisign signatures and keys with two key pairs, `ours` and
 * `theirs`. Bad input is made by taking a good signature apart with split_lines and unbase64,
 * altering one piece and putting it together again with base64 and join_lines, so that a case
 * fails for the reason it names. A signature goes through Signature::parse first and is then
 * verified with the configured key and the file's contents. The error messages are compared,
 * because they show which check refused the input.
 */
#include "update/minisign.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "update/fixtures.hpp"

namespace tavrel::update::minisign {
namespace {

using test::SigningKey;
using test::TempDir;

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        // On a last line without a newline `end` is npos, and substr cuts the oversized count down
        // to what is left. A final newline adds no empty entry: "a\nb\n" gives "a" and "b".
        out.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

std::string base64(const std::vector<unsigned char>& bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    // The encoded length counts the terminating NUL that libsodium writes. Three bytes need 4
    // characters and a NUL, so the string starts with 5 and keeps 4.
    out.pop_back();
    return out;
}

std::vector<unsigned char> unbase64(const std::string& text) {
    // Decoded data is shorter than its base64 text, so the text's size is room enough; `length`
    // then trims the rest.
    std::vector<unsigned char> out(text.size());
    std::size_t length = 0;
    sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(length);
    return out;
}

// The signature with the key id (bytes 2..9 of its second line) replaced by that of `from`.
std::string with_key_id_of(const std::string& signature, const std::string& from) {
    auto lines = split_lines(signature);
    auto bytes = unbase64(lines[1]);
    const auto other = unbase64(split_lines(from)[1]);
    // The two algorithm bytes before the id and the signature bytes after it stay as they were.
    std::copy_n(other.begin() + 2, 8, bytes.begin() + 2);
    lines[1] = base64(bytes);
    return join_lines(lines);
}

class Minisign : public ::testing::Test {
  protected:
    // `dir` is declared before the keys and `file`, so it exists when they are built from its
    // path. `file` is initialised too by the time the body writes to it.
    Minisign() : ours(dir.path(), "ours"), theirs(dir.path(), "theirs") {
        test::write_file(file, "the new program\n");
    }
    PublicKey our_key() const { return PublicKey::from_configured(ours.configured()).value(); }

    TempDir dir;
    SigningKey ours, theirs;
    std::filesystem::path file = dir.path() / "tavrel-0.4.0";
};

TEST_F(Minisign, VerifiesPrehashedAndLegacySignaturesOfTheTool) {
    for (bool legacy : {false, true}) {
        const auto signature =
            Signature::parse(ours.sign(file, "version:0.4.0 file:tavrel-0.4.0", legacy));
        ASSERT_TRUE(signature) << signature.error().chain();
        EXPECT_EQ(signature->trusted_comment(), "version:0.4.0 file:tavrel-0.4.0");
        const auto verified = signature->verify(our_key(), "the new program\n");
        // The streamed text is evaluated only when the expectation fails, so error() is not called
        // on a successful result.
        EXPECT_TRUE(verified) << (legacy ? "legacy: " : "prehashed: ") << verified.error().chain();
    }
}

TEST_F(Minisign, RejectsWhatTheKeyDidNotSign) {
    const std::string comment = "version:0.4.0 file:tavrel-0.4.0";
    const std::string good = ours.sign(file, comment);
    // Gives two cases below: as it stands it is refused for its key id, and with our id copied in
    // it gets past that comparison and must fail on the signature itself.
    const std::string foreign = theirs.sign(file, comment);
    auto changed_comment = split_lines(good);
    // Index 2 is the trusted comment. The global signature on the next line stays the one made for
    // the old comment, so the two no longer agree.
    changed_comment[2] = "trusted comment: version:9.9.9 file:tavrel-0.4.0";
    const struct {
        const char* name;
        std::string signature;
        std::string file;
        std::string why;
    } cases[] = {
        {"file changed after signing", good, "the new program!\n",
         "the signature does not match the file"},
        {"signature by another key under our key id", with_key_id_of(foreign, good),
         "the new program\n", "the signature does not match the file"},
        {"key id that does not match", foreign, "the new program\n", "signed with key"},
        {"changed trusted comment", join_lines(changed_comment), "the new program\n",
         "the trusted comment is not the one that was signed"},
    };
    for (const auto& c : cases) {
        const auto signature = Signature::parse(c.signature);
        ASSERT_TRUE(signature) << c.name;
        const auto verified = signature->verify(our_key(), c.file);
        ASSERT_FALSE(verified) << c.name;
        // A prefix is enough because the key id message goes on to name both ids, which differ
        // with the keys.
        EXPECT_TRUE(verified.error().message().starts_with(c.why))
            << c.name << ": " << verified.error().message();
    }
}

TEST_F(Minisign, NamesBothKeyIdsAsTheToolPrintsThem) {
    const auto signature = Signature::parse(theirs.sign(file, "c")).value();
    const auto id = [](const std::string& pub) {
        const auto comment = split_lines(pub)[0];
        // The id is the last word of the comment line in the .pub file.
        return comment.substr(comment.rfind(' ') + 1);
    };
    const std::string their_id = id(test::read_file(dir.path() / "theirs.pub"));
    const std::string our_id = id(test::read_file(dir.path() / "ours.pub"));
    // "x" is not the signed content either, yet the message is about the ids: a foreign key is
    // reported as such, not as a changed file.
    EXPECT_EQ(signature.verify(our_key(), "x").error().message(),
              "signed with key " + their_id + ", not with the update key " + our_id);
}

TEST_F(Minisign, RejectsMalformedSignaturesAndKeys) {
    const auto good = split_lines(ours.sign(file, "c"));
    // Works on a copy of `good`, so the cases do not affect one another.
    const auto replaced = [&](std::size_t line, std::string text) {
        auto lines = good;
        lines[line] = std::move(text);
        return join_lines(lines);
    };
    auto wrong_algorithm = unbase64(good[1]);
    // The second of the two algorithm bytes; the first stays "E", hence "Ex" in the expected
    // message.
    wrong_algorithm[1] = 'x';
    for (const auto& [text, why] : std::vector<std::pair<std::string, std::string>>{
             {"", "not a minisign signature: it must be four lines with two comments"},
             {replaced(2, "comment: c"),
              "not a minisign signature: it must be four lines with two comments"},
             {replaced(1, "RW=="), "not a minisign signature: the signature line is malformed"},
             {replaced(1, base64(wrong_algorithm)),
              "not a minisign signature: unknown algorithm \"Ex\""},
             {replaced(3, "AAAA"),
              "not a minisign signature: the global signature line is malformed"},
         }) {
        const auto parsed = Signature::parse(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_EQ(parsed.error().message(), why);
    }
    // Line ends written on another system are still read.
    std::string crlf;
    for (const auto& l : good) crlf += l + "\r\n";
    EXPECT_TRUE(Signature::parse(crlf).value().verify(our_key(), "the new program\n"));

    EXPECT_EQ(PublicKey::from_configured("not base64!").error().message(),
              "the configured update key is not base64");
    // This is valid base64 and holds two lines, but the first is not a comment, so the refusal
    // comes from the check of the key file's shape.
    EXPECT_EQ(PublicKey::from_configured(base64({'a', '\n', 'b', '\n'})).error().message(),
              "not a minisign public key: it must be a comment line and a key line");
    const auto pub = split_lines(test::read_file(dir.path() / "ours.pub"));
    // Four base64 characters are one whole group, so the shortened line still decodes, but without
    // its first three bytes, where the algorithm stands.
    EXPECT_EQ(PublicKey::from_file(pub[0] + "\n" + pub[1].substr(4) + "\n").error().message(),
              "not a minisign public key: the key line is not an Ed25519 key");
}

}  // namespace
}  // namespace tavrel::update::minisign
