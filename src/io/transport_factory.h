#pragma once

#include <io/transport.h>

#include <memory>

namespace io {

// Picks the transport by the URI's scheme and host; it is not opened. Empty when none fits,
// and for "udp" or a "tcp" server on 0.0.0.0 while the layer is stopped.
std::shared_ptr<ITransport> makeTransport(const std::shared_ptr<const ostra::Uri>& uri,
                                          const std::shared_ptr<IReceiver>& receiver);

// Counted start and stop of the layer: the first startup creates the socket server, the
// balancing shutdown stops it. startup always answers true.
bool startup();
void shutdown();

}  // namespace io
