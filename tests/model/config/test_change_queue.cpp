/*
 * Drives the change queue against real POSIX message queues. Each test makes a queue under its own
 * name and first checks that the platform allows queues at all. It then calls Send and Receive,
 * counting the waiting messages through a separate descriptor. Standard output is captured, so the
 * tests can check what the queue prints when a send or receive fails.
 */
#include <fcntl.h>
#include <mqueue.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <catch.hpp>
#include <cerrno>
#include <string>

#include "model/config/change_queue.h"
#include "model/helpers.h"

using model_test::CaptureFd;
using VpCfg::CVpCfgChangeQueue;

namespace {

// A queue name of the test's own, removed afterwards; never "/VpCfg".
struct QueueName {
    std::string name = "/VpCfg-test-" + std::to_string(::getpid());
    // The process id keeps names of concurrent runs apart. Unlinking on construction also clears a
    // queue left behind by an earlier run that died.
    QueueName() { ::mq_unlink(name.c_str()); }
    ~QueueName() { ::mq_unlink(name.c_str()); }
};

// Whether this machine lets us make queues at all.
bool queues_work(const std::string& name) {
    mq_attr attr{};
    attr.mq_maxmsg = 1;
    attr.mq_msgsize = 4;
    const mqd_t q = ::mq_open(name.c_str(), O_CREAT | O_RDWR, 0644, &attr);
    if (q == static_cast<mqd_t>(-1)) {
        // Only these two errors make the test return early as skipped; any other mq_open failure
        // fails it.
        if (errno == ENOSYS || errno == EACCES) {
            WARN("POSIX message queues unavailable here (errno " << errno << "); skipped");
            return false;
        }
        FAIL("mq_open failed with errno " << errno);
    }
    ::mq_close(q);
    ::mq_unlink(name.c_str());
    return true;
}

// Opens a read-only descriptor of its own, so the count comes from mq_curmsgs without taking any
// message off the queue.
long messages(const std::string& name) {
    const mqd_t q = ::mq_open(name.c_str(), O_RDONLY);
    mq_attr attr{};
    ::mq_getattr(q, &attr);
    ::mq_close(q);
    return attr.mq_curmsgs;
}

// An empty handler, so SIGALRM interrupts a blocked receive instead of ending the process by the
// default action.
void on_alarm(int) {}

}  // namespace

TEST_CASE("tokens go through the queue", "[change_queue]") {
    QueueName q;
    if (!queues_work(q.name)) return;
    CaptureFd out(1);
    CVpCfgChangeQueue missing(0u, q.name);  // a count of 0 is refused: nothing is made
    CHECK(missing.Send() == -1);
    CHECK(missing.Receive() == 0);  // without blocking

    CVpCfgChangeQueue queue(10, q.name);
    CHECK(queue.Send() == 0);
    CHECK(queue.Send() == 0);
    CHECK(messages(q.name) == 2);
    CHECK(queue.Receive() == 1);
    CHECK(queue.Receive() == 1);
    CHECK(messages(q.name) == 0);
    CHECK(out.text().empty());
    CVpCfgChangeQueue untouched;
    CHECK(untouched.name() == "/VpCfg");
}

TEST_CASE("a full queue reports EAGAIN on standard output", "[change_queue]") {
    QueueName q;
    if (!queues_work(q.name)) return;
    CVpCfgChangeQueue queue(1, q.name);
    CaptureFd out(1);
    CHECK(queue.Send() == 0);
    // With room for one message, the second send finds the queue full. It still returns 0 and
    // prints the errno, and the count stays at 1.
    CHECK(queue.Send() == 0);
    CHECK(out.text() == "errno = 11 Config Queue Not Open\n\r");
    CHECK(messages(q.name) == 1);
}

TEST_CASE("receiving from a queue with larger messages, and a failed receive", "[change_queue]") {
    QueueName q;
    if (!queues_work(q.name)) return;
    mq_attr attr{};
    attr.mq_maxmsg = 2;
    attr.mq_msgsize = 8;
    const mqd_t raw = ::mq_open(q.name.c_str(), O_CREAT | O_RDWR, 0644, &attr);
    REQUIRE(raw != static_cast<mqd_t>(-1));
    REQUIRE(::mq_send(raw, "12345678", 8, 1) == 0);
    ::mq_close(raw);

    CVpCfgChangeQueue queue(2, q.name);  // exists already: kept as it is
    CaptureFd out(1);
    CHECK(queue.Receive() == 1);
    CHECK(messages(q.name) == 0);

    // An interrupted wait is a failed receive.
    struct sigaction action {};
    action.sa_handler = on_alarm;
    struct sigaction old;
    REQUIRE(::sigaction(SIGALRM, &action, &old) == 0);
    itimerval timer{};
    // A one-shot timer of 50 ms, since it_interval stays zero. It fires while the second receive
    // waits on the now empty queue.
    timer.it_value.tv_usec = 50000;
    ::setitimer(ITIMER_REAL, &timer, nullptr);
    CHECK(queue.Receive() == 0);
    ::sigaction(SIGALRM, &old, nullptr);
    CHECK(out.text() == "errno = 4\n\r");
}
