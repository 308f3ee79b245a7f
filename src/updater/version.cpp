/*
 * Parses strict semantic versions and orders them, including against the program's own version.
 * Parsing peels the text from the right: build metadata, then pre-release, then exactly three
 * numbers. Comparison runs the other way, from the numbers to the build, and the first difference
 * decides.
 */
#include "updater/version.hpp"

#include <limits>

#include "core/app_config.hpp"

namespace vexlo {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }
bool all_digits(std::string_view s) {
  for (char c : s)
    if (!is_digit(c)) return false;
  return true;
}

// Empty parts are kept, so "1..2" gives "1", "", "2" and the callers can reject it.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

std::optional<unsigned long long> numeric(std::string_view s) {
  if (s.empty() || !all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  unsigned long long value = 0;
  for (char c : s) {
    unsigned digit = static_cast<unsigned>(c - '0');
    // Tested before multiplying, so the value cannot wrap: 18446744073709551615 passes, while a
    // last digit of 6 is refused.
    if (value > (std::numeric_limits<unsigned long long>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

bool valid_identifiers(std::string_view text, bool numeric_rule) {
  for (auto part : split_dots(text)) {
    if (part.empty()) return false;
    for (char c : part)
      if (!is_ident_char(c)) return false;
    // Leading zeros are barred only from numeric pre-release identifiers: "1.0.0-01" is invalid,
    // "1.0.0+01" is valid.
    if (numeric_rule && all_digits(part) && part.size() > 1 && part[0] == '0') return false;
  }
  return true;
}

int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }
template <class T>
int cmp(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

int compare_identifier(const std::string& a, const std::string& b) {
  bool an = all_digits(a), bn = all_digits(b);
  if (an && bn) {
    // Comparing lengths puts "9" before "10" without converting, so identifiers of any length
    // cannot overflow.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;  // no leading zeros: length orders
    return sign(a.compare(b));
  }
  if (an != bn) return an ? -1 : 1;  // numeric identifiers sort before alphanumeric ones
  return sign(a.compare(b));
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  // The plus is cut first because build metadata may contain dashes: "1.0.0+a-b" has no
  // pre-release part.
  std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (!valid_identifiers(v.build, false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  std::size_t dash = text.find('-');
  // Only the first dash separates; "1.0.0-a-b" has the single identifier "a-b".
  if (dash != std::string_view::npos) {
    std::string_view pre = text.substr(dash + 1);
    if (!valid_identifiers(pre, true)) return std::nullopt;
    for (auto part : split_dots(pre)) v.pre.emplace_back(part);
    text = text.substr(0, dash);
  }
  auto core = split_dots(text);
  if (core.size() != 3) return std::nullopt;
  auto major = numeric(core[0]), minor = numeric(core[1]), patch = numeric(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

bool is_valid_semver(std::string_view text) { return parse_semver(text).has_value(); }

int compare_semver(const SemVer& a, const SemVer& b) {
  if (int c = cmp(a.major, b.major)) return c;
  if (int c = cmp(a.minor, b.minor)) return c;
  if (int c = cmp(a.patch, b.patch)) return c;
  // A release ranks above its own pre-releases: 1.0.0 comes after 1.0.0-rc.1.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i)
    if (int c = compare_identifier(a.pre[i], b.pre[i])) return c;
  // With all shared identifiers equal, the longer list wins: 1.0.0-rc comes before 1.0.0-rc.1.
  if (int c = cmp(a.pre.size(), b.pre.size())) return c;
  if (a.build.empty() != b.build.empty()) return a.build.empty() ? -1 : 1;
  // Build metadata compared identifier by identifier, like pre-release identifiers.
  auto ab = split_dots(a.build), bb = split_dots(b.build);
  for (std::size_t i = 0; i < ab.size() && i < bb.size(); ++i)
    if (int c = compare_identifier(std::string(ab[i]), std::string(bb[i]))) return c;
  // Two empty builds each split into one empty part, so they compare as equal.
  return cmp(ab.size(), bb.size());
}

int compare_with_current_version(std::string_view version) {
  // Parsed once, on first use. kAppVersion must be a valid semantic version, because the result is
  // dereferenced without a check.
  static const SemVer current = *parse_semver(kAppVersion);
  if (auto v = parse_semver(version)) return compare_semver(*v, current);
  return sign(version.compare(std::string_view(kAppVersion)));
}

}  // namespace vexlo
