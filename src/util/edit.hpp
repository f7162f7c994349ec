#pragma once

#include <string>

// The changes the server asks for in the focused application's text. One type each, here below
// every module that carries them: the link's events, the turn engine's inputs and effects and the
// typing worker's messages pass the same value along.
namespace tavrel::edit {

struct Insert {
    std::string text;
    friend bool operator==(const Insert&, const Insert&) = default;
};

// The text typed last ended with `from`, which is to become `to`.
struct Replace {
    std::string from;
    std::string to;
    friend bool operator==(const Replace&, const Replace&) = default;
};

}  // namespace tavrel::edit
