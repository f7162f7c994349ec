/*
 * Types through the Shell extension's client, and corrects text by deleting its old tail and
 * inserting the new one. The Shell answers each insert with the characters it left out; they are
 * logged, reported and remembered in `left_out_`, which retype() consults to delete only what
 * reached the window.
 */
#include "typing/shell_extension.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "shell_extension/client.hpp"
#include "typing/correction.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"

namespace tavrel::typing {
namespace {

class Typer {
  public:
    Typer(std::shared_ptr<const shell_extension::Client> shell, MissingCharacters report)
        : shell_(std::move(shell)), report_(std::move(report)) {}

    Result<void> insert_text(std::string_view text) {
        // retype() comes here with an empty tail when a correction only deletes.
        if (text.empty()) return {};
        auto left_out = shell_->insert_text(text);
        if (!left_out) return std::unexpected(left_out.error());
        if (!left_out->empty()) heard_left_out(*left_out);
        return {};
    }

    Result<void> retype(std::string_view from, std::string_view to) {
        const auto [backspaces, tail] = correction(from, to);
        // Characters the Shell left out are not on screen: with ö left out before, an old tail of
        // `öb` counts 1, and deleting 2 would eat into the text kept before it.
        const std::size_t on_screen = typed_length(utf8::last(from, backspaces));
        if (on_screen > 0) {
            if (auto deleted = shell_->delete_before(on_screen); !deleted) return deleted;
        }
        return insert_text(tail);
    }

  private:
    // "ö é": each character once, separated by spaces.
    void heard_left_out(const std::string& missing) {
        std::size_t count = 0;
        for (std::size_t at = 0; at < missing.size();) {
            const char32_t c = utf8::next(missing, at);
            if (c == U' ') continue;
            ++count;
            // Grows over all calls without duplicates, while `count` covers this report alone.
            if (std::ranges::find(left_out_, c) == left_out_.end()) left_out_.push_back(c);
        }
        log::program().warn("characters left out, as the keyboard layout lacks them: {}", count);
        report_(missing);
    }

    // The characters of `text` that reached the window: what the Shell has left out before is
    // taken to be left out again, as the layout that lacked it is still the one typed with.
    std::size_t typed_length(std::string_view text) const {
        std::size_t typed = 0;
        for (std::size_t at = 0; at < text.size();) {
            if (std::ranges::find(left_out_, utf8::next(text, at)) == left_out_.end()) ++typed;
        }
        return typed;
    }

    std::shared_ptr<const shell_extension::Client> shell_;
    MissingCharacters report_;
    std::vector<char32_t> left_out_;
};

}  // namespace

Keyboard shell_extension(std::shared_ptr<const shell_extension::Client> shell,
                         MissingCharacters report) {
    // Both functions share one Typer, so a retype knows what earlier inserts left out.
    auto typer = std::make_shared<Typer>(std::move(shell), std::move(report));
    return {
        [typer](std::string_view text) { return typer->insert_text(text); },
        [typer](std::string_view from, std::string_view to) { return typer->retype(from, to); }};
}

}  // namespace tavrel::typing
