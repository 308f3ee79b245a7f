/*
 * Compares paths by a key and copies folder trees depth first, one entry at a time. A modification
 * time that cannot be carried over is the one failure the copy ignores.
 */
#include "util/file_tree.hpp"

#include "util/path_case.hpp"
#include "util/path_text.hpp"

namespace vexlo {
namespace fs = std::filesystem;

std::string path_key(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  // The canonical form resolves links and dot segments, so two spellings of one existing file give
  // the same key.
  return path_case_key(path_to_utf8(ec ? path : canonical));
}

bool same_path(const fs::path& a, const fs::path& b) { return path_key(a) == path_key(b); }

bool copy_dir_recursive(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return false;
  fs::directory_iterator it(source, ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // A listing that breaks off would make a partial copy look complete.
    if (ec) return false;
    const fs::path& from = it->path();
    fs::path to = target / from.filename();
    std::error_code status_ec;
    // Links to folders are not descended into, so a loop of links cannot recurse endlessly.
    if (it->is_directory(status_ec) && !it->is_symlink(status_ec)) {
      if (!copy_dir_recursive(from, to)) return false;
      continue;
    }
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return false;
    std::error_code time_ec;
    auto modified = fs::last_write_time(from, time_ec);
    if (!time_ec) fs::last_write_time(to, modified, time_ec);
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops and the error
  // shows only here.
  return !ec;
}

}  // namespace vexlo
