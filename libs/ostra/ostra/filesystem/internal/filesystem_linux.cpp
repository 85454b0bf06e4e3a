/*
 * Implements the POSIX side of the file-system helpers: DirectoryManager and FileManager wrap
 * stat, mkdir, rmdir, unlink, rename, chown and directory reads, and the free functions of
 * namespace ostra forward Path or "file" URI arguments to them. Recursive removal and ownership
 * changes walk trees through directory descriptors opened with O_NOFOLLOW and *at calls, so
 * symbolic links are acted on as links rather than entered. Directory creation hands each new
 * directory to its parent's owner unless YKRDEBUG is set, and copying streams bytes into an
 * AtomicFile. Failures surface as false or empty results; only ownership handover logs them.
 */
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <ostra/atomic_file.h>
#include <ostra/filesystem.h>
#include <ostra/log.h>
#include <ostra/text.h>
#include <ostra/uri.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>

namespace ostra {
namespace ostra_internal {
namespace {

// Source name passed to log_error with each message.
const char kSourceFile[] = "libs/ostra/ostra/filesystem/internal/filesystem_linux";

// stat follows symbolic links, so callers see the target and a dangling link counts as absent.
bool stat_path(const std::string& text, struct stat* st) { return ::stat(text.c_str(), st) == 0; }

// Back-slash is cut on as well as '/'.
bool is_separator(char c) { return c == '/' || c == '\\'; }

// Trailing separators make the system follow a final symbolic link; the root stays "/".
std::string without_trailing_separators(std::string text) {
    while (text.size() > 1 && is_separator(text.back())) text.pop_back();
    // Worked: "a/b//" becomes "a/b" and "//" becomes "/".
    return text;
}

// A snapshot of one entry taken at walk time; extra is always 0 here.
class file_info final : public IDirectoryFileInfo {
public:
    file_info(std::string name, bool directory, std::int64_t modified, std::uint64_t record_length)
        : name_(std::move(name)),
          directory_(directory),
          modified_(modified),
          record_length_(record_length) {}

