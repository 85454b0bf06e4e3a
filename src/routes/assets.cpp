/*
 * Serves files from one web folder over the embedded CivetServer. The folder gets its trailing
 * slash at construction, so each request only appends a name. RootRoute takes the last segment of
 * the request path. It serves that segment only when is_asset_name accepts it and
 * read_regular_file can read it, and sends CSS or JavaScript as an attachment. LicensingRoute
 * always sends one fixed HTML file. A file that cannot be found or read is logged and answered 404
 * through not_found.
 */
#include <absl/strings/ascii.h>
#include <core/names.h>
#include <fcntl.h>
#include <ostra/log.h>
#include <ostra/text.h>
#include <routes/assets.h>
#include <routes/http.h>
#include <routes/page.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

std::string with_slash(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

// Only plain names of the folder's own files: no separators, no control bytes, nothing hidden.
bool is_asset_name(const std::string& name) {
    // "app.min.js" passes, while "", ".env", "a/b" and ".." fail, so the name cannot leave the
    // folder.
    if (name.empty() || name.front() == '.') return false;
    for (const char c : name)
        if (!absl::ascii_isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_')
            return false;
    return true;
}

// The whole of a regular file; false for anything else or when it cannot be read.
bool read_regular_file(const std::string& path, std::string* content) {
    // Non-blocking, so that a FIFO in the folder cannot hold the request thread in open().
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat info {};
    // Checking the open descriptor rather than the path ties the type check to the file that is
    // then read. Directories, devices and FIFOs are refused.
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (ok) {
        content->clear();
        // st_size only sets a capacity; reading goes on to end of file whatever the size turns out
        // to be.
        content->reserve(static_cast<std::size_t>(info.st_size));
        char buffer[16384];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                content->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0) {
                break;
            } else if (errno != EINTR) {
                ok = false;
                break;
            }
        }
    }
    ::close(fd);
    return ok;
}

bool not_found(mg_connection* conn, const std::string& path) {
    ostra::Log(ostra::TraceLevel::Error) << "file not found: " << ostra::escape_control(path);
    write_response(conn, 404);
    // Returning true marks the request as handled, with the 404 already sent.
    return true;
}

}  // namespace

RootRoute::RootRoute(std::string web_folder)
    : IRoute("GET"), _folder(with_slash(std::move(web_folder))) {}

bool RootRoute::handleGet(CivetServer*, mg_connection* conn) {
    const mg_request_info* info = mg_get_request_info(conn);
    const std::string path = info && info->local_uri ? info->local_uri : "";
    // rfind's npos plus one is 0, so a path without '/' is used whole. "/" yields an empty name,
    // which is refused.
    const std::string name = path.substr(path.rfind('/') + 1);
    const std::string file = _folder + name;
    std::string content;
    if (!is_asset_name(name) || !read_regular_file(file, &content)) return not_found(conn, file);
    const std::string ending = extension(name);
    const char* type = ending == "css"  ? "text/css"
                       : ending == "js" ? "application/javascript"
                                        : nullptr;
    // Any other extension answers 500, after the file has already been read.
    if (!type) {
        write_response(conn, 500);
        return true;
    }
    write_reply(
        conn, 200,
        {{"Content-Type", type}, {"Content-Disposition", "attachment; filename=\"" + name + "\""}},
        content);
    return true;
}

LicensingRoute::LicensingRoute(std::string web_folder)
    : IRoute("GET"), _folder(with_slash(std::move(web_folder))) {}

bool LicensingRoute::handleGet(CivetServer*, mg_connection* conn) {
    const std::string file = _folder + "licensing.html";
    std::string content;
    if (!read_regular_file(file, &content)) return not_found(conn, file);
    write_reply(conn, 200, {{"Content-Type", "text/html"}}, content);
    return true;
}

std::shared_ptr<IRoute> buildRootRoute(const std::string& web_folder) {
    return std::make_shared<RootRoute>(web_folder);
}

std::shared_ptr<IRoute> buildLicensingRoute(const std::string& web_folder) {
    return std::make_shared<LicensingRoute>(web_folder);
}
