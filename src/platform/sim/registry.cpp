// The simulated registry: keys and typed values kept in memory and persisted as "registry.json" under
// the machine root, so that what the program wrote survives a restart. HKLM changes need an elevated
// token, as for a standard Windows installation.
#include "platform/registry.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "platform/env.hpp"
#include "platform/process.hpp"
#include "platform/sim/machine.hpp"
#include "platform/sim/token_sim.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"
#include "util/utf16.hpp"
#include "util/json_parse.hpp"

namespace vexlo::platform {
namespace {

namespace fs = std::filesystem;
using sim::Json;

struct Value {
  std::string name;
  RegType type = RegType::Sz;
  std::vector<std::uint8_t> data;
};
struct Key {
  std::string path;  // as first created, hive prefix included ("HKCU\Software\…")
  std::vector<Value> values;
};

// Callers hold the mutex for as long as they use a Key or Value pointer. Keys live in map nodes
// and stay put when others are added, but values sit in a vector and can move when one is appended
// or erased.
struct Store {
  std::mutex mutex;
  fs::path loaded_root;
  bool loaded = false;
  std::map<std::string, Key> keys;  // by lower-cased path
};
Store& store() {
  // Built on first use, so it is ready even for a call made while other statics are still being
  // initialised.
  static Store s;
  return s;
}

const char* hive_name(Hive hive) { return hive == Hive::CurrentUser ? "HKCU" : "HKLM"; }

// "HKCU\a\b" from a hive and a key path; empty pieces dropped.
std::string full_path(Hive hive, const std::string& key) {
  std::string out = hive_name(hive);
  std::size_t start = 0;
  while (start <= key.size()) {
    std::size_t end = key.find('\\', start);
    if (end == std::string::npos) end = key.size();
    if (end > start) out += "\\" + key.substr(start, end - start);
    start = end + 1;
  }
  return out;
}

fs::path registry_file(const fs::path& root) { return root / "registry.json"; }

void load_locked(Store& s) {
  fs::path root = machine_root();
  // While the root stays the same, the copy in memory counts and the file is not read again; a
  // changed machine_root() drops the old keys and reads the new root's file.
  if (s.loaded && s.loaded_root == root) return;
  s.keys.clear();
  // Set before reading, so a missing or unusable file counts as an empty registry and is not tried
  // again on the next call.
  s.loaded = true;
  s.loaded_root = root;
  std::ifstream in(registry_file(root), std::ios::binary);
  if (!in) return;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Json doc = parse_json(text);
  if (!doc.is_object() || !doc.contains("keys") || !doc["keys"].is_array()) return;
  for (const auto& k : doc["keys"]) {
    if (!k.is_object() || !k.contains("path") || !k["path"].is_string()) continue;
    Key key{k["path"].get<std::string>(), {}};
    if (k.contains("values") && k["values"].is_array()) {
      for (const auto& v : k["values"]) {
        if (!v.is_object() || !v.value("name", Json()).is_string() || !v.value("data", Json()).is_string()) continue;
        auto bytes = base64_decode(v["data"].get<std::string>());
        if (!bytes) continue;
        key.values.push_back(
            {v["name"].get<std::string>(), static_cast<RegType>(v.value("type", 1U)), std::move(*bytes)});
      }
    }
    // std::move is just a cast here, so key.path is still intact when the index is computed; the
    // move happens in the assignment. Of two paths that differ in case alone, the later one in the
    // file wins.
    s.keys[ascii_lower(key.path)] = std::move(key);
  }
}

// Writes the whole store, with the lock held and after load_locked, which sets the loaded_root
// used here. The text goes to a temporary file first, so a reader meets either the earlier
// registry.json or the complete new one.
void save_locked(Store& s) {
  Json keys = Json::array();
  for (const auto& [lower, key] : s.keys) {
    Json values = Json::array();
    for (const auto& v : key.values)
      values.push_back({{"name", v.name}, {"type", static_cast<std::uint32_t>(v.type)}, {"data", base64_encode(v.data)}});
    keys.push_back({{"path", key.path}, {"values", values}});
  }
  std::error_code ec;
  fs::create_directories(s.loaded_root, ec);
  fs::path target = registry_file(s.loaded_root);
  fs::path tmp = target;
  tmp += ".tmp";
  std::string text = Json{{"keys", keys}}.dump(1);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  ::close(fd);
  // The rename comes last and needs a full write and a successful fsync. Target and temporary
  // share a directory, so the old file is replaced in one step.
  if (ok) fs::rename(tmp, target, ec);
}

Key* find_key(Store& s, const std::string& path) {
  auto it = s.keys.find(ascii_lower(path));
  return it == s.keys.end() ? nullptr : &it->second;
}

Value* find_value(Key& key, const std::string& name) {
  std::string lower = ascii_lower(name);
  for (auto& v : key.values)
    if (ascii_lower(v.name) == lower) return &v;
  return nullptr;
}

// Takes the token lock for HKLM, at times while the store lock is held, so token code must not
// call into the registry under its own lock.
bool may_write(Hive hive) { return hive == Hive::CurrentUser || sim::token_state().elevated; }

// The last piece of a child key's path when it is a direct child of `parent`.
std::vector<std::string> child_names(Store& s, const std::string& parent) {
  std::string prefix = ascii_lower(parent) + "\\";
  std::vector<std::string> names;
  for (const auto& [lower, key] : s.keys) {
    if (!lower.starts_with(prefix)) continue;
    if (lower.find('\\', prefix.size()) != std::string::npos) continue;
    // Lower-casing keeps the length, so the prefix size also cuts the path in its original
    // spelling. For HKCU\Software the prefix has 14 characters, and HKCU\Software\Foo yields Foo.
    names.push_back(key.path.substr(prefix.size()));
  }
  return names;
}

std::expected<std::string, std::uint32_t> pick(const std::vector<std::string>& names, std::uint32_t index,
                                               std::size_t buffer_units) {
  if (index >= names.size()) return std::unexpected(kErrorNoMoreItems);
  // The + 1 is room for the terminating NUL: a name of 3 UTF-16 units needs a buffer of 4.
  if (utf16_length(names[index]) + 1 > buffer_units) return std::unexpected(kErrorMoreData);
  return names[index];
}

// The `registry` state key: every key that holds values, REG_SZ data as text, other types as base64.
Json registry_state() {
  auto& s = store();
  std::lock_guard lock(s.mutex);
  load_locked(s);
  Json out = Json::object();
  for (const auto& [lower, key] : s.keys) {
    if (key.values.empty()) continue;
    Json values = Json::object();
    for (const auto& v : key.values) {
      if (v.type != RegType::Sz) {
        values[v.name] = {{"type", static_cast<std::uint32_t>(v.type)}, {"base64", base64_encode(v.data)}};
        continue;
      }
      std::u16string units;
      for (std::size_t i = 0; i + 1 < v.data.size(); i += 2) units.push_back(static_cast<char16_t>(v.data[i] | (v.data[i + 1] << 8)));
      while (!units.empty() && units.back() == u'\0') units.pop_back();
      values[v.name] = utf16_to_utf8(units);
    }
    out[key.path] = values;
  }
  return out;
}

// REG_SZ bytes of a REG_EXPAND_SZ value with each %name% of a set variable replaced by its value, as
// ExpandEnvironmentStrings does; names of unset variables stay as written.
std::vector<std::uint8_t> expanded(const std::vector<std::uint8_t>& data) {
  std::u16string units;
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  while (!units.empty() && units.back() == u'\0') units.pop_back();
  std::string text = utf16_to_utf8(units), out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t close = text[i] == '%' ? text.find('%', i + 1) : std::string::npos;
    // A % with no partner, or one directly followed by another, is copied as it is. One character
    // is consumed, so in %%A% the second % can still open the name A.
    if (close == std::string::npos || close == i + 1) {
      out.push_back(text[i++]);
      continue;
    }
    auto value = get_env(text.substr(i + 1, close - i - 1));
    // An unset name is copied with both its % signs; the text put in for a set one is not scanned
    // again.
    out += value ? *value : text.substr(i, close - i + 1);
    i = close + 1;
  }
  std::vector<std::uint8_t> bytes;
  for (char16_t u : utf8_to_utf16(out)) {
    bytes.push_back(static_cast<std::uint8_t>(u & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return bytes;
}

// The value under hive\key, or null when the key or the value is missing (store lock held).
Value* lookup_value_locked(Store& s, Hive hive, const std::string& key, const std::string& name) {
  load_locked(s);
  Key* k = find_key(s, full_path(hive, key));
  return k ? find_value(*k, name) : nullptr;
}

[[maybe_unused]] const bool kStateRegistered = [] {
  sim::register_state_key("registry", registry_state);
  return true;
}();

}  // namespace

std::expected<std::vector<std::uint8_t>, std::uint32_t> reg_get_sz(Hive hive, const std::string& key,
                                                                   const std::string& name,
                                                                   std::size_t buffer_bytes) {
  auto& s = store();
  std::lock_guard lock(s.mutex);
  Value* v = lookup_value_locked(s, hive, key, name);
  if (!v) return std::unexpected(kErrorFileNotFound);
  if (v->type != RegType::Sz && v->type != RegType::ExpandSz) return std::unexpected(kErrorUnsupportedType);
  std::vector<std::uint8_t> data = v->type == RegType::ExpandSz ? expanded(v->data) : v->data;
  // RegGetValueW makes sure a string comes back NUL-terminated.
  if (data.size() % 2 == 1) data.push_back(0);
  // Bytes 41 00 42 become 41 00 42 00 by the padding above, then 41 00 42 00 00 00 here; empty
  // data becomes a lone terminator. Data already ending in a zero unit is not given a second one.
  if (data.size() < 2 || data[data.size() - 1] != 0 || data[data.size() - 2] != 0) {
    data.push_back(0);
    data.push_back(0);
  }
  // Counted in bytes, after expansion and with the terminator, unlike the enumeration calls, which
  // count UTF-16 units.
  if (data.size() > buffer_bytes) return std::unexpected(kErrorMoreData);
  return data;
}

std::expected<std::uint32_t, std::uint32_t> reg_get_dword(Hive hive, const std::string& key, const std::string& name) {
  auto& s = store();
  std::lock_guard lock(s.mutex);
  Value* v = lookup_value_locked(s, hive, key, name);
  if (!v) return std::unexpected(kErrorFileNotFound);
  // reg_set_value stores any length under any type, so without the size test the indexing below
  // could run past the data.
  if (v->type != RegType::Dword || v->data.size() != 4) return std::unexpected(kErrorUnsupportedType);
  return static_cast<std::uint32_t>(v->data[0]) | static_cast<std::uint32_t>(v->data[1]) << 8 |
         static_cast<std::uint32_t>(v->data[2]) << 16 | static_cast<std::uint32_t>(v->data[3]) << 24;
}

std::uint32_t reg_set_value(Hive hive, const std::string& key, const std::string& name, RegType type,
                            const std::vector<std::uint8_t>& data) {
  // Rights are checked before the path is walked, so a refused HKLM write creates no keys.
  if (!may_write(hive)) return kErrorAccessDenied;
  auto& s = store();
  std::lock_guard lock(s.mutex);
  load_locked(s);
  std::string path = full_path(hive, key);
  // Missing keys along the path are created.
  for (std::size_t pos = path.find('\\'); ; pos = path.find('\\', pos + 1)) {
    std::string part = pos == std::string::npos ? path : path.substr(0, pos);
    if (!find_key(s, part)) s.keys[ascii_lower(part)] = Key{part, {}};
    if (pos == std::string::npos) break;
  }
  Key* k = find_key(s, path);
  if (Value* v = find_value(*k, name)) {
    v->type = type;
    v->data = data;
  } else {
    k->values.push_back({name, type, data});
  }
  save_locked(s);
  return kErrorSuccess;
}

std::uint32_t reg_delete_value(Hive hive, const std::string& key, const std::string& name) {
  auto& s = store();
  std::lock_guard lock(s.mutex);
  load_locked(s);
  Key* k = find_key(s, full_path(hive, key));
  if (!k) return kErrorFileNotFound;
  // Checked after the key lookup: to an unelevated caller a missing HKLM key is reported as not
  // found, but a missing value in an existing HKLM key as access denied.
  if (!may_write(hive)) return kErrorAccessDenied;
  std::string lower = ascii_lower(name);
  for (auto it = k->values.begin(); it != k->values.end(); ++it) {
    if (ascii_lower(it->name) != lower) continue;
    k->values.erase(it);
    save_locked(s);
    return kErrorSuccess;
  }
  return kErrorFileNotFound;
}

std::uint32_t reg_open_for_read(Hive hive, const std::string& key) {
  auto& s = store();
  std::lock_guard lock(s.mutex);
  load_locked(s);
  return find_key(s, full_path(hive, key)) ? kErrorSuccess : kErrorFileNotFound;
}

std::expected<std::string, std::uint32_t> reg_enum_key(Hive hive, const std::string& key, std::uint32_t index,
                                                       std::size_t buffer_units) {
  auto& s = store();
  std::lock_guard lock(s.mutex);
  load_locked(s);
  std::string path = full_path(hive, key);
  if (!find_key(s, path)) return std::unexpected(kErrorFileNotFound);
  // Children come in the map's order, sorted by lower-cased path. The list is rebuilt on each
  // call, so adding or deleting a child between calls can shift the later indexes.
  return pick(child_names(s, path), index, buffer_units);
}

std::expected<std::string, std::uint32_t> reg_enum_value(Hive hive, const std::string& key, std::uint32_t index,
                                                         std::size_t buffer_units) {
  auto& s = store();
  std::lock_guard lock(s.mutex);
  load_locked(s);
  Key* k = find_key(s, full_path(hive, key));
  if (!k) return std::unexpected(kErrorFileNotFound);
  std::vector<std::string> names;
  for (const auto& v : k->values) names.push_back(v.name);
  return pick(names, index, buffer_units);
}

std::uint32_t reg_delete_tree(Hive hive, const std::string& key) {
  auto& s = store();
  std::lock_guard lock(s.mutex);
  load_locked(s);
  std::string path = full_path(hive, key);
  if (!find_key(s, path)) return kErrorFileNotFound;
  if (!may_write(hive)) return kErrorAccessDenied;
  std::string lower = ascii_lower(path);
  for (auto it = s.keys.begin(); it != s.keys.end();) {
    // The backslash in the prefix test spares siblings: deleting HKCU\App must not touch
    // HKCU\Apple. The key itself has no backslash after it and needs the equality test.
    if (it->first == lower || it->first.starts_with(lower + "\\")) {
      it = s.keys.erase(it);
    } else {
      ++it;
    }
  }
  save_locked(s);
  return kErrorSuccess;
}

}  // namespace vexlo::platform
