#pragma once
// Path comparison and folder copying for data folders that move between places.
#include <filesystem>
#include <string>

namespace vexlo {

// Comparison text of a path: canonical when it exists, else unchanged; letters upper-cased as the
// file system compares them (path_case_key).
std::string path_key(const std::filesystem::path& path);
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Copies a folder tree; links are copied as the files they point to. False at the first failure (what
// was copied so far stays).
bool copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace vexlo
