#include "util/url.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>

#include "util/idna.hpp"

namespace vexlo {

namespace {

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

bool in_set(unsigned char c, EncodeSet set) {
  // Every set holds the C0 controls and everything above '~' (so every byte of a multi-byte character).
  if (c < 0x20 || c > 0x7E) return true;
  auto query = [c] { return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>'; };
  auto path = [&] { return query() || c == '?' || c == '^' || c == '`' || c == '{' || c == '}'; };
  switch (set) {
    case EncodeSet::C0Control: return false;
    case EncodeSet::Fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query: return query();
    case EncodeSet::SpecialQuery: return query() || c == '\'';
    case EncodeSet::Path: return path();
    case EncodeSet::Userinfo:
      return path() || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') || c == '|';
  }
  return true;
}

void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (in_set(c, set)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) { return scheme == "file" || default_port(scheme).has_value(); }

bool forbidden_host(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}
bool forbidden_domain(unsigned char c) { return forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F; }

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

bool ends_in_number(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
         std::all_of(last.begin() + 2, last.end(), is_hex);
}

// Saturates far above 2^32 so that oversized numbers still compare as too big.
std::optional<std::uint64_t> ipv4_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int radix = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    radix = 16;
    text.remove_prefix(2);
  } else if (text.size() >= 2 && text[0] == '0') {
    radix = 8;
    text.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : text) {
    int digit = -1;
    if (radix == 16 && is_hex(c)) digit = hex_value(c);
    if (radix != 16 && is_digit(c)) digit = c - '0';
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 40);
  }
  return value;
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", (address >> 24) & 0xFF, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                     address & 0xFF);
}

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  auto at = [&](std::size_t i) { return i < in.size() ? in[i] : '\0'; };
  auto end = [&] { return p >= in.size(); };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (!end()) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && !end() && is_hex(at(p))) {
      value = value * 16 + hex_value(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.' && !end()) {
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (!end()) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (end() || !is_digit(at(p))) return std::nullopt;
        while (!end() && is_digit(at(p))) {
          unsigned number = at(p) - '0';
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (!end() && at(p) == ':') {
      ++p;
      if (end()) return std::nullopt;
    } else if (!end()) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is written as "::".
  std::optional<std::size_t> compress;
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  bool ignore_zero = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (compress == i) {
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    out += fmt::format("{:x}", address[i]);
    if (i != 7) out += ':';
  }
  return out + "]";
}

std::optional<std::string> parse_host(std::string_view input, bool opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
  }
  if (opaque) {
    for (char c : input)
      if (forbidden_host(static_cast<unsigned char>(c))) return std::nullopt;
    std::string out;
    append_encoded(out, input, EncodeSet::C0Control);
    return out;
  }
  auto ascii = domain_to_ascii(percent_decode(input));
  if (!ascii) return std::nullopt;
  for (char c : *ascii)
    if (forbidden_domain(static_cast<unsigned char>(c))) return std::nullopt;
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }
bool double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

void shorten_path(ParsedUrl& url) {
  if (url.scheme == "file" && url.path.size() == 1 && url.path[0].size() == 2 && is_alpha(url.path[0][0]) &&
      url.path[0][1] == ':')
    return;
  if (!url.path.empty()) url.path.pop_back();
}

// Query and fragment from a text that starts with '?' or '#' (or is empty).
void parse_query_fragment(ParsedUrl& url, std::string_view rest) {
  if (!rest.empty() && rest.front() == '?') {
    std::size_t hash = rest.find('#');
    std::string query;
    append_encoded(query, rest.substr(1, hash == std::string_view::npos ? std::string_view::npos : hash - 1),
                   url.special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
    url.query = std::move(query);
    rest = hash == std::string_view::npos ? std::string_view() : rest.substr(hash);
  }
  if (!rest.empty() && rest.front() == '#') {
    std::string fragment;
    append_encoded(fragment, rest.substr(1), EncodeSet::Fragment);
    url.fragment = std::move(fragment);
  }
}

// The path state: segments up to '?', '#' or the end (the leading separator already taken).
void parse_path(ParsedUrl& url, std::string_view rest) {
  bool special = url.special();
  std::string buffer;
  std::size_t i = 0;
  for (;; ++i) {
    bool at_end = i >= rest.size();
    char c = at_end ? '\0' : rest[i];
    bool separator = !at_end && (c == '/' || (special && c == '\\'));
    if (!at_end && !separator && c != '?' && c != '#') {
      append_encoded(buffer, std::string_view(&rest[i], 1), EncodeSet::Path);
      continue;
    }
    if (double_dot(buffer)) {
      shorten_path(url);
      if (!separator) url.path.emplace_back();
    } else if (single_dot(buffer)) {
      if (!separator) url.path.emplace_back();
    } else {
      if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
      url.path.push_back(buffer);
    }
    buffer.clear();
    if (!separator) break;
  }
  parse_query_fragment(url, rest.substr(std::min(i, rest.size())));
}

// The path start state of a URL with an authority.
void parse_path_start(ParsedUrl& url, std::string_view rest) {
  if (url.special()) {
    if (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    parse_path(url, rest);
    return;
  }
  if (rest.empty() || rest.front() == '?' || rest.front() == '#') {
    parse_query_fragment(url, rest);
    return;
  }
  if (rest.front() == '/') rest.remove_prefix(1);
  parse_path(url, rest);
}

bool parse_authority(ParsedUrl& url, std::string_view rest) {
  bool special = url.special();
  std::size_t end = rest.find_first_of(special ? std::string_view("/?#\\") : std::string_view("/?#"));
  std::string_view authority = rest.substr(0, end);
  std::string_view host_port = authority;
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    host_port = authority.substr(at + 1);
    if (host_port.empty()) return false;
    std::size_t colon = userinfo.find(':');
    append_encoded(url.username, userinfo.substr(0, colon), EncodeSet::Userinfo);
    if (colon != std::string_view::npos) append_encoded(url.password, userinfo.substr(colon + 1), EncodeSet::Userinfo);
  }
  bool in_brackets = false;
  std::size_t colon = std::string_view::npos;
  for (std::size_t i = 0; i < host_port.size(); ++i) {
    if (host_port[i] == '[') in_brackets = true;
    if (host_port[i] == ']') in_brackets = false;
    if (host_port[i] == ':' && !in_brackets) {
      colon = i;
      break;
    }
  }
  std::string_view host_text = host_port.substr(0, colon);
  if (host_text.empty() && (special || colon != std::string_view::npos)) return false;
  auto host = parse_host(host_text, !special);
  if (!host) return false;
  url.host = std::move(*host);
  if (colon != std::string_view::npos) {
    std::string_view port_text = host_port.substr(colon + 1);
    if (!std::all_of(port_text.begin(), port_text.end(), is_digit)) return false;
    if (!port_text.empty()) {
      std::uint32_t port = 0;
      for (char c : port_text) {
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        if (port > 65535) return false;
      }
      if (default_port(url.scheme) != port) url.port = static_cast<std::uint16_t>(port);
    }
  }
  parse_path_start(url, end == std::string_view::npos ? std::string_view() : rest.substr(end));
  return true;
}

bool parse_file(ParsedUrl& url, std::string_view rest) {
  url.host = "";
  auto slash = [](char c) { return c == '/' || c == '\\'; };
  if (rest.empty() || !slash(rest[0])) {
    parse_path(url, rest);
    return true;
  }
  if (rest.size() < 2 || !slash(rest[1])) {
    parse_path(url, rest.substr(1));
    return true;
  }
  std::string_view after = rest.substr(2);
  std::size_t end = after.find_first_of("/\\?#");
  std::string_view host_text = after.substr(0, end);
  if (is_windows_drive_letter(host_text)) {
    parse_path(url, after);
    return true;
  }
  if (!host_text.empty()) {
    auto host = parse_host(host_text, false);
    if (!host) return false;
    url.host = *host == "localhost" ? std::string() : std::move(*host);
  }
  parse_path_start(url, end == std::string_view::npos ? std::string_view() : after.substr(end));
  return true;
}

}  // namespace

bool ParsedUrl::special() const { return is_special_scheme(scheme); }

std::string ParsedUrl::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += '@';
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  }
  if (opaque_path) {
    out += path.empty() ? std::string() : path.front();
  } else {
    if (!host && path.size() > 1 && path.front().empty()) out += "/.";
    for (const auto& segment : path) out += "/" + segment;
  }
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<ParsedUrl> parse_url(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go, and tabs and line breaks anywhere.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string input;
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') input += c;

  if (input.empty() || !is_alpha(input[0])) return std::nullopt;
  std::size_t p = 1;
  while (p < input.size() && (is_alpha(input[p]) || is_digit(input[p]) || input[p] == '+' || input[p] == '-' ||
                              input[p] == '.'))
    ++p;
  if (p >= input.size() || input[p] != ':') return std::nullopt;

  ParsedUrl url;
  for (std::size_t i = 0; i < p; ++i) url.scheme += lower(input[i]);
  std::string_view rest = std::string_view(input).substr(p + 1);

  if (url.scheme == "file") {
    if (!parse_file(url, rest)) return std::nullopt;
    return url;
  }
  if (url.special()) {
    std::size_t skip = 0;
    while (skip < rest.size() && (rest[skip] == '/' || rest[skip] == '\\')) ++skip;
    if (!parse_authority(url, rest.substr(skip))) return std::nullopt;
    return url;
  }
  if (rest.starts_with("//")) {
    if (!parse_authority(url, rest.substr(2))) return std::nullopt;
    return url;
  }
  if (rest.starts_with("/")) {
    parse_path(url, rest.substr(1));
    return url;
  }
  // An opaque path ("mailto:…", "javascript:…").
  std::size_t end = rest.find_first_of("?#");
  std::string opaque;
  append_encoded(opaque, rest.substr(0, end), EncodeSet::C0Control);
  url.opaque_path = true;
  url.path = {std::move(opaque)};
  parse_query_fragment(url, end == std::string_view::npos ? std::string_view() : rest.substr(end));
  return url;
}

}  // namespace vexlo
