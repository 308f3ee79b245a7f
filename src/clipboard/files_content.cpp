/*
 * Turns a list of file paths and a cut flag into the JSON text stored for a files entry, and back.
 * Reading for use is strict: one bad path or a repeated key refuses the whole content. The preview
 * is lenient and needs only a readable list of strings. Both readers share the same extraction of
 * the path list.
 */
#include "clipboard/files_content.hpp"

#include <nlohmann/json.hpp>

#include <set>

#include "core/ui_records.hpp"
#include "util/text.hpp"
#include "util/utf16.hpp"
#include "util/json_parse.hpp"

namespace vexlo {

namespace {

// Parses an object and refuses a key that appears twice at its top level.
std::optional<nlohmann::json> parse_object_without_repeats(std::string_view text) {
  // Repeats are noticed while parsing, because the finished object holds each key once:
  // {"cut":true,"cut":false} would otherwise pass with one of the two values.
  bool repeated = false;
  std::set<std::string> keys;
  auto watch = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    if (event == nlohmann::json::parse_event_t::key && depth == 1 && !keys.insert(parsed.get<std::string>()).second)
      repeated = true;
    return true;
  };
  auto json = parse_json(text, watch);
  if (repeated || json.is_discarded() || !json.is_object()) return std::nullopt;
  return json;
}

// One element that is not a string refuses the list; an empty array is passed on as an empty list,
// which the callers treat on their own.
std::optional<std::vector<std::string>> path_list(const nlohmann::json& object) {
  auto it = object.find("paths");
  if (it == object.end() || !it->is_array()) return std::nullopt;
  std::vector<std::string> paths;
  for (auto& p : *it) {
    if (!p.is_string()) return std::nullopt;
    paths.push_back(p.get<std::string>());
  }
  return paths;
}

}  // namespace

bool is_valid_entry_path(std::string_view path) {
  return !path.empty() && path.find('\0') == std::string_view::npos && utf16_length(path) <= kMaxPathUnits;
}

std::string format_files_content(const std::vector<std::string>& paths, bool cut) {
  // The ordered type keeps insertion order, so these two assignments fix the order of the keys in
  // the text.
  nlohmann::ordered_json object;
  object["paths"] = paths;
  object["cut"] = cut;
  return to_compact_json(object);
}

std::optional<FilesContent> parse_files_content(std::string_view content) {
  auto json = parse_object_without_repeats(content);
  if (!json) return std::nullopt;
  auto paths = path_list(*json);
  if (!paths) return std::nullopt;
  FilesContent files{std::move(*paths), false};
  // A missing "cut" means copy, but one of another type refuses the content.
  if (auto cut = json->find("cut"); cut != json->end()) {
    if (!cut->is_boolean()) return std::nullopt;
    files.cut = cut->get<bool>();
  }
  if (files.paths.empty() || files.paths.size() > kMaxFilesPaths) return std::nullopt;
  for (auto& p : files.paths)
    if (!is_valid_entry_path(p)) return std::nullopt;
  return files;
}

std::string files_preview_text(std::string_view content) {
  auto json = parse_json(content);
  if (json.is_discarded() || !json.is_object()) return {};
  auto paths = path_list(json);
  if (!paths) return {};
  std::string joined;
  for (std::size_t i = 0; i < paths->size(); ++i) {
    const std::string& p = (*paths)[i];
    // Either separator ends the folder part, so "C:\a\b.txt" and "/x/c" give "b.txt、c"; a path
    // without one is taken whole.
    auto sep = p.find_last_of("\\/");
    if (i) joined += "、";
    joined += sep == std::string::npos ? p : p.substr(sep + 1);
  }
  return first_code_points(joined, 200);
}

}  // namespace vexlo
