#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <ostra/log.h>
#include <routes/read_deadline.h>
#include <sys/socket.h>

#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace {

using clock_type = std::chrono::steady_clock;

// The two ends of a request's connection as civetweb reports them.
struct ends {
    std::string remote_address;
    int remote_port = 0;
    int server_port = 0;
};

bool address_port(const sockaddr_storage& address, std::string& text, int& port) {
    char buffer[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(address);
        if (!inet_ntop(AF_INET, &in.sin_addr, buffer, sizeof buffer)) return false;
        port = ntohs(in.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
        if (!inet_ntop(AF_INET6, &in6.sin6_addr, buffer, sizeof buffer)) return false;
        port = ntohs(in6.sin6_port);
    } else {
        return false;
    }
    text = buffer;
    return true;
}

// civetweb does not hand out a connection's socket; it is the one descriptor of this process
// whose far end is the client's address and port and whose near end is the server's port.
int find_socket(const ends& wanted) {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return -1;
    int found = -1;
    while (const dirent* entry = readdir(dir)) {
        int fd = -1;
        const char* name = entry->d_name;
        const auto parsed = std::from_chars(name, name + std::strlen(name), fd);
        if (parsed.ec != std::errc() || fd == dirfd(dir)) continue;
        sockaddr_storage peer{}, local{};
        socklen_t peer_size = sizeof peer, local_size = sizeof local;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0)
            continue;
        std::string peer_address, local_address;
        int peer_port = 0, local_port = 0;
        if (address_port(peer, peer_address, peer_port) &&
            address_port(local, local_address, local_port) && peer_port == wanted.remote_port &&
            local_port == wanted.server_port && peer_address == wanted.remote_address) {
            found = fd;
            break;
        }
    }
    closedir(dir);
    return found;
}

// One thread for every armed deadline of the process; it runs only while one is armed and due.
class deadline_watch {
public:
    static deadline_watch& instance() {
        static deadline_watch watch;
        return watch;
    }

    std::uint64_t arm(ends connection, clock_type::time_point when) {
        std::lock_guard<std::mutex> lock(_mutex);
        const std::uint64_t id = ++_last_id;
        _armed.emplace(id, entry{std::move(connection), when, false});
        _wake.notify_all();
        return id;
    }

    void disarm(std::uint64_t id) {
        std::lock_guard<std::mutex> lock(_mutex);
        _armed.erase(id);
    }

    bool expired(std::uint64_t id) const {
        std::lock_guard<std::mutex> lock(_mutex);
        const auto it = _armed.find(id);
        return it != _armed.end() && it->second.expired;
    }

    ~deadline_watch() {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _stop = true;
            _wake.notify_all();
        }
        _thread.join();
    }

private:
    struct entry {
        ends connection;
        clock_type::time_point when;
        bool expired;
    };

    deadline_watch() : _thread([this] { run(); }) {}

    void run() {
        std::unique_lock<std::mutex> lock(_mutex);
        while (!_stop) {
            auto due = _armed.end();
            for (auto it = _armed.begin(); it != _armed.end(); ++it)
                if (!it->second.expired &&
                    (due == _armed.end() || it->second.when < due->second.when))
                    due = it;
            if (due == _armed.end()) {
                _wake.wait(lock);
            } else if (clock_type::now() < due->second.when) {
                // A copy: the entry may be erased while this waits.
                const clock_type::time_point when = due->second.when;
                _wake.wait_until(lock, when);
            } else {
                // Under the lock: the request cannot disarm, return and let civetweb close the
                // socket (and its number be reused) before the shutdown.
                due->second.expired = true;
                const int fd = find_socket(due->second.connection);
                if (fd < 0 || shutdown(fd, SHUT_RD) != 0)
                    ostra::Log(ostra::TraceLevel::Error) << "request socket not found";
            }
        }
    }

    // Lock order: _mutex alone.
    mutable std::mutex _mutex;
    std::condition_variable _wake;
    std::map<std::uint64_t, entry> _armed;
    std::uint64_t _last_id = 0;
    bool _stop = false;
    std::thread _thread;
};

}  // namespace

read_deadline::read_deadline(const mg_request_info* info, std::chrono::milliseconds limit) {
    if (!info) return;
    ends connection{info->remote_addr, info->remote_port, info->server_port};
    _id = deadline_watch::instance().arm(std::move(connection), clock_type::now() + limit);
}

read_deadline::~read_deadline() {
    if (_id) deadline_watch::instance().disarm(_id);
}

bool read_deadline::expired() const { return _id && deadline_watch::instance().expired(_id); }
