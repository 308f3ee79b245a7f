#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace vexlo {

struct ActiveNotesFlush {
  std::uint64_t request_id = 0;
  std::set<std::string> pending_labels;
  bool failed = false;
};

// The one notes-flush request of the process (ids only grow).
struct NotesFlushState {
  std::uint64_t last_request_id = 0;
  std::optional<ActiveNotesFlush> active_request;
};

}  // namespace vexlo
