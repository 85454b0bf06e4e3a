/*
 * Signals configuration changes through a named POSIX message queue whose messages are empty
 * four-byte tokens. The constructors that take a size create the queue if it is missing. Send and
 * Receive each open the queue by name for one call and close it again, so the object holds no
 * descriptor between calls.
 */
#include "model/config/change_queue.h"

#include <fcntl.h>
#include <mqueue.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace VpCfg {
namespace {

constexpr long kTokenSize = 4;
constexpr unsigned kPriority = 1;

void print(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void create(const std::string& name, unsigned max_messages) {
    mq_attr attr{};
    attr.mq_maxmsg = static_cast<long>(max_messages);
    attr.mq_msgsize = kTokenSize;
    const mqd_t queue = ::mq_open(name.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644, &attr);
    // The queue is only created here, and a failed create is silent; later calls then fail to open
    // it.
    if (queue != static_cast<mqd_t>(-1)) ::mq_close(queue);
}

}  // namespace

CVpCfgChangeQueue::CVpCfgChangeQueue() = default;

CVpCfgChangeQueue::CVpCfgChangeQueue(unsigned max_messages) { create(m_name, max_messages); }

CVpCfgChangeQueue::CVpCfgChangeQueue(unsigned max_messages, const std::string& name)
    : m_name(name) {
    create(m_name, max_messages);
}

CVpCfgChangeQueue::~CVpCfgChangeQueue() = default;

int CVpCfgChangeQueue::Send() {
    // Non-blocking, so a full queue makes mq_send fail at once instead of waiting. That failure is
    // printed, but the result is mq_close's.
    const mqd_t queue = ::mq_open(m_name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (queue == static_cast<mqd_t>(-1)) return -1;
    const char token[kTokenSize] = {};
    if (::mq_send(queue, token, sizeof token, kPriority) != 0)
        print("errno = " + std::to_string(errno) + " Config Queue Not Open\n\r");
    return ::mq_close(queue);
}

int CVpCfgChangeQueue::Receive() {
    const mqd_t queue = ::mq_open(m_name.c_str(), O_RDONLY | O_CLOEXEC);
    // A queue that does not exist counts as no change.
    if (queue == static_cast<mqd_t>(-1)) return 0;
    // A queue made elsewhere may carry larger messages; a smaller buffer fails with EMSGSIZE.
    mq_attr attr{};
    std::vector<char> buffer(kTokenSize);
    if (::mq_getattr(queue, &attr) == 0 && attr.mq_msgsize > kTokenSize)
        buffer.resize(static_cast<std::size_t>(attr.mq_msgsize));
    // Blocks until a token arrives, since the queue is opened without O_NONBLOCK.
    const ssize_t received = ::mq_receive(queue, buffer.data(), buffer.size(), nullptr);
    if (received < 0) print("errno = " + std::to_string(errno) + "\n\r");
    ::mq_close(queue);
    // 1 means one token was taken, 0 that none was.
    return received < 0 ? 0 : 1;
}

}  // namespace VpCfg