    std::string name() const override { return name_; }
    bool is_directory() const override { return directory_; }
    std::int64_t modified_time() const override { return modified_; }
    std::uint64_t record_length() const override { return record_length_; }
    std::uint64_t extra() const override { return 0; }

private:
    std::string name_;
    bool directory_;
    std::int64_t modified_;
    std::uint64_t record_length_;
};

// Hands a directory just made to the owner and group of its parent.
bool ExtendParentOwner(const Path& p) {
    // With YKRDEBUG set nothing changes hands and success is reported.
    if (std::getenv("YKRDEBUG") != nullptr) return true;
    // A path of fewer than two parts is retried under the working directory; at the root, or with
    // no working directory known, ownership is left alone.
    if (p.parts().size() < 2) {
        const std::string cwd = DirectoryManager::working_directory();
        if (cwd.empty() || cwd == "/") return true;
        return ExtendParentOwner(Path(cwd + "/" + p.text));
    }
    // Cut from the text as it stands: blanks belong to the names (Path::parent_path trims them).
    const std::string trimmed = without_trailing_separators(p.text);
    // Worked: "/srv/data/new/" trims to "/srv/data/new", the last separator sits at 9 and the
    // parent is "/srv/data"; "/new" has its separator at 0 and parent "/"; a text without
    // separator falls back to Path::parent_path.
    const auto cut = trimmed.find_last_of("/\\");
    const std::string parent = cut == std::string::npos ? Path::parent_path(p.text)
                               : cut == 0               ? trimmed.substr(0, 1)
                                                        : trimmed.substr(0, cut);
    struct stat st;
    // An unreadable parent is logged but reported as success.
    if (!stat_path(parent, &st)) {
        const int err = errno;
        log_error(SourceLine{kSourceFile, 67}, cat("ExtendParentOwner, failed to stat parent. err=",
                                                   to_string<int>(err), " ", parent));
        return true;
    }
    // lchown: if the new entry was swapped for a link, only the link changes hands.
    if (::lchown(p.text.c_str(), st.st_uid, st.st_gid) == 0) return true;
    const int err = errno;
    log_error(SourceLine{kSourceFile, 58},
              cat("ExtendParentOwner, failed to retain ownership. err=", to_string<int>(err), " ",
                  p.text));
    return false;
}

enum class EntryKind { Directory, Removable, Other, Unknown };

// d_type settles most entries without a system call; only DT_UNKNOWN costs an fstatat, which does
// not follow links, and a failed fstatat gives Unknown, which remove_contents leaves in place.
EntryKind kind_of(int dir_fd, const dirent* entry) {
    switch (entry->d_type) {
        case DT_DIR:
            return EntryKind::Directory;
        case DT_REG:
        case DT_LNK:
            return EntryKind::Removable;
        case DT_UNKNOWN:
            break;
        default:
            return EntryKind::Other;
    }
    struct stat st;
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::Unknown;
    if (S_ISDIR(st.st_mode)) return EntryKind::Directory;
    if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) return EntryKind::Removable;
    return EntryKind::Other;
}

// Empties the directory open at dir_fd (which it takes over). Links are unlinked, never
// followed; devices, pipes and sockets stay, so the directory's own removal fails later.
bool remove_contents(int dir_fd) {
    // fdopendir takes over dir_fd and closedir closes it; when fdopendir fails the descriptor is
    // still open and must be closed here.
    DIR* dir = ::fdopendir(dir_fd);
    if (dir == nullptr) {
        ::close(dir_fd);
        return false;
    }
    bool ok = true;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const EntryKind kind = kind_of(dir_fd, entry);
        if (kind == EntryKind::Directory) {
            // O_NOFOLLOW makes the open fail if the entry has become a link since it was read, so
            // the recursion does not descend through a link.
            const int child =
                ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // The child descriptor is handed to the recursive call, which closes it; the emptied
            // directory is then removed relative to dir_fd. The first failure stops the walk and
            // leaves the remaining entries.
            if (child < 0 || !remove_contents(child) ||
                ::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0) {
                ok = false;
                break;
            }
        } else if (kind == EntryKind::Removable) {
            if (::unlinkat(dir_fd, name.c_str(), 0) != 0) {
                ok = false;
                break;
            }
        }
    }
    ::closedir(dir);
    return ok;
}

bool remove_tree(const std::string& path) {
    // O_NOFOLLOW: a final link fails here instead of having its target emptied.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    if (!remove_contents(fd)) return false;
    // rmdir fails if an Other or Unknown entry remained inside.
    return ::rmdir(path.c_str()) == 0;
}

bool lookup_owner(const std::string& owner, uid_t* uid, gid_t* gid) {
    // 16 KiB holds the record strings; a record needing more makes the call return an error and
    // the lookup fail. The buffer is reused for the group once the uid has been copied out.
    std::vector<char> buffer(16384);
    struct passwd pw;
    struct passwd* pw_result = nullptr;
    // The same name must exist both as a user and as a group.
    if (::getpwnam_r(owner.c_str(), &pw, buffer.data(), buffer.size(), &pw_result) != 0 ||
        pw_result == nullptr)
        return false;
    *uid = pw.pw_uid;
    struct group gr;
    struct group* gr_result = nullptr;
    if (::getgrnam_r(owner.c_str(), &gr, buffer.data(), buffer.size(), &gr_result) != 0 ||
        gr_result == nullptr)
        return false;
    *gid = gr.gr_gid;
    return true;
}

// Changes the owner of everything below the directory open at dir_fd (which it takes over).
bool change_owner_below(int dir_fd, uid_t uid, gid_t gid) {
    DIR* dir = ::fdopendir(dir_fd);
    if (dir == nullptr) {
        ::close(dir_fd);
        return false;
    }
    bool ok = true;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        // Unlike remove_contents, errors are recorded and the walk goes on, so as much of the tree
        // as possible changes hands; AT_SYMLINK_NOFOLLOW changes a link itself.
        if (::fchownat(dir_fd, name.c_str(), uid, gid, AT_SYMLINK_NOFOLLOW) != 0) ok = false;
        struct stat st;
        // Recursion is decided without following links, so a link to a directory is not entered.
        if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
            const int child =
                ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0 || !change_owner_below(child, uid, gid)) ok = false;
        }
    }
    ::closedir(dir);
    return ok;
}

