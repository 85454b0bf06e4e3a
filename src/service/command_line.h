#pragma once

#include <string>
#include <vector>

// The command line as a list of words, the program's name first.
std::vector<std::string> FromArgs(int argc, const char* const* argv);

// Options are whole words: exact case, no abbreviations, no attached values.
bool argsContain(const std::vector<std::string>& words, std::string option);
