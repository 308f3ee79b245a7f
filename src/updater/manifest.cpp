/*
 * Turns the update address setting into a base URL, reads the release manifest from it line by
 * line, and resolves package references against that base. Relative references are assembled as
 * text from the base's pieces and handed back to parse_url, so a joined URL goes through the same
 * parser as an absolute one. Failures come back as empty optionals or messages for the user. The
 * only shared state is an atomic switch that widens the https rule to plain http on loopback
 * hosts.
 */
#include "updater/manifest.hpp"

#include <atomic>
#include <cctype>
#include <cstdint>
#include <map>
#include <vector>

#include "util/text_case.hpp"
#include "updater/version.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"
#include "util/url.hpp"

namespace vexlo {

namespace {

std::atomic<bool> g_loopback_http{false};

bool is_loopback_host(const std::optional<std::string>& host) {
  return host && (*host == "127.0.0.1" || *host == "[::1]" || *host == "localhost");
}

bool scheme_allowed(const ParsedUrl& url) {
  if (url.scheme == "https") return true;
  return url.scheme == "http" && g_loopback_http.load() && is_loopback_host(url.host);
}

// Each segment brings its own leading slash, so a trailing slash shows up as an empty last
// segment: "a", "" gives "/a/".
std::string path_text(const ParsedUrl& url) {
  if (url.opaque_path) return url.path.empty() ? std::string() : url.path[0];
  std::string out;
  for (const auto& segment : url.path) out += "/" + segment;
  return out;
}

// The inverse of path_text for hierarchical URLs: "/a/b/" becomes "a", "b", "". Even an empty text
// leaves one empty segment.
void set_path_text(ParsedUrl& url, std::string_view text) {
  url.path.clear();
  if (text.starts_with('/')) text.remove_prefix(1);
  std::size_t start = 0;
  while (true) {
    std::size_t slash = text.find('/', start);
    url.path.emplace_back(text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
}

// "scheme://userinfo@host:port", no path.
std::string authority_prefix(const ParsedUrl& url) {
  // The final slash is removed because callers append a path that starts with its own.
  ParsedUrl copy = url;
  copy.path.clear();
  copy.query.reset();
  copy.fragment.reset();
  std::string href = copy.href();
  if (href.ends_with('/')) href.pop_back();
  return href;
}

// The scan stops at the first character a scheme cannot hold, so "dir/a:b" is relative although it
// contains a colon.
bool has_scheme(std::string_view ref) {
  if (ref.empty() || !std::isalpha(static_cast<unsigned char>(ref[0]))) return false;
  for (std::size_t i = 1; i < ref.size(); ++i) {
    char c = ref[i];
    if (c == ':') return true;
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

std::optional<ParsedUrl> resolve(const ParsedUrl& base, std::string_view ref) {
  // Leading and trailing C0 controls and spaces are not part of a reference.
  while (!ref.empty() && static_cast<unsigned char>(ref.front()) <= 0x20) ref.remove_prefix(1);
  while (!ref.empty() && static_cast<unsigned char>(ref.back()) <= 0x20) ref.remove_suffix(1);
  if (has_scheme(ref)) return parse_url(ref);
  // An opaque path has no folders or authority to resolve a relative reference against.
  if (base.opaque_path) return std::nullopt;
  auto is_slash = [](char c) { return c == '/' || c == '\\'; };
  std::string base_path = path_text(base);
  std::string text;
  if (ref.size() >= 2 && is_slash(ref[0]) && is_slash(ref[1])) {
    // Only the scheme comes from the base here, so the reference may lead to another host;
    // join_update_url compares origins afterwards.
    text = base.scheme + ":" + std::string(ref);
  } else if (!ref.empty() && is_slash(ref[0])) {
    text = authority_prefix(base) + std::string(ref);
  } else if (ref.starts_with('?')) {
    text = authority_prefix(base) + base_path + std::string(ref);
  } else if (ref.starts_with('#') || ref.empty()) {
    // An empty or fragment-only reference keeps the base's path and query.
    text = authority_prefix(base) + base_path + (base.query ? "?" + *base.query : "") + std::string(ref);
  } else {
    // Drops everything after the last slash: "/up/x.yml" gives "/up/". Without a slash, npos + 1
    // wraps to 0 and the folder is empty, hence the "/" below.
    std::string dir = base_path.substr(0, base_path.rfind('/') + 1);
    if (dir.empty()) dir = "/";
    text = authority_prefix(base) + dir + std::string(ref);
  }
  return parse_url(text);
}

std::string strip_quotes(std::string text) {
  auto strip = [&](char q) {
    std::size_t b = 0, e = text.size();
    while (b < e && text[b] == q) ++b;
    while (e > b && text[e - 1] == q) --e;
    text = text.substr(b, e - b);
  };
  // The order matters for nested quotes: '"a"' becomes a, while "'a'" keeps its single quotes.
  // Ends are stripped independently, so quotes need not pair up.
  strip('\'');
  strip('"');
  return text;
}

}  // namespace

void allow_loopback_http_for_tests(bool allow) { g_loopback_http.store(allow); }
bool loopback_http_allowed_for_tests() { return g_loopback_http.load(); }

// With the switch off, the answer rests on the literal lower-case prefix; the URL is parsed only
// when the loopback exception could apply.
bool is_allowed_update_url(std::string_view url) {
  if (url.size() > 7 && url.starts_with("https://")) return true;
  if (!g_loopback_http.load()) return false;
  auto parsed = parse_url(url);
  return parsed && scheme_allowed(*parsed);
}

std::expected<std::string, std::string> normalize_update_url(std::string_view setting) {
  std::string trimmed = trim_white_space(setting);
  if (trimmed.empty()) return std::unexpected(std::string("尚未配置更新地址，请先在设置中填写更新地址"));
  auto url = parse_url(trimmed);
  if (!url) return std::unexpected(std::string("更新地址格式无效"));
  if (!scheme_allowed(*url)) return std::unexpected(std::string("更新地址需使用 HTTPS"));
  std::string path = path_text(*url);
  // Users may enter the manifest's own address: "/up/latest.yml" is cut by its 10 last characters
  // to "/up/", in either letter case.
  if (path.size() >= 10 && ascii_lower(path).ends_with("latest.yml")) path.resize(path.size() - 10);
  // resolve cuts the base after its last slash, so "/up" without one would lose "up" when a file
  // name is joined.
  if (path.empty() || !path.ends_with('/')) path += '/';
  set_path_text(*url, path);
  // The query stays, since join_update_url passes it on to same-origin references.
  url->fragment.reset();
  return url->href();
}

std::string join_update_url(std::string_view base, std::string_view reference) {
  auto parsed_base = parse_url(base);
  std::optional<ParsedUrl> joined;
  if (parsed_base) joined = resolve(*parsed_base, reference);
  // If either side fails to parse, the texts are simply concatenated, so the caller gets a string
  // in every case.
  if (!joined) return std::string(base) + std::string(reference);
  // Scheme, host and port must all match before the base's query is added; a package on another
  // host does not receive it.
  bool same_origin = joined->scheme == parsed_base->scheme && joined->host == parsed_base->host &&
                     joined->port == parsed_base->port;
  if (same_origin && !joined->query) joined->query = parsed_base->query;
  return joined->href();
}

std::optional<UpdateInfo> parse_latest_yml(std::string_view body) {
  if (body.size() > kManifestMaxBytes) return std::nullopt;
  std::map<std::string, std::string> map;
  std::vector<std::string> notes;
  std::string first_url, first_sha512;
  bool in_block = false;

  std::size_t start = 0;
  while (start <= body.size()) {
    std::size_t nl = body.find('\n', start);
    std::string_view line = body.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    // One past the end stops the loop, because start == size still yields a final, empty line.
    start = nl == std::string_view::npos ? body.size() + 1 : nl + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);

    // Indented lines of a notes block are taken before any key lookup, so a note reading "version:
    // 9" cannot pass for the manifest's version.
    if (in_block && !line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      notes.push_back(trim_white_space(line));
      continue;
    }
    std::string entry = trim_white_space(line);
    // Removing list markers flattens nesting: "  - url: x" under a file list reads like a
    // top-level url.
    std::string_view rest_view = entry;
    while (rest_view.starts_with("- ")) rest_view.remove_prefix(2);
    entry = trim_white_space(rest_view);

    if (entry.size() >= 13 && entry.starts_with("releaseNotes:")) {
      std::string rest = trim_white_space(std::string_view(entry).substr(13));
      if (rest.empty() || rest == ">" || rest == "|" || rest == ">-" || rest == "|-") {
        in_block = true;
      } else {
        notes.push_back(strip_quotes(rest));
        in_block = false;
      }
      continue;
    }
    in_block = false;
    std::size_t colon = entry.find(':');
    if (colon == std::string::npos) continue;
    std::string key = trim_white_space(std::string_view(entry).substr(0, colon));
    std::string value = strip_quotes(trim_white_space(std::string_view(entry).substr(colon + 1)));
    if (key != "url" && key != "path" && key != "sha512" && key != "version" && key != "signature" &&
        key != "releaseDate")
      continue;
    map.emplace(key, value);  // the first value wins
    // The map keeps the first value even if it is empty; these keep the first non-empty one and
    // serve as fallbacks below.
    if (key == "url" && first_url.empty()) first_url = value;
    if (key == "sha512" && first_sha512.empty()) first_sha512 = value;
  }

  auto get = [&](const char* key) -> std::optional<std::string> {
    auto it = map.find(key);
    return it == map.end() ? std::nullopt : std::optional(it->second);
  };
  UpdateInfo info;
  auto version = get("version");
  if (!version || !is_valid_semver(*version)) return std::nullopt;
  info.version = *version;
  info.path = get("path").value_or("");
  if (info.path.empty()) info.path = first_url;
  if (info.path.empty()) return std::nullopt;
  info.sha512 = get("sha512").value_or("");
  if (info.sha512.empty()) info.sha512 = first_sha512;
  if (info.sha512.empty()) return std::nullopt;
  info.release_date = get("releaseDate");
  if (!notes.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < notes.size(); ++i) joined += (i ? "\n" : "") + notes[i];
    info.release_notes = joined;
  }
  // A missing signature does not reject the manifest; verify_update_signature refuses the empty
  // field later.
  info.signature = get("signature").value_or("");
  return info;
}

// Checks only the wrapping, base64 around UTF-8 text; the signature file's layout is left to
// parse_signature_file.
std::expected<std::string, std::string> decode_signature_field(std::string_view field) {
  auto bytes = base64_decode(trim_white_space(field));
  std::string text(bytes ? std::string(bytes->begin(), bytes->end()) : std::string());
  if (!bytes || !is_valid_utf8(text)) return std::unexpected(std::string("更新包签名格式无效"));
  return text;
}

bool is_legacy_package(std::string_view path) {
  return path.starts_with("韦珞-Setup-") || path.starts_with("韦珞_") || ascii_lower(path).find("portable") != std::string::npos;
}

}  // namespace vexlo
