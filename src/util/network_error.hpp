#pragma once
// What the user reads when an HTTP exchange got no answer: the HTTP client's own failure texts are
// English and name internals (ports, milliseconds, library wording).
#include <string>

namespace vexlo {

// A Chinese text for a libcurl result code other than success; unknown codes name their number.
std::string network_failure_text(int curl_code);

}  // namespace vexlo
