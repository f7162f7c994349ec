#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.hpp"

// minisign's key and signature files, checked with libsodium.
namespace tavrel::update::minisign {

using KeyId = std::array<std::uint8_t, 8>;

class PublicKey {
  public:
    // `configured` is the base64 of the whole two-line public-key file, as the program keeps it.
    static Result<PublicKey> from_configured(std::string_view configured);
    // The file's text: an untrusted comment, then base64 of "Ed", the key id and the key.
    static Result<PublicKey> from_file(std::string_view text);

    const KeyId& id() const { return id_; }
    const std::array<std::uint8_t, 32>& key() const { return key_; }

  private:
    KeyId id_{};
    std::array<std::uint8_t, 32> key_{};
};

class Signature {
  public:
    // The .minisig text: an untrusted comment; base64 of the algorithm ("Ed" over the file,
    // "ED" over its BLAKE2b-512 hash), the key id and the signature; "trusted comment: " and its
    // text; base64 of the global signature over the signature and the trusted comment.
    static Result<Signature> parse(std::string_view text);

    const std::string& trusted_comment() const { return trusted_comment_; }

    // The file is signed by `key`, and the trusted comment too.
    Result<void> verify(const PublicKey& key, std::string_view file) const;

  private:
    bool prehashed_ = false;
    KeyId id_{};
    std::array<std::uint8_t, 64> signature_{};
    std::string trusted_comment_;
    std::array<std::uint8_t, 64> global_{};
};

}  // namespace tavrel::update::minisign
