#pragma once

#include <string>

namespace VpCfg {

// Tells another process that the configuration changed: empty 4-byte tokens on a POSIX message
// queue. Every Send and Receive opens and closes the queue; nothing here removes it.
class CVpCfgChangeQueue {
public:
    CVpCfgChangeQueue();
    // Creates the queue (at most `max_messages` tokens) if it does not exist; failures ignored.
    explicit CVpCfgChangeQueue(unsigned max_messages);
    CVpCfgChangeQueue(unsigned max_messages, const std::string& name);
    virtual ~CVpCfgChangeQueue();

    // -1 when the queue cannot be opened, else the result of closing it (0).
    int Send();
    // Waits for one token: 1 when one was received, 0 when the queue cannot be opened or the
    // receive failed.
    int Receive();
    void Flush() {}

    const std::string& name() const { return m_name; }

private:
    std::string m_name = "/VpCfg";
};

}  // namespace VpCfg
