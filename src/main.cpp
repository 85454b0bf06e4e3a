#define CATCH_CONFIG_RUNNER
#include <catch.hpp>
#include <iostream>
#include <string>
#include <vector>

namespace {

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

// Runs the built-in self-checks with every word but "--test"; the runner rejects options it does
// not know.
int run_self_checks(const std::vector<std::string>& words) {
    std::vector<const char*> args;
    for (const auto& word : words)
        if (word != "--test") args.push_back(word.c_str());
    Catch::Session session;
    const int rc = session.applyCommandLine(static_cast<int>(args.size()), args.data());
    if (rc != 0) return rc;
    return session.run();
}

}  // namespace

int main(int argc, char* argv[]) {
    const auto words = FromArgs(argc, argv);
    if (argsContain(words, "--test")) return run_self_checks(words);
    std::cerr << "qx4100: the service is not built yet; only --test is available" << std::endl;
    return 2;
}