// Copies in 4 KiB reads; a read interrupted by a signal is retried, end of file returns true, any
// read or write failure false.
bool copy_bytes(int in, AtomicFile& out) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        if (!out.write(std::string_view(buffer, static_cast<size_t>(n)))) return false;
    }
}

// Owns one descriptor and closes it on destruction, so the early returns in copy do not leak it; a
// negative value owns nothing.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Closes now and reports whether the close succeeded (write errors can surface here).
    bool close() {
        // Cleared before closing so the destructor does not close the same number again.
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

}  // namespace

bool DirectoryManager::exists(Path p, bool any_kind) {
    struct stat st;
    // any_kind accepts any entry stat reaches, following links; otherwise it must be a directory.
    return stat_path(p.text, &st) && (any_kind || S_ISDIR(st.st_mode));
}

bool DirectoryManager::is_directory(Path p) {
    struct stat st;
    return stat_path(p.text, &st) && S_ISDIR(st.st_mode);
}

std::string DirectoryManager::temporary_directory() {
    // The first variable set wins even when empty, so an empty TMPDIR gives "".
    for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
        if (const char* value = std::getenv(name)) return value;
    }
    return "/tmp";
}

std::string DirectoryManager::working_directory() {
    size_t size = 256;
    // Tries 256, 512, 1024, 2048 and 4096 bytes; a longer path, or any error besides ERANGE, gives
    // an empty string.
    for (int attempt = 0; attempt < 5; ++attempt, size *= 2) {
        std::vector<char> buffer(size);
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) return buffer.data();
        if (errno != ERANGE) return std::string();
    }
    return std::string();
}

bool DirectoryManager::set_working_directory(Path p) { return ::chdir(p.text.c_str()) == 0; }

bool DirectoryManager::remove(Path p, bool recursive) {
    Path absolute = p;
    // The absolute form serves only the recursive case; the directory check and the plain rmdir
    // use p as given.
    absolute.make_absolute(working_directory());
    if (!is_directory(p)) return false;
    if (!recursive) return ::rmdir(p.text.c_str()) == 0;
    const std::string text = without_trailing_separators(absolute.text);
    struct stat st;
    // lstat on the trimmed text: "link/" would make the system follow the link, while "link" names
    // the link itself.
    if (::lstat(text.c_str(), &st) != 0) return false;
    // A link to a directory is not part of the tree: remove the link, not what it points to.
    if (S_ISLNK(st.st_mode)) return ::unlink(text.c_str()) == 0;
    return remove_tree(text);
}

