#pragma once

#include <absl/strings/string_view.h>
#include <ostra/log.h>

namespace ostra {

// Appends text and a line feed to the file when the level passes the logger's threshold.
// A relative path lands under the temporary directory. Failures are silent.
void log_file(TraceLevel level, absl::string_view path, absl::string_view text);

}  // namespace ostra
