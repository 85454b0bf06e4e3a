#pragma once

#include <cstddef>
#include <string>

// The text after the last "." of `name`; the whole name when it has none.
std::string extension(std::string name);

// Whether the last `length` bytes of `text` are the first `length` bytes of `suffix`; false when
// `text` is shorter than `length`.
bool EndsWith(const std::string& text, const char* suffix, size_t length);
