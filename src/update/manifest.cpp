/*
 * Turns the release manifest's JSON into a Release, and later holds that Release against the
 * comment that was signed with the program file. parse_manifest puts one common message around
 * whatever read_release rejects. check_trusted_comment does no cryptography itself, so its answer
 * is worth something only once the signature over the comment has been verified.
 */
#include "update/manifest.hpp"

#include <optional>

#include <fmt/format.h>
#include <boost/url/parse.hpp>

#include "util/json_object.hpp"

namespace tavrel::update {
namespace {

// A missing optional member comes back as an empty string, the same as one given empty. A member
// of another type is an error even when it is optional.
Result<std::string> text_member(const boost::json::object& object, std::string_view name,
                                bool required) {
    const auto* value = object.if_contains(name);
    if (!value) {
        if (required) return fail(fmt::format("\"{}\" is missing", name));
        return std::string();
    }
    if (!value->is_string()) return fail(fmt::format("\"{}\" is not a string", name));
    return std::string(value->as_string());
}

// The value of "name:" among the comment's blank-separated fields.
std::optional<std::string_view> field(std::string_view comment, std::string_view name) {
    // Each pass cuts off one item, and the first match wins. Looking for "file" in "version:0.4.0
    // file:tavrel-0.4.0" skips the first item and returns "tavrel-0.4.0". Two blanks in a row give
    // an empty item, which matches nothing. The result points into the comment, so it must not
    // outlive it.
    while (!comment.empty()) {
        const std::size_t end = std::min(comment.find_first_of(" \t"), comment.size());
        const std::string_view item = comment.substr(0, end);
        // The size test keeps item[name.size()] in range, and the colon test stops "versions:1"
        // from matching "version".
        if (item.size() > name.size() && item.starts_with(name) && item[name.size()] == ':') {
            return item.substr(name.size() + 1);
        }
        // The extra one skips the blank; the last item has none after it, so the count is held to
        // what is left.
        comment.remove_prefix(std::min(end + 1, comment.size()));
    }
    return std::nullopt;
}

Result<Release> read_release(std::string_view text) {
    auto parsed = parse_object(text);
    if (!parsed) return std::unexpected(parsed.error());
    // Refused before any member is read, so no choice between two values for one name has to be
    // made.
    if (!parsed->repeated.empty()) {
        return fail(fmt::format("\"{}\" is given twice", *parsed->repeated.begin()));
    }
    const auto& object = parsed->object;
    auto version_text = text_member(object, "version", true);
    if (!version_text) return std::unexpected(version_text.error());
    auto version = Version::parse(*version_text);
    if (!version) return fail("\"version\"", version.error());
    auto url = text_member(object, "url", true);
    if (!url) return std::unexpected(url.error());
    auto address = boost::urls::parse_absolute_uri(*url);
    if (!address || address->scheme_id() != boost::urls::scheme::https) {
        return fail("\"url\" is not an https address");
    }
    auto signature = text_member(object, "signature", true);
    if (!signature) return std::unexpected(signature.error());
    auto notes = text_member(object, "notes", false);
    if (!notes) return std::unexpected(notes.error());
    return Release{std::move(*version), std::move(*url), std::move(*signature), std::move(*notes)};
}

}  // namespace

Result<Release> parse_manifest(std::string_view text) {
    auto release = read_release(text);
    if (!release) return fail("the release manifest is malformed", release.error());
    return release;
}

Result<void> check_trusted_comment(const Release& release, std::string_view comment) {
    const auto version = field(comment, "version");
    // The versions are compared as parsed values, not as text.
    const auto signed_version = Version::parse(version.value_or(""));
    if (!signed_version || *signed_version != release.version) {
        return fail(fmt::format("the signed version ({}) is not the manifest's {}",
                                version.value_or("none"), release.version.text()));
    }
    const auto url = boost::urls::parse_absolute_uri(release.url);
    if (!url) return fail(fmt::format("\"{}\" is not an address", release.url));
    const auto segments = url->segments();
    const std::string name = segments.empty() ? std::string() : std::string(segments.back());
    const auto file = field(comment, "file");
    if (!file || *file != name) {
        return fail(fmt::format("the signed file name ({}) is not the manifest's \"{}\"",
                                file.value_or("none"), name));
    }
    return {};
}

}  // namespace tavrel::update
