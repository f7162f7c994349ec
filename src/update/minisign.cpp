/*
 * Reads minisign public keys and signatures from text and checks a file against them. Both parsers
 * split the text with lines, unpack it with decode_base64 and copy fixed byte ranges into their
 * objects, so the results do not depend on the input staying alive. Signature::parse checks the
 * layout only: trusted_comment() returns unproven text until verify has succeeded with the
 * expected key.
 */
#include "update/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace tavrel::update::minisign {
namespace {

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    // Four characters carry three bytes, and the spare three cover a remainder. A key line of 56
    // characters gets 45 bytes of room and is then cut to the 42 decoded.
    std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, sodium_base642bin stops at the first foreign character and still
    // reports success. Comparing end with the end of the text is what rejects trailing characters.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                          &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

// The file's lines without their line ends; a final line end is optional.
std::vector<std::string_view> lines(std::string_view text) {
    // The views point into the given text, which must outlive them. An empty line counts as a
    // line: "a\r\n\r\n" gives "a" and "", so a stray blank line makes the callers' line counts
    // fail.
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        out.push_back(line);
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return out;
}

std::string hex(const KeyId& id) {
    // As minisign prints it: the little-endian number in hexadecimal, without leading zeros.
    std::uint64_t number = 0;
    // Going from the last byte to the first makes the first byte the lowest: 34 12 followed by six
    // zero bytes prints as "1234".
    for (auto at = id.rbegin(); at != id.rend(); ++at) number = number << 8 | *at;
    return fmt::format("{:X}", number);
}

bool sodium_ready() {
    // The static runs sodium_init once, even with several threads calling. It returns 0 on success
    // and 1 if the library was already started, so only a negative result is a failure.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

}  // namespace

Result<PublicKey> PublicKey::from_configured(std::string_view configured) {
    auto text = decode_base64(configured);
    if (!text) return fail("the configured update key is not base64");
    // The configured key is encoded twice: this layer holds the whole file, whose second line is
    // base64 again. The decoded bytes live until from_file returns, which is long enough because
    // it copies what it keeps.
    return from_file(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
}

Result<PublicKey> PublicKey::from_file(std::string_view text) {
    const auto all = lines(text);
    if (all.size() != 2 || !all[0].starts_with("untrusted comment:")) {
        return fail("not a minisign public key: it must be a comment line and a key line");
    }
    auto bytes = decode_base64(all[1]);
    // 42 bytes are 2 of algorithm, 8 of key id and 32 of key; the copies below rely on this size.
    if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
        return fail("not a minisign public key: the key line is not an Ed25519 key");
    }
    PublicKey key;
    std::copy_n(bytes->begin() + 2, 8, key.id_.begin());
    std::copy_n(bytes->begin() + 10, 32, key.key_.begin());
    return key;
}

Result<Signature> Signature::parse(std::string_view text) {
    const auto all = lines(text);
    constexpr std::string_view trusted = "trusted comment: ";
    if (all.size() != 4 || !all[0].starts_with("untrusted comment:") ||
        !all[2].starts_with(trusted)) {
        return fail("not a minisign signature: it must be four lines with two comments");
    }
    auto signature = decode_base64(all[1]);
    // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature. Checking the size first keeps
    // the two-byte view and the copies below in range.
    if (!signature || signature->size() != 74) {
        return fail("not a minisign signature: the signature line is malformed");
    }
    const std::string_view algorithm(reinterpret_cast<const char*>(signature->data()), 2);
    if (algorithm != "Ed" && algorithm != "ED") {
        return fail(fmt::format("not a minisign signature: unknown algorithm \"{}\"", algorithm));
    }
    auto global = decode_base64(all[3]);
    if (!global || global->size() != 64) {
        return fail("not a minisign signature: the global signature line is malformed");
    }
    Signature s;
    s.prehashed_ = algorithm == "ED";
    std::copy_n(signature->begin() + 2, 8, s.id_.begin());
    std::copy_n(signature->begin() + 10, 64, s.signature_.begin());
    // The signed text starts after the prefix and its blank, so the prefix must be cut off exactly
    // or the global signature will not match.
    s.trusted_comment_ = std::string(all[2].substr(trusted.size()));
    std::copy_n(global->begin(), 64, s.global_.begin());
    return s;
}

Result<void> Signature::verify(const PublicKey& key, std::string_view file) const {
    if (!sodium_ready()) return fail("libsodium cannot start");
    // The ids are only labels, and a match proves nothing. Comparing them first lets the message
    // name both keys when the wrong one was used; the two checks below decide.
    if (id_ != key.id()) {
        return fail(
            fmt::format("signed with key {}, not with the update key {}", hex(id_), hex(key.id())));
    }
    std::vector<std::uint8_t> message;
    if (prehashed_) {
        // The hash must have the full 64 bytes, since the prehashed form signs exactly that digest
        // in place of the file.
        message.resize(crypto_generichash_BYTES_MAX);
        crypto_generichash(message.data(), message.size(),
                           reinterpret_cast<const unsigned char*>(file.data()), file.size(),
                           nullptr, 0);
    } else {
        message.assign(file.begin(), file.end());
    }
    if (crypto_sign_verify_detached(signature_.data(), message.data(), message.size(),
                                    key.key().data()) != 0) {
        return fail("the signature does not match the file");
    }
    // The global signature covers the 64 signature bytes followed by the comment text, in this
    // order. That binds the comment to this one signature, so a validly signed comment from
    // another release does not pass here.
    std::vector<std::uint8_t> signed_comment(signature_.begin(), signature_.end());
    signed_comment.insert(signed_comment.end(), trusted_comment_.begin(), trusted_comment_.end());
    if (crypto_sign_verify_detached(global_.data(), signed_comment.data(), signed_comment.size(),
                                    key.key().data()) != 0) {
        return fail("the trusted comment is not the one that was signed");
    }
    return {};
}

}  // namespace tavrel::update::minisign
