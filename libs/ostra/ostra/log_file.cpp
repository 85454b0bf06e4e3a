/*
 * Writes log text to files. log_file appends one line to a file when the logger's level allows it.
 * BaseLogger::save_to writes a copy of the history, one prefixed line per item, either to a stream
 * or to a file that it truncates first.
 */
#include <ostra/filesystem.h>
#include <ostra/log_file.h>
#include <ostra/logger.h>
#include <ostra/path.h>

#include <fstream>
#include <string>

namespace ostra {

void log_file(TraceLevel level, absl::string_view path, absl::string_view text) {
    if (path.empty() || !is_logging_allowed(level)) return;
    Path file{std::string(path)};
    if (!file.is_absolute()) file.make_absolute(temp_directory_path().text);
    ensure_directories(file);
    std::ofstream out(file.text, std::ios::out | std::ios::app | std::ios::binary);
    if (!out.is_open()) return;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out << '\n' << std::flush;
}

bool BaseLogger::save_to(std::ostream* stream) const {
    if (stream == nullptr || !stream->good()) return false;
    // The copy is taken under the mutex; writing happens without it so logging never waits.
    for (const LogItem& item : BaseLogger::read())
        *stream << item.meta_to_string() << item.message << '\n' << std::flush;
    return true;
}

bool BaseLogger::save_to(const Path& path) const {
    ensure_directories(path);
    // trunc makes each save replace the file's earlier contents, whereas log_file appends.
    std::ofstream out(path.text, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!out.is_open()) return false;
    // The cast selects the stream overload, which also refuses a stream that has already gone bad.
    return save_to(static_cast<std::ostream*>(&out));
}

}  // namespace ostra
