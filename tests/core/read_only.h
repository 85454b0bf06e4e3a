#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <catch.hpp>
#include <cstdlib>
#include <string>

namespace fixtures {

// Makes a directory unwritable for the scope. Root ignores permission bits, so a root test
// process also runs as "nobody" meanwhile (all threads; the saved uid lets it return).
struct ReadOnlyDir {
    explicit ReadOnlyDir(std::string dir) : dir_(std::move(dir)) {
        struct stat st;
        REQUIRE(::stat(dir_.c_str(), &st) == 0);
        mode_ = st.st_mode & 07777;
        REQUIRE(::chmod(dir_.c_str(), 0555) == 0);
        if (::geteuid() == 0) {
            // "nobody" (still in group root) must reach the directory through its parent.
            parent_ = dir_.substr(0, dir_.find_last_of('/'));
            REQUIRE(::stat(parent_.c_str(), &st) == 0);
            parent_mode_ = st.st_mode & 07777;
            REQUIRE(::chmod(parent_.c_str(), parent_mode_ | 0055) == 0);
            REQUIRE(::seteuid(65534) == 0);
            dropped_ = true;
        }
    }
    ~ReadOnlyDir() {
        if (dropped_ && ::seteuid(0) != 0) std::abort();
        ::chmod(dir_.c_str(), mode_);
        if (dropped_) ::chmod(parent_.c_str(), parent_mode_);
    }
    ReadOnlyDir(const ReadOnlyDir&) = delete;
    ReadOnlyDir& operator=(const ReadOnlyDir&) = delete;

private:
    std::string dir_;
    mode_t mode_ = 0700;
    std::string parent_;
    mode_t parent_mode_ = 0700;
    bool dropped_ = false;
};

}  // namespace fixtures
