#pragma once

#include <string>
#include <string_view>

#include "update/version.hpp"
#include "util/error.hpp"

namespace tavrel::update {

// What the release manifest ("…/releases/latest.json") announces: a JSON object with
//   "version"   the release's dotted version, "0.4.0"
//   "url"       the https address of the program file
//   "signature" the text of that file's .minisig, whose trusted comment names the version and the
//               file: "version:0.4.0 file:tavrel-0.4.0" (other fields may come too)
//   "notes"     optional: what changed, for people; not shown by the program
// Unknown members are ignored; a repeated member makes the manifest invalid.
struct Release {
    Version version;
    std::string url;
    std::string signature;
    std::string notes;
};

Result<Release> parse_manifest(std::string_view text);

// The trusted comment must name this release's version and the last segment of its address:
// the manifest itself is unsigned, so this is what ties a signed file to what it claims to be.
Result<void> check_trusted_comment(const Release& release, std::string_view comment);

}  // namespace tavrel::update
