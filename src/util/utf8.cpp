/*
 * Decodes, encodes, repairs and cuts UTF-8. next does the strict checking and repaired builds on
 * it; length, first and last only tell continuation bytes from others, so they rely on well-formed
 * input.
 */
#include "util/utf8.hpp"

namespace tavrel::utf8 {
namespace {

constexpr char32_t replacement = U'\uFFFD';

// Continuation bytes have the form 10xxxxxx; any other byte starts a character in well-formed
// text.
bool continuation(unsigned char b) {
    return (b & 0xc0) == 0x80;
}

}  // namespace

char32_t next(std::string_view text, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    // The caller must ensure that i is inside the text.
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    // The length of the sequence and the range its second byte must fall in, which excludes
    // overlong forms, surrogates and values past U+10FFFF.
    int length = 0;
    unsigned char low = 0x80, high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) low = 0xa0;
        if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;
    } else {
        ++i;
        return replacement;
    }
    // The mask keeps the lead byte's payload: 0x1f, 0x0f or 0x07 for lengths 2, 3 and 4. For E2 82
    // AC, c goes from 0x2 to 0x82 to 0x20AC.
    char32_t c = lead & (0x7f >> length);
    for (int k = 1; k < length; ++k) {
        const std::size_t at = i + k;
        const bool ok = at < text.size() &&
                        (k == 1 ? byte(at) >= low && byte(at) <= high : continuation(byte(at)));
        if (!ok) {
            // The byte that failed is left for the next call: in E2 82 41 the "A" survives after
            // one U+FFFD.
            i = at;
            return replacement;
        }
        c = c << 6 | (byte(at) & 0x3f);
    }
    i += length;
    return c;
}

// Does not check c, which must be a scalar value.
void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xc0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xe0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3f));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
}

std::string repaired(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t start = i;
        const char32_t c = next(bytes, i);
        // A U+FFFD already in the text decodes to the same value as a bad sequence; its three
        // bytes tell them apart.
        if (c == replacement && bytes.substr(start, i - start) != "\xEF\xBF\xBD") {
            append(out, replacement);
        } else {
            out.append(bytes.substr(start, i - start));
        }
    }
    return out;
}

std::size_t length(std::string_view text) {
    std::size_t count = 0;
    for (char b : text) count += !continuation(static_cast<unsigned char>(b));
    return count;
}

std::string_view first(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    for (; i < text.size(); ++i) {
        // Counts only at starting bytes and stops at the one after the last wanted character,
        // which keeps that character's continuation bytes. In "éa" with count 1 it stops at "a",
        // byte 2.
        if (!continuation(static_cast<unsigned char>(text[i])) && count-- == 0) break;
    }
    return text.substr(0, i);
}

std::string_view last(std::string_view text, std::size_t count) {
    std::size_t i = text.size();
    while (i > 0 && count > 0) {
        --i;
        // The count drops only at a starting byte, so the cut never falls inside a character.
        if (!continuation(static_cast<unsigned char>(text[i]))) --count;
    }
    return text.substr(i);
}

}  // namespace tavrel::utf8
