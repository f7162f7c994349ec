#pragma once

#include <vector>

#include <gtest/gtest.h>

#include "support/backend.hpp"
#include "support/entry.hpp"
#include "typing/typing.hpp"

namespace tavrel::typing::test_cases {

// Text typed into a fresh entry, then its end `from` turned into `to`.
struct Correction {
    const char* typed;
    const char* from;
    const char* to;
    const char* result;
};

// What every keyboard must correct: a letter added, an accent dropped, characters the layout
// lacks, nothing to change, text added after nothing to delete.
inline std::vector<Correction> corrections() {
    return {
        {"hello wrld", "wrld", "world", "hello world"},
        {"café", "é", "e", "cafe"},
        {"日本語", "本語", "本", "日本"},
        {"same", "same", "same", "same"},
        {"a", "", " b", "a b"},
    };
}

inline void expect_corrections(const std::vector<Correction>& cases, const Keyboard& keyboard,
                               test::Backend backend) {
    for (const Correction& c : cases) {
        const test::EntryWindow entry(backend);
        ASSERT_TRUE(keyboard.insert_text(c.typed).has_value());
        ASSERT_EQ(entry.text_once(c.typed), c.typed);
        const auto retyped = keyboard.retype(c.from, c.to);
        ASSERT_TRUE(retyped.has_value()) << retyped.error().chain();
        EXPECT_EQ(entry.text_once(c.result), c.result) << c.typed;
    }
}

}  // namespace tavrel::typing::test_cases
