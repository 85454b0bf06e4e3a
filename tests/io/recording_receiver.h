#pragma once

#include <io/packet.h>
#include <io/transport.h>
#include <ostra/uri.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "fixtures/net.h"

namespace nettest {

// Records every callback; tests wait on it instead of sleeping.
class RecordingReceiver : public io::IReceiver {
public:
    struct Event {
        char kind;  // 'o' open, 'c' close, 'r' bytes, 'i' idle tick
        unsigned long id;
        std::string bytes;
        std::string source;
        long when;
    };

    void openStream(unsigned long id) override { push({'o', id, "", "", io::Packet::now()}); }
    void closeStream(unsigned long id) override { push({'c', id, "", "", io::Packet::now()}); }
    long recvStream(unsigned long id, const io::Packet& packet) override {
        std::string bytes =
            packet.data() ? std::string(reinterpret_cast<const char*>(packet.data()), packet.size())
                          : std::string();
        const char kind = packet.is_idle_tick() ? 'i' : 'r';
        // Read before the event is seen, so a test that waits for it and then changes the
        // answer changes the next one only.
        const long answer = kind == 'r' ? idle_after.load() : 0;
        push({kind, id, bytes, packet.source() ? packet.source()->text() : "", io::Packet::now()});
        return answer;
    }

    // Waits until `count` events of `kind` arrived; false on time-out.
    bool wait_for(char kind, size_t count = 1,
                  std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return count_locked(kind) >= count; });
    }

    std::vector<Event> events(char kind) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Event> result;
        for (const auto& event : events_)
            if (event.kind == kind) result.push_back(event);
        return result;
    }

    // What recvStream answers for bytes; the test may change it while the server thread runs.
    std::atomic<long> idle_after{0};

private:
    size_t count_locked(char kind) const {
        size_t n = 0;
        for (const auto& event : events_) n += event.kind == kind;
        return n;
    }
    void push(Event event) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            events_.push_back(std::move(event));
        }
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

}  // namespace nettest
