#pragma once

// UTF-8 as every part of the program reads and writes it: one validity rule
// (no overlong forms, no surrogates, nothing beyond U+10FFFF), one reading of
// names that are not UTF-8, one way of cutting text to a byte limit.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qb::platform {

// True when `text` is well-formed UTF-8.
bool IsValidUtf8(std::string_view text);

// Appends the UTF-8 form of code point `cp`.
// REQUIRES: cp <= 0x10FFFF and not a surrogate.
void AppendUtf8(std::string& out, uint32_t cp);

// A stored name as UTF-8: unchanged when it is valid UTF-8, else read as
// Windows-1252 (the code page names from Windows were written in; its five
// undefined bytes map to the C1 controls of the same value) and converted.
std::string StoredNameAsUtf8(std::string_view name);

// The longest start of `text` of at most `maxBytes` bytes that does not end
// inside a character.
std::string CutUtf8(std::string_view text, size_t maxBytes);
// Where such a cut falls: `at` itself, or the start of the character it is in.
size_t Utf8CutPoint(std::string_view text, size_t at);

}  // namespace qb::platform