bool DirectoryManager::create(Path p, bool recursive) {
    if (!recursive) {
        std::string text = p.text;
        // One trailing separator is dropped before mkdir.
        if (!text.empty() && is_separator(text.back())) text.pop_back();
        // Mode 0775 is reduced by the process umask.
        if (::mkdir(text.c_str(), 0775) != 0) return false;
        // The directory just made, by the same text: make_absolute would trim blanks that
        // belong to its name and hand over a directory that does not exist.
        Path made;
        made.text = text;
        if (!text.empty() && text[0] != '/') {
            const std::string cwd = working_directory();
            if (!cwd.empty()) made.text = (cwd == "/" ? "" : cwd) + "/" + text;
        }
        // An ownership failure is logged inside and does not change the result.
        ExtendParentOwner(made);
        return true;
    }

    // The levels are cut from the text as it stands: blanks are part of a name, and empty
    // pieces (doubled or trailing separators) name no new level.
    std::vector<Path> missing;
    std::string growing;
    size_t start = 0;
    const std::string& text = p.text;
    // Worked: "a//b/c/" yields the prefixes "a", "a//b" and "a//b/c"; separators stay in the
    // prefix and empty pieces add none.
    for (;;) {
        size_t end = start;
        while (end < text.size() && !is_separator(text[end])) ++end;
        const bool last = end >= text.size();
        if (end > start) {
            growing.append(text, start, end - start);
            // Looked up in the form that will be made: a back-slash text is not a name here.
            const Path level(growing);
            struct stat st;
            // Missing prefixes are gathered shallowest first, so each parent is made before its
            // child.
            if (!stat_path(level.text, &st)) missing.push_back(level);
        }
        if (last) break;
        growing.push_back(text[end]);
        start = end + 1;
    }
    bool result = true;
    // The first level that fails stops creation; levels already made stay.
    for (const auto& level : missing) {
        result = create(level, false);
        if (!result) break;
    }
    return result;
}

DirectoryListing DirectoryManager::walk(Path p) {
    DirectoryListing out;
    Path absolute = p;
    absolute.make_absolute(working_directory());
    std::string text = absolute.text;
    if (!text.empty() && text.back() == '*') text.pop_back();
    DIR* dir = ::opendir(text.c_str());
    if (dir == nullptr) return out;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        struct stat st;
        // stat follows links: a link's modified time is its target's, and a dangling link gets 0.
        const bool have_status = stat_path(text + "/" + name, &st);
        // A known d_type decides the kind without following links, so a link reported as DT_LNK is
        // not a directory; only DT_UNKNOWN falls back to the followed stat.
        bool directory = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) directory = have_status && S_ISDIR(st.st_mode);
        const std::int64_t modified = have_status ? static_cast<std::int64_t>(st.st_mtime) : 0;
        out.push_back(std::make_shared<file_info>(name, directory, modified, entry->d_reclen));
    }
    ::closedir(dir);
    return out;
}

std::string DirectoryManager::get_application_name_and_path() {
    char buffer[4096];
    // readlink writes no terminating NUL, so the text is taken by the length it returns.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n < 0) return std::string();
    Path path;
    path.assign(buffer, static_cast<unsigned long>(n));
    return path.text;
}

