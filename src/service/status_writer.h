#pragma once
// Stamps the service's product family into a status document.
#include <memory>

namespace VpSts {
class CStatus;
}

class status_writer {
public:
    virtual void write_product_family() = 0;

protected:
    ~status_writer() = default;
};

std::shared_ptr<status_writer> build_status_writer(const std::shared_ptr<VpSts::CStatus>& status);
