#pragma once
// Whether a folder is an earlier edition's data folder, told only by what that edition wrote there
// itself: its JSON store in the store's shape, or its database. A folder merely named like one (a
// user's own "data" folder beside the program, say) is not.
#include <filesystem>

namespace vexlo {

bool holds_legacy_store(const std::filesystem::path& folder);
// "clipboard.db" that is an SQLite file with the history table.
bool holds_legacy_database(const std::filesystem::path& folder);
bool holds_legacy_data(const std::filesystem::path& folder);

}  // namespace vexlo
