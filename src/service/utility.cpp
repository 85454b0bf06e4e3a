#include <core/app_config.h>
#include <core/proto_file.h>
#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/text_format.h>
#include <service.pb.h>
#include <service/command_line.h>
#include <service/utility.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iostream>

namespace {

// The parser would otherwise log each error on standard error next to our one line.
class silent_errors : public google::protobuf::io::ErrorCollector {
public:
    void AddError(int, google::protobuf::io::ColumnNumber, const std::string&) override {}
    void AddWarning(int, google::protobuf::io::ColumnNumber, const std::string&) override {}
};

bool blank(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return std::isspace(c) != 0; });
}

int export_settings(const service_files& files, std::ostream& out, std::ostream& err) {
    std::string text;
    {
        const auto store = build_app_config(files);
        google::protobuf::TextFormat::PrintToString(*store->get(), &text);
    }
    // A full disk behind a redirection shows only when the buffer is flushed.
    out << text;
    out.flush();
    if (out) return 0;
    err << "failed to export";
    return 1;
}

int import_settings(const service_files& files, const utility_streams& streams) {
    const std::string text = ReadEntireStream(streams.in, streams.in_is_terminal);
    auto record = std::make_shared<qx4100::Config>();
    // An empty text would otherwise parse as a record of zeros and wipe the settings.
    bool imported = !blank(text);
    if (imported) {
        silent_errors errors;
        google::protobuf::TextFormat::Parser parser;
        parser.RecordErrorsTo(&errors);
        imported = parser.ParseFromString(text, record.get());
    }
    // The rules of the settings PUT: every backup the service hands out must restore.
    if (imported) imported = settings_within_limits(*record);
    if (imported) {
        // Text that is not UTF-8 parses but cannot be stored; the library would log it as well.
        google::protobuf::LogSilencer quiet;
        std::string bytes;
        imported = serialize_checked(*record, bytes);
    }
    // Building the store may write the file (a new uuid, the final save), so it is built only
    // for a record it will take: a refused import touches no file.
    if (imported) imported = build_app_config(files)->set(record);
    if (imported) return 0;
    streams.err << "failed to import";
    streams.err.flush();
    return 1;
}

}  // namespace

std::optional<int> run_utility(const std::vector<std::string>& words, const service_files& files,
                               const utility_streams& streams) {
    if (argsContain(words, "--export")) return export_settings(files, streams.out, streams.err);
    if (argsContain(words, "--import")) return import_settings(files, streams);
    return std::nullopt;
}

void utilityCheck(const std::vector<std::string>& words) {
    const auto code =
        run_utility(words, service_files{},
                    utility_streams{std::cin, std::cout, std::cerr, ::isatty(STDIN_FILENO) == 1});
    if (code) std::exit(*code);
}

std::string ReadEntireStream(std::istream& stream, bool stop_at_blank_line) {
    std::string text;
    for (;;) {
        std::string line;
        std::getline(stream, line);
        text += line;
        if (stream.eof() || stream.fail()) break;
        if (stop_at_blank_line && line.empty()) break;
        text += '\n';
    }
    return text;
}

std::string ReadEntireStream(const std::shared_ptr<std::istream>& stream) {
    const bool typed = stream.get() == &std::cin && ::isatty(STDIN_FILENO) == 1;
    return ReadEntireStream(*stream, typed);
}
