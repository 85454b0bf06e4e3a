/*
 * String helpers for file names: the text after the last dot, and a byte-wise suffix test.
 */
#include <core/names.h>

#include <cstring>

std::string extension(std::string name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return name;
    return name.substr(dot + 1);
}

bool EndsWith(const std::string& text, const char* suffix, size_t length) {
    if (text.size() < length) return false;
    // An empty suffix matches before the null check, so a null suffix with length 0 gives true.
    if (length == 0) return true;
    if (suffix == nullptr) return false;
    return std::memcmp(text.data() + text.size() - length, suffix, length) == 0;
}
