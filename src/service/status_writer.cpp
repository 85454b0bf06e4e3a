/*
 * Wraps a shared status document in a status_writer whose single operation stamps a fixed product
 * family into it; the writer's shared pointer keeps the document alive.
 */
#include "service/status_writer.h"

#include <model/status/status.h>

namespace {

class status_writer_impl : public status_writer {
public:
    explicit status_writer_impl(std::shared_ptr<VpSts::CStatus> status)
        : _status(std::move(status)) {}
    void write_product_family() override { _status->ProductFamily = 7; }

private:
    std::shared_ptr<VpSts::CStatus> _status;
};

}  // namespace

std::shared_ptr<status_writer> build_status_writer(const std::shared_ptr<VpSts::CStatus>& status) {
    return std::make_shared<status_writer_impl>(status);
}
