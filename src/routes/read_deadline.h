#pragma once
// A bound on the whole time a request thread spends reading one request body. civetweb's own
// time-out applies to each read, so a client sending a byte now and then would hold the thread
// for as long as it keeps that up. When the deadline passes, the receiving side of the request's
// connection is shut down: the read under way ends at once, and the reply can still be sent.
#include <civetweb.h>

#include <chrono>
#include <cstdint>

class read_deadline {
public:
    // Armed for the connection of `info` until destruction; an empty info arms nothing.
    read_deadline(const mg_request_info* info, std::chrono::milliseconds limit);
    ~read_deadline();
    read_deadline(const read_deadline&) = delete;
    read_deadline& operator=(const read_deadline&) = delete;

    // Whether the deadline has passed and the connection's receiving side was shut down.
    bool expired() const;

private:
    std::uint64_t _id = 0;
};
