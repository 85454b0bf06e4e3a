#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace ostra {

// Replaces the file at `path` with `bytes` so that a crash or a full disk leaves either the old
// file or the new one, never a mixture: a temporary ".<name>.XXXXXX" in the same folder is
// written, synced and renamed over the target, then the folder is synced. The new file takes the
// mode of the file it replaces, 0644 when there is none. On failure the temporary is removed, the
// old file is untouched and errno says why.
bool write_file_atomically(const std::string& path, std::string_view bytes);

// Removes what writes to `path` killed before their rename left behind (regular files named like
// its temporaries). Call only while nothing writes to `path`. Returns how many were removed.
int remove_stale_temporaries(const std::string& path);

// The steps of write_file_atomically for writers that produce their bytes piecewise.
class AtomicFile {
public:
    // Creates the temporary beside `target`; check ok().
    explicit AtomicFile(std::string target);
    // Removes the temporary unless commit() succeeded; errno is preserved.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    bool write(std::string_view bytes);
    // Sets `mode`, syncs, closes and renames over the target (without `overwrite` an existing
    // target is never replaced), then syncs the folder.
    bool commit(mode_t mode, bool overwrite = true);

private:
    std::string target_;
    std::string temporary_;
    int fd_ = -1;
    bool created_ = false;
    bool committed_ = false;
};

}  // namespace ostra
