#pragma once
// What the user reads when an HTTP exchange got no answer: the HTTP clients' own failure texts are
// English and name internals (ports, milliseconds, library wording).
#include <string>

#include "util/http.hpp"

namespace vexlo {

// A Chinese text for a failure; one the client could not name says its number.
std::string network_failure_text(const HttpFailure& failure);

}  // namespace vexlo
