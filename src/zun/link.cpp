/*
 * Connects the controller link to its byte transport and turns the received bytes into reply
 * frames. open makes the transport through the factory with this object as the receiver, so the
 * object must be owned by a shared_ptr. It then waits out the settling delay and drops whatever
 * arrived. recvStream collects bytes from '[' to ']' across packets and queues each finished
 * frame; a requester clears the queue before sending and then waits in take_reply. close releases
 * the transport, and a later open makes a new one.
 */
#include <io/transport_factory.h>
#include <ostra/log.h>
#include <ostra/text.h>
#include <zun/link.h>

#include <exception>
#include <thread>

namespace zun {

std::shared_ptr<io::ITransport> transport_factory::make_transport(
    const std::shared_ptr<const ostra::Uri>& uri, const std::shared_ptr<io::IReceiver>& receiver) {
    return io::makeTransport(uri, receiver);
}

zun_client::zun_client(std::shared_ptr<const ostra::Uri> uri_,
                       std::shared_ptr<transport_factory> factory_,
                       std::chrono::milliseconds settle_)
    : uri(std::move(uri_)), factory(std::move(factory_)), settle(settle_) {}

zun_client::~zun_client() { close(); }

bool zun_client::open() {
    // An open link is kept as it is. A closed one needs a factory that can make a transport, or
    // open fails.
    if (is_open) return true;
    transport = factory ? factory->make_transport(uri, shared_from_this()) : nullptr;
    if (!transport) return false;
    // A transport may throw for a URI it cannot use (a serial URI without a device); callers
    // expect a result, and the next exchange tries again.
    try {
        if (!transport->open()) return false;
    } catch (const std::exception& e) {
        ostra::Log(ostra::TraceLevel::Error)
            << "client open failed: " << ostra::escape_control(e.what());
        return false;
    }
    ostra::Log(ostra::TraceLevel::Debug) << "client open";
    is_open = true;
    // sleep_for resumes after a signal for the time that remains.
    std::this_thread::sleep_for(settle);
    // Frames that came in during the settling delay are discarded, so the first request does not
    // take them as its answer.
    clear_replies();
    return true;
}

void zun_client::close() {
    // Closing joins the transport's reader, so no recvStream runs past this point.
    if (auto t = std::move(transport)) t->close();
    is_open = false;
}

void zun_client::openStream(unsigned long) {}

void zun_client::closeStream(unsigned long) {}

long zun_client::recvStream(unsigned long, const io::Packet& packet) {
    if (packet.size() == 0 || !packet.data()) return 0;
    const auto* bytes = packet.data();
    for (unsigned long i = 0; i < packet.size(); ++i) {
        const char c = static_cast<char>(bytes[i]);
        // A '[' always starts a new frame and throws away any unfinished one, and bytes before the
        // first '[' are skipped. The partial frame survives between calls, so a reply split over
        // two packets is joined.
        if (c == '[') {
            partial = std::make_shared<std::stringstream>();
            partial_size = 0;
        } else if (!partial) {
            continue;
        }
        // Checked before the byte is stored, so a frame may hold max_frame_size bytes and the next
        // byte drops it, even a ']'.
        if (partial_size >= max_frame_size) {
            // No reply is this long: noise. Resynchronise on the next '['.
            ostra::Log(ostra::TraceLevel::Debug) << "RX: dropped over-long frame";
            partial.reset();
            continue;
        }
        partial->put(c);
        ++partial_size;
        if (c == ']') queue_frame();
    }
    return 0;
}

void zun_client::queue_frame() {
    if (ostra::is_logging_allowed(ostra::TraceLevel::Debug))
        ostra::Log(ostra::TraceLevel::Debug) << "RX: " << partial->str();
    {
        std::lock_guard<std::mutex> lock(replies_mutex);
        // Past max_queued_replies the oldest frames are dropped. The waiter is woken while the
        // lock is still held.
        replies.push_back(std::move(partial));
        while (replies.size() > max_queued_replies) replies.pop_front();
        replies_cv.notify_all();
    }
    partial.reset();
    partial_size = 0;
}

void zun_client::clear_replies() {
    std::lock_guard<std::mutex> lock(replies_mutex);
    replies.clear();
}

std::size_t zun_client::queued() {
    std::lock_guard<std::mutex> lock(replies_mutex);
    return replies.size();
}

std::shared_ptr<std::istream> zun_client::take_reply(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock<std::mutex> lock(replies_mutex);
    // The predicate guards against spurious wake-ups and returns at once when a frame is already
    // queued, as happens with a transport that answers during send.
    replies_cv.wait_until(lock, deadline, [this] { return !replies.empty(); });
    if (replies.empty()) return nullptr;
    // Only the newest frame is returned and the older ones are discarded: with frames A then B
    // queued, the caller gets B.
    auto newest = std::move(replies.back());
    replies.clear();
    return newest;
}

}  // namespace zun
