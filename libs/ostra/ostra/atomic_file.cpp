/*
 * Writes a file so that readers see either its old or its new contents. AtomicFile creates a
 * uniquely named temporary beside the target, write() appends to it, and commit() sets the mode,
 * syncs, closes, renames it into place and then syncs the folder. The destructor removes the
 * temporary unless commit() got as far as installing it, so any early return cleans up after
 * itself. write_file_atomically chains these steps for a single buffer. remove_stale_temporaries
 * deletes leftovers that match the same naming pattern.
 */
#include <dirent.h>
#include <fcntl.h>
#include <ostra/atomic_file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace ostra {
namespace {

// Examples: "a/b" gives "a", "b" gives ".", and "/b" gives "/".
std::string folder_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Puts the finished temporary in place; without overwrite an entry that appeared meanwhile is
// never replaced.
bool install(const std::string& temporary, const std::string& target, bool overwrite) {
    // rename replaces an existing target in a single step.
    if (overwrite) return ::rename(temporary.c_str(), target.c_str()) == 0;
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // Any other error, such as EEXIST when the target exists, is a real failure; only these three
    // mean the no-replace flag is unsupported.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    // File systems without the no-replace rename: a hard link fails on an existing name too.
    if (::link(temporary.c_str(), target.c_str()) != 0) return false;
    ::unlink(temporary.c_str());
    return true;
}

// The rename is only durable once the folder's entry is on disk. Some file systems cannot sync
// a folder (EINVAL); the file itself is already in place and synced there.
bool sync_folder(const std::string& path) {
    const int fd = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL;
    // errno is saved across close so the caller sees why fsync failed rather than close's result.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return ok;
}

constexpr char kTemplate[] = "XXXXXX";

// ".<name>." followed by six characters of mkostemp's alphabet.
bool is_temporary_of(const std::string& entry, const std::string& name) {
    // For the name "a.txt" an entry must be 5 + 2 + 6 = 13 characters long, such as
    // ".a.txt.Q3x9Zk".
    const size_t tail = sizeof(kTemplate) - 1;
    if (entry.size() != name.size() + 2 + tail) return false;
    if (entry[0] != '.' || entry.compare(1, name.size(), name) != 0 ||
        entry[name.size() + 1] != '.')
        return false;
    for (size_t i = entry.size() - tail; i < entry.size(); ++i) {
        const char c = entry[i];
        const bool alnum =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum) return false;
    }
    return true;
}

}  // namespace

AtomicFile::AtomicFile(std::string target) : target_(std::move(target)) {
    const size_t slash = target_.find_last_of('/');
    const std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    if (name.empty()) {
        // With no file name there is nothing to create: fd_ stays -1, so ok() is false and the
        // destructor unlinks nothing.
        errno = EISDIR;
        return;
    }
    const std::string prefix = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
    // The temporary sits in the target's folder so the later rename stays on one file system.
    // mkostemp overwrites the six X's in place through &temporary_[0].
    temporary_ = prefix + "." + name + "." + kTemplate;
    fd_ = ::mkostemp(&temporary_[0], O_CLOEXEC);
    created_ = fd_ >= 0;
}

AtomicFile::~AtomicFile() {
    const int saved = errno;
    if (fd_ >= 0) ::close(fd_);
    if (created_ && !committed_) ::unlink(temporary_.c_str());
    errno = saved;
}

bool AtomicFile::write(std::string_view bytes) {
    if (fd_ < 0) return false;
    const char* data = bytes.data();
    size_t size = bytes.size();
    // write may accept fewer bytes than asked; the loop resumes after the part already written and
    // retries on EINTR.
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool AtomicFile::commit(mode_t mode, bool overwrite) {
    if (fd_ < 0) return false;
    if (::fchmod(fd_, mode & 07777) != 0 || ::fsync(fd_) != 0) return false;
    const int fd = fd_;
    // fd_ is cleared before close so that neither the destructor nor a second commit touches the
    // descriptor again, even if close fails.
    fd_ = -1;
    if (::close(fd) != 0) return false;
    if (!install(temporary_, target_, overwrite)) return false;
    // committed_ is set only once the temporary has its final name, so a failed install leaves the
    // destructor to delete it. A false result from sync_folder still leaves the new file in place.
    committed_ = true;
    return sync_folder(target_);
}

bool write_file_atomically(const std::string& path, std::string_view bytes) {
    struct stat old;
    // Only the permission bits are kept. stat follows a symbolic link, so the mode comes from the
    // file it points to.
    const mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
    AtomicFile file(path);
    return file.ok() && file.write(bytes) && file.commit(mode);
}

int remove_stale_temporaries(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) return 0;
    const std::string folder = folder_of(path);
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return 0;
    int removed = 0;
    while (const struct dirent* entry = ::readdir(dir)) {
        if (!is_temporary_of(entry->d_name, name)) continue;
        const std::string full = folder + "/" + entry->d_name;
        struct stat st;
        // The lstat and S_ISREG checks keep links, folders and other non-regular entries with a
        // matching name from being removed.
        if (::lstat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(full.c_str()) == 0)
            ++removed;
    }
    ::closedir(dir);
    return removed;
}

}  // namespace ostra
