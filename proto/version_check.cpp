#include <google/protobuf/stubs/common.h>

// The generated code is checked against the protobuf headers when it is
// compiled; this checks it against the shared library the program actually
// loads, at start-up, so a mismatch stops the program with the library's own
// message instead of corrupting records later.
namespace {

bool verify_protobuf_version() {
    GOOGLE_PROTOBUF_VERIFY_VERSION;
    return true;
}

}  // namespace

extern const bool qx_proto_version_verified;
const bool qx_proto_version_verified = verify_protobuf_version();