bool DirectoryManager::change_owner(Path p, std::string owner, bool recursive) {
    struct stat st;
    // p must exist, following links, before the owner is looked up.
    if (!stat_path(p.text, &st)) return false;
    uid_t uid;
    gid_t gid;
    if (!lookup_owner(owner, &uid, &gid)) return false;
    // Without recursion chown follows a final link and changes its target.
    if (!recursive) return ::chown(p.text.c_str(), uid, gid) == 0;
    const std::string text = without_trailing_separators(p.text);
    // With recursion the top entry itself changes hands via lchown; only a real directory is then
    // entered, and any other entry is done.
    if (::lchown(text.c_str(), uid, gid) != 0) return false;
    struct stat own;
    if (::lstat(text.c_str(), &own) != 0 || !S_ISDIR(own.st_mode)) return true;
    const int fd = ::open(text.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return fd >= 0 && change_owner_below(fd, uid, gid);
}

bool FileManager::create(const Path& p) {
    // O_EXCL fails when anything already has the name, a link included, so no existing file is
    // truncated; mode 0644 less the umask, and the descriptor is closed at once.
    const int fd = ::open(p.text.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool FileManager::rename(const Path& from, const Path& to) {
    return ::rename(from.text.c_str(), to.text.c_str()) == 0;
}

bool FileManager::copy(const Path& from, const Path& to, bool overwrite) {
    struct stat target;
    const bool target_exists = stat_path(to.text, &target);
    // A directory is never a copy target, and an existing file needs overwrite.
    if (target_exists && (S_ISDIR(target.st_mode) || !overwrite)) return false;

    Descriptor in(::open(from.text.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat source;
    // A source that cannot be opened or examined fails before any target file is started.
    if (in.get() < 0 || ::fstat(in.get(), &source) != 0) return false;
    // Copying a file onto itself would only destroy it.
    if (target_exists && source.st_dev == target.st_dev && source.st_ino == target.st_ino)
        return false;

    AtomicFile out(to.text);
    // commit runs only after every byte was written and receives the source's mode bits and the
    // overwrite flag.
    return out.ok() && copy_bytes(in.get(), out) && out.commit(source.st_mode, overwrite);
}

bool FileManager::remove(const Path& p) { return ::unlink(p.text.c_str()) == 0; }

bool FileManager::exists(const Path& p) {
    struct stat st;
    return stat_path(p.text, &st) && !S_ISDIR(st.st_mode);
}

LineReader read_line(char separator) {
    return [separator](std::istream& in) {
        std::string line;
        // getline drops the separator; read_as_lines keeps calling while the stream is good.
        std::getline(in, line, separator);
        return line;
    };
}

LineReader read_line() {
    return [](std::istream& in) {
        std::string line;
        std::getline(in, line, in.widen('\n'));
        return line;
    };
}

std::vector<std::string> read_as_lines(std::istream& in, LineReader reader) {
    std::vector<std::string> lines;
    // Empty pieces are dropped, which removes blank lines and the empty read at end of input:
    // "a\n\nb\n" gives {"a", "b"}.
    while (in.good()) {
        std::string line = reader(in);
        if (!line.empty()) lines.push_back(std::move(line));
    }
    return lines;
}

std::vector<std::string> read_as_lines(Path p, LineReader reader) {
    std::ifstream in(p.text);
    // A file that cannot be opened gives the same empty result as an empty file.
    if (!in.is_open()) return {};
    return read_as_lines(in, std::move(reader));
}

}  // namespace ostra_internal

namespace {

using ostra_internal::DirectoryManager;
using ostra_internal::FileManager;

// Only present "file" URIs name a path; a URI without a file name is no path either.
bool path_of(const UriPtr& uri, Path* out) {
    // A null pointer or a scheme other than "file" gives false; exceptions from the Uri accessors
    // are turned into false too.
    if (!uri) return false;
    try {
        if (uri->scheme() != "file") return false;
        *out = Path(uri->file_path());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

template <typename F>
bool with_path(const UriPtr& uri, F f) {
    Path p;
    // f runs only when the URI gives a path.
    return path_of(uri, &p) && f(p);
}

std::vector<std::string> names(const Path& p, bool want_files, bool want_directories) {
    std::vector<std::string> out;
    for (const auto& entry : DirectoryManager::walk(p)) {
        const std::string name = entry->name();
        if (entry->is_directory()) {
            // "." and ".." are dropped from directories only, since files never holds a directory
            // entry; a link reported by d_type as DT_LNK lands among the files.
            if (want_directories && name != "." && name != "..") out.push_back(name);
        } else if (want_files) {
            out.push_back(name);
        }
    }
    // Sorted by byte value through std::string's operator<.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> names(const UriPtr& uri, bool want_files, bool want_directories) {
    Path p;
    if (!path_of(uri, &p)) return {};
    return names(p, want_files, want_directories);
}

}  // namespace

bool exists(const Path& p) { return DirectoryManager::exists(p, true); }
bool exists(const UriPtr& uri) {
    return with_path(uri, [](const Path& p) { return exists(p); });
}
bool is_directory(const Path& p) { return DirectoryManager::is_directory(p); }
bool is_directory(const UriPtr& uri) {
    return with_path(uri, [](const Path& p) { return is_directory(p); });
}
bool file_exists(const Path& p) { return FileManager::exists(p); }
bool file_exists(const UriPtr& uri) {
    return with_path(uri, [](const Path& p) { return file_exists(p); });
}
bool directory_exists(const Path& p) { return DirectoryManager::exists(p, false); }
bool directory_exists(const UriPtr& uri) {
    return with_path(uri, [](const Path& p) { return directory_exists(p); });
}
bool create_directory(const Path& p) { return DirectoryManager::create(p, false); }
bool create_directory(const UriPtr& uri) {
    return with_path(uri, [](const Path& p) { return create_directory(p); });
}
bool create_directories(const Path& p) { return DirectoryManager::create(p, true); }
bool create_directories(const UriPtr& uri) {
    return with_path(uri, [](const Path& p) { return create_directories(p); });
}

void ensure_directories(const Path& p) {
    // A bare file name has no directory part; it must not become a directory itself.
    if (p.text.find_first_of("/\\") == std::string::npos) return;
    const Path directory(Path::directory(p.text));
    // An empty, "." or ".." directory part needs nothing made.
    if (directory.text.empty() || directory.text == "." || directory.text == "..") return;
    // The creation result is not reported.
    if (!DirectoryManager::exists(directory, false)) DirectoryManager::create(directory, true);
}

bool rename(const Path& from, const Path& to) { return FileManager::rename(from, to); }
bool rename(const UriPtr& from, const UriPtr& to) {
    Path a;
    Path b;
    // Both URIs must give file paths before anything is renamed.
    return path_of(from, &a) && path_of(to, &b) && rename(a, b);
}
bool file_copy(const Path& from, const Path& to, bool overwrite) {
    return FileManager::copy(from, to, overwrite);
}
bool file_copy(const UriPtr& from, const UriPtr& to, bool overwrite) {
    Path a;
    Path b;
    return path_of(from, &a) && path_of(to, &b) && file_copy(a, b, overwrite);
}
bool remove(const Path& p) {
    // A directory goes by rmdir and must be empty; anything else is unlinked.
    return DirectoryManager::is_directory(p) ? DirectoryManager::remove(p, false)
                                             : FileManager::remove(p);
}
bool remove(const UriPtr& uri) {
    return with_path(uri, [](const Path& p) { return remove(p); });
}
bool remove_all(const Path& p) {
    // Directories are removed recursively; a link that resolves to a directory has the link
    // removed instead.
    return DirectoryManager::is_directory(p) ? DirectoryManager::remove(p, true)
                                             : FileManager::remove(p);
}
bool remove_all(const UriPtr& uri) {
    return with_path(uri, [](const Path& p) { return remove_all(p); });
}
Path current_path() { return Path(DirectoryManager::working_directory()); }
// The chdir result is dropped.
void current_path(const Path& p) { DirectoryManager::set_working_directory(p); }
void current_path(const UriPtr& uri) {
    with_path(uri, [](const Path& p) { return DirectoryManager::set_working_directory(p); });
}
Path temp_directory_path() { return Path(DirectoryManager::temporary_directory()); }

// Each of these lists one directory level through names.
std::vector<std::string> files(const Path& p) { return names(p, true, false); }
std::vector<std::string> files(const UriPtr& uri) { return names(uri, true, false); }
std::vector<std::string> directories(const Path& p) { return names(p, false, true); }
std::vector<std::string> directories(const UriPtr& uri) { return names(uri, false, true); }
std::vector<std::string> walk(const Path& p) { return names(p, true, true); }
std::vector<std::string> walk(const UriPtr& uri) { return names(uri, true, true); }

// Lines end at '\n'.
std::vector<std::string> read_as_lines(Path p) {
    return ostra_internal::read_as_lines(std::move(p), ostra_internal::read_line());
}
std::vector<std::string> read_as_lines(Path p, char separator) {
    return ostra_internal::read_as_lines(std::move(p), ostra_internal::read_line(separator));
}
std::vector<std::string> read_as_lines(std::istream& in, char separator) {
    return ostra_internal::read_as_lines(in, ostra_internal::read_line(separator));
}

}  // namespace ostra
