#pragma once

#include <ostra/path.h>

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <vector>

namespace ostra {

class Uri;
using UriPtr = std::shared_ptr<const Uri>;

namespace ostra_internal {

// One entry of a directory listing.
class IDirectoryFileInfo {
public:
    virtual ~IDirectoryFileInfo() = default;
    virtual std::string name() const = 0;
    virtual bool is_directory() const = 0;
    // Seconds since 1970-01-01 UTC.
    virtual std::int64_t modified_time() const = 0;
    virtual std::uint64_t record_length() const = 0;
    virtual std::uint64_t extra() const = 0;
};

using DirectoryListing = std::vector<std::shared_ptr<IDirectoryFileInfo>>;

// Failures are false or empty results; nothing here throws for a file-system error.
class DirectoryManager {
public:
    static bool exists(Path p, bool any_kind);
    static bool is_directory(Path p);
    // TMPDIR, TMP, TEMP, TEMPDIR (first one set, even if empty), else "/tmp".
    static std::string temporary_directory();
    static std::string working_directory();
    static bool set_working_directory(Path p);
    // Recursive removal unlinks symbolic links and never follows them.
    static bool remove(Path p, bool recursive);
    // New directories go to the owner of their parent unless YKRDEBUG is set.
    static bool create(Path p, bool recursive);
    // Every entry of one directory, "." and ".." included, in the system's order.
    static DirectoryListing walk(Path p);
    static std::string get_application_name_and_path();
    // Gives p (and with recursive everything below it, links not followed) to the user and the
    // group named owner.
    static bool change_owner(Path p, std::string owner, bool recursive);
};

class FileManager {
public:
    static bool create(const Path& p);
    static bool rename(const Path& from, const Path& to);
    // Writes a new file beside the target and renames it into place, so a failed copy leaves
    // any existing target as it was.
    static bool copy(const Path& from, const Path& to, bool overwrite);
    static bool remove(const Path& p);
    static bool exists(const Path& p);
};

// Returns the next line of the stream without its separator.
using LineReader = std::function<std::string(std::istream&)>;

LineReader read_line(char separator);
LineReader read_line();
// The non-empty lines of the stream.
std::vector<std::string> read_as_lines(std::istream& in, LineReader reader);
std::vector<std::string> read_as_lines(Path p, LineReader reader);

}  // namespace ostra_internal

bool exists(const Path& p);
bool exists(const UriPtr& uri);
bool is_directory(const Path& p);
bool is_directory(const UriPtr& uri);
bool file_exists(const Path& p);
bool file_exists(const UriPtr& uri);
bool directory_exists(const Path& p);
bool directory_exists(const UriPtr& uri);
bool create_directory(const Path& p);
bool create_directory(const UriPtr& uri);
bool create_directories(const Path& p);
bool create_directories(const UriPtr& uri);
// Makes the directory part of p exist.
void ensure_directories(const Path& p);
bool rename(const Path& from, const Path& to);
bool rename(const UriPtr& from, const UriPtr& to);
bool file_copy(const Path& from, const Path& to, bool overwrite);
bool file_copy(const UriPtr& from, const UriPtr& to, bool overwrite);
bool remove(const Path& p);
bool remove(const UriPtr& uri);
bool remove_all(const Path& p);
bool remove_all(const UriPtr& uri);
Path current_path();
void current_path(const Path& p);
void current_path(const UriPtr& uri);
Path temp_directory_path();

// Sorted names, no directory part; nothing recurses.
std::vector<std::string> files(const Path& p);
std::vector<std::string> files(const UriPtr& uri);
std::vector<std::string> directories(const Path& p);
std::vector<std::string> directories(const UriPtr& uri);
std::vector<std::string> walk(const Path& p);
std::vector<std::string> walk(const UriPtr& uri);

std::vector<std::string> read_as_lines(Path p);
std::vector<std::string> read_as_lines(Path p, char separator);
std::vector<std::string> read_as_lines(std::istream& in, char separator);

}  // namespace ostra
