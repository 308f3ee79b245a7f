#pragma once
#include <string>

#include "core/ui_records.hpp"

namespace vexlo {

// to_compact_json (core/ui_records.hpp) written into one buffer sized for it up front: no grown and
// given-back buffer keeps a copy of what the value holds (answers that carry secrets).
std::string to_compact_json_in_place(const OrderedJson& value);

}  // namespace vexlo
