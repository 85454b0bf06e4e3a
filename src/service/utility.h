#pragma once

#include <core/service_files.h>

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The standard streams of a maintenance run. A blank line ends input typed at a terminal.
struct utility_streams {
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
    bool in_is_terminal = false;
};

// "--export" prints the settings in protobuf text form; "--import" reads that form and replaces
// the settings with it ("--export" wins). Gives the exit code, or nothing without either option.
std::optional<int> run_utility(const std::vector<std::string>& words, const service_files& files,
                               const utility_streams& streams);

// run_utility over the real files and standard streams; ends the process when it ran.
void utilityCheck(const std::vector<std::string>& words);

// The text of the stream, lines joined with line feeds (a final line feed is kept). With
// stop_at_blank_line the first empty line ends the text.
std::string ReadEntireStream(std::istream& stream, bool stop_at_blank_line);
// Stops at a blank line only when the stream is standard input and that is a terminal.
std::string ReadEntireStream(const std::shared_ptr<std::istream>& stream);
