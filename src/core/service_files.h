#pragma once

#include <string>

// Where the service keeps its files. The defaults are the device's paths; tests point every
// member into a temporary directory.
struct service_files {
    std::string settings = "/etc/qx4100.conf";
    std::string config = "/etc/qx4100.d/config.xml";
    std::string service_definition = "/srv/ykr/us/qx4100/service_definition.pb.bin";
    std::string serial_number = "/home/Qor/.settings/serial#";
};
