#pragma once

// Small text helpers for reading kernel source: the Metal layer's translator and
// the kernel-text generator scan signatures the same way.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform::metal {

// 1-based line holding the character at offset.
std::size_t line_of(std::string_view text, std::size_t offset);

// s without leading and trailing spaces, tabs and line breaks.
std::string trim(std::string_view s);

// A C identifier: a letter or '_', then letters, digits or '_'.
bool is_identifier(std::string_view s);

// Splits a parameter list at top-level commas, keeping each piece's own spacing.
// An empty or all-blank list has no pieces.
std::vector<std::string> split_params(std::string_view list);

// Offset of the ')' closing the list that starts at open (just after its '('),
// or npos when the list is not closed.
std::size_t closing_paren(std::string_view text, std::size_t open);

// Words of a declaration; '*', '&', '<', '>', ',' and a whole "[[...]]"
// (its blanks removed) stand alone. An attribute without its closing "]]"
// ends the words with "[[".
std::vector<std::string> declaration_words(std::string_view s);

// t[from..to) joined with single spaces.
std::string join(const std::vector<std::string>& t, std::size_t from, std::size_t to);

}  // namespace platform::metal
