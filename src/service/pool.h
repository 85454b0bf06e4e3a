#pragma once
// Rolling integer average whose first value counts as if seen many times, so the average starts
// at that value instead of climbing up from nothing.
#include <memory>

class pool {
public:
    virtual ~pool() = default;
    virtual void add(int value) = 0;
    virtual int average() const = 0;
};

// Throws std::length_error("circular_buffer") for a capacity the buffer cannot address.
std::shared_ptr<pool> build_pool(unsigned long capacity);
