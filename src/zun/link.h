#pragma once

#include <io/transport.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <istream>
#include <list>
#include <memory>
#include <mutex>
#include <sstream>

namespace ostra {
class Uri;
}

namespace zun {

// Makes the link's transport; the default forwards to io::makeTransport. Tests put their own in.
class transport_factory {
public:
    virtual ~transport_factory() = default;
    virtual std::shared_ptr<io::ITransport> make_transport(
        const std::shared_ptr<const ostra::Uri>& uri,
        const std::shared_ptr<io::IReceiver>& receiver);
};

// The link between the client and the byte transport to the controller: opens the transport,
// cuts the received bytes into reply frames and queues the complete ones for the waiting request.
class zun_client : public io::IReceiver, public std::enable_shared_from_this<zun_client> {
public:
    // Lets the line settle after opening; whatever the controller says meanwhile is dropped.
    static constexpr std::chrono::milliseconds default_settle{3000};
    // Noise on the line must not grow memory without bound: a partial frame longer than this is
    // dropped, and the queue keeps only the newest frames.
    static constexpr std::size_t max_frame_size = 4096;
    static constexpr std::size_t max_queued_replies = 16;

    zun_client(std::shared_ptr<const ostra::Uri> uri, std::shared_ptr<transport_factory> factory,
               std::chrono::milliseconds settle = default_settle);
    ~zun_client() override;

    zun_client(const zun_client&) = delete;
    zun_client& operator=(const zun_client&) = delete;

    // Makes and opens the transport unless already open. Blocks for the settling delay on success.
    bool open();
    // Closes and releases the transport.
    void close();
    bool opened() const { return is_open; }
    std::shared_ptr<io::ITransport> get_transport() const { return transport; }

    void openStream(unsigned long stream) override;
    void closeStream(unsigned long stream) override;
    long recvStream(unsigned long stream, const io::Packet& packet) override;

    // Drops every queued frame (before a request goes out).
    void clear_replies();
    // Waits until a frame is queued or the time-out passes; takes every queued frame and returns
    // the newest, or an empty pointer.
    std::shared_ptr<std::istream> take_reply(std::chrono::milliseconds timeout);
    // Number of complete frames waiting.
    std::size_t queued();

private:
    void queue_frame();

    bool is_open = false;
    std::shared_ptr<io::ITransport> transport;
    std::shared_ptr<const ostra::Uri> uri;
    std::shared_ptr<transport_factory> factory;
    const std::chrono::milliseconds settle;

    // Touched only by the transport's receiving thread (and by the destructor after closing).
    std::shared_ptr<std::stringstream> partial;
    std::size_t partial_size = 0;

    // Lock order: the client's request mutex, then replies_mutex.
    std::list<std::shared_ptr<std::istream>> replies;
    std::mutex replies_mutex;
    std::condition_variable replies_cv;
};

}  // namespace zun
