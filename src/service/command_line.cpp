/*
 * Copies argv into strings and looks for an option by exact whole-word match; argv[0] is searched
 * too.
 */
#include <service/command_line.h>

std::vector<std::string> FromArgs(int argc, const char* const* argv) {
    std::vector<std::string> words;
    for (int i = 0; i < argc; ++i) words.emplace_back(argv[i]);
    return words;
}

bool argsContain(const std::vector<std::string>& words, std::string option) {
    for (const auto& word : words)
        if (word == option) return true;
    return false;
}
