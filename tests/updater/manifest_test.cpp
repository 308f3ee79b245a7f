/*
 * Pins down how the updater gets from an address setting to an installer it may offer. The setting
 * becomes a base URL, references from the manifest are joined to that base, and the manifest text
 * is read line by line into version, path, digest, notes and signature. Versions are then
 * compared, and the signature field and package name are checked. Most tests walk a table, and
 * where a function can fail with a message, outcome() folds value and error into one string so the
 * exact text is compared.
 */
#include <gtest/gtest.h>

#include "updater/manifest.hpp"
#include "updater/version.hpp"
#include "util/base64.hpp"

namespace vexlo {
namespace {

// The value, or "ERR:" and the error.
std::string outcome(const std::expected<std::string, std::string>& e) { return e ? *e : "ERR:" + e.error(); }

TEST(UpdateUrl, NormalisesTheSettingIntoABaseOrSaysWhy) {
  struct Case {
    const char* setting;
    const char* base;  // empty: fails with `error`
    const char* error;
  };
  // Scheme and host are lowercased but the path keeps its case, so /App/Latest.yml gives /App/. A
  // last segment of latest.yml is dropped in any case, the slash is added before the query, and
  // the fragment is lost.
  const Case cases[] = {
      {"   ", "", "尚未配置更新地址，请先在设置中填写更新地址"},
      {"not a url", "", "更新地址格式无效"},
      {"ftp://example.com/app", "", "更新地址需使用 HTTPS"},
      {"http://example.com/app", "", "更新地址需使用 HTTPS"},
      {"http://127.0.0.1:8080/", "", "更新地址需使用 HTTPS"},  // loopback http only under the test switch
      {"HTTPS://EXAMPLE.com/App/Latest.yml", "https://example.com/App/", ""},
      {"https://example.com/app/latest.yml", "https://example.com/app/", ""},
      {"https://example.com/app/LATEST.YML", "https://example.com/app/", ""},
      {"https://example.com/app", "https://example.com/app/", ""},
      {"https://example.com", "https://example.com/", ""},
      {"https://example.com/latest.yml", "https://example.com/", ""},
      {" https://example.com/app?k=v#top ", "https://example.com/app/?k=v", ""},
  };
  for (const auto& c : cases) {
    // The empty base column selects the error, prefixed just as outcome() does it.
    std::string expected = *c.base ? std::string(c.base) : "ERR:" + std::string(c.error);
    EXPECT_EQ(outcome(normalize_update_url(c.setting)), expected) << c.setting;
  }
}

TEST(UpdateUrl, JoinsReferencesAndCarriesTheQueryOnTheSameServer) {
  struct Case {
    const char* base;
    const char* reference;
    const char* joined;
  };
  // The base's query follows only to the same server, and only when the reference has none:
  // /dl/x.exe gains ?ch=beta, /dl/x.exe?sig=1 keeps its own, and the other host gets nothing. A
  // base that does not parse is simply put in front of the reference.
  const Case cases[] = {
      {"https://u.example.com/app/?ch=beta", "latest.yml", "https://u.example.com/app/latest.yml?ch=beta"},
      {"https://u.example.com/app/", "Vexlo_2.2.0_x64-setup.exe", "https://u.example.com/app/Vexlo_2.2.0_x64-setup.exe"},
      {"https://u.example.com/app/?ch=beta", "https://cdn.example.net/x.exe", "https://cdn.example.net/x.exe"},
      {"https://u.example.com/app/?ch=beta", "/dl/x.exe?sig=1", "https://u.example.com/dl/x.exe?sig=1"},
      {"https://u.example.com/app/?ch=beta", "/dl/x.exe", "https://u.example.com/dl/x.exe?ch=beta"},
      {"https://u.example.com/app/", "../x.exe", "https://u.example.com/x.exe"},
      {"https://u.example.com/app/", "//cdn.example.net/x.exe", "https://cdn.example.net/x.exe"},
      {"https://u.example.com/app/", "http://other.example.com/x.exe", "http://other.example.com/x.exe"},
      {"not a base", "x.exe", "not a basex.exe"},
  };
  for (const auto& c : cases) EXPECT_EQ(join_update_url(c.base, c.reference), c.joined) << c.base << " + " << c.reference;
}

// Covers several layout traps at once: keys repeated under files and at the top level, a carriage
// return after path, a quoted date, and a notes block whose blank line ends it before "c:
// ignored".
constexpr const char* kUsualManifest =
    "version: 2.2.0\n"
    "files:\n"
    "  - url: Vexlo_2.2.0_x64-setup.exe\n"
    "    sha512: FIRSTDIGEST\n"
    "    size: 1234\n"
    "  - url: other.exe\n"
    "    sha512: SECONDDIGEST\n"
    "path: Vexlo_2.2.0_x64-setup.exe\r\n"
    "sha512: TOPDIGEST\n"
    "signature: c2ln\n"
    "releaseDate: '2026-01-02T03:04:05.000Z'\n"
    "releaseNotes: |\n"
    "  a\n"
    "    b\n"
    "\n"
    "  c: ignored\n";

TEST(LatestYml, ReadsTheUsualLayout) {
  auto info = parse_latest_yml(kUsualManifest);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->version, "2.2.0");
  EXPECT_EQ(info->path, "Vexlo_2.2.0_x64-setup.exe");
  EXPECT_EQ(info->sha512, "FIRSTDIGEST") << "the first value wins";
  EXPECT_EQ(info->signature, "c2ln");
  EXPECT_EQ(info->release_date, "2026-01-02T03:04:05.000Z");
  // Each note line loses its whole indentation, so the deeper "b" lines up with "a".
  EXPECT_EQ(info->release_notes, "a\nb");
}

TEST(LatestYml, LineRulesTable) {
  struct Case {
    std::string body;
    bool parses;
    std::string path, sha512, notes, signature;
  };
  // An empty value does not count as the first one, so "sha512:" followed by "sha512: later"
  // yields "later", and an empty path falls back to the first url. Only a bare | or > opens a
  // notes block: "|+" is kept as text, and > keeps its line breaks instead of folding them. A #
  // after a value is part of the value, and leading dashes are skipped.
  const Case cases[] = {
      {"version: v2.2.0\npath: a\nsha512: d\n", false},
      {"version: 2.2\npath: a\nsha512: d\n", false},
      {"version: '2.2.0'\npath: a\nsha512: d\n", true, "a", "d", "<none>", ""},
      {"version: 2.2.0\npath:\nurl: first.exe\nurl: second.exe\nsha512: d\n", true, "first.exe", "d", "<none>", ""},
      {"version: 2.2.0\nsha512: d\n", false},
      {"version: 2.2.0\npath: a\n", false},
      {"version: 2.2.0\npath: a\nsha512:\nsha512: later\n", true, "a", "later", "<none>", ""},
      {"version: 2.2.0\nversion: 9.9.9\npath: a\nsha512: d\n", true, "a", "d", "<none>", ""},
      {"version: 2.2.0\npath: a\nsha512: d\nreleaseNotes: 'Fixed: crash'\n", true, "a", "d", "Fixed: crash", ""},
      {"version: 2.2.0\npath: a\nsha512: d\nreleaseNotes: |+\n  x\n", true, "a", "d", "|+", ""},
      {"version: 2.2.0\npath: a\nsha512: d\nreleaseNotes: >\n  one\n  two\n", true, "a", "d", "one\ntwo", ""},
      {"version: 2.2.0\npath: \"a b\"\nsha512: d # comment\n", true, "a b", "d # comment", "<none>", ""},
      {"- - version: 2.2.0\npath: a\nsha512: d\nsignature: \"s\"\n", true, "a", "d", "<none>", "s"},
  };
  for (const auto& c : cases) {
    auto info = parse_latest_yml(c.body);
    ASSERT_EQ(info.has_value(), c.parses) << c.body;
    // A rejected body has no fields to compare.
    if (!info) continue;
    EXPECT_EQ(info->path, c.path) << c.body;
    EXPECT_EQ(info->sha512, c.sha512) << c.body;
    EXPECT_EQ(info->release_notes.value_or("<none>"), c.notes) << c.body;
    EXPECT_EQ(info->signature, c.signature) << c.body;
    EXPECT_EQ(info->version, "2.2.0");
  }
}

TEST(LatestYml, BodySizeLimit) {
  // The filler sits on a last line starting with #, so it changes the size and no field. The limit
  // itself is still accepted; one byte more is not.
  std::string head = "version: 2.2.0\npath: a\nsha512: d\n#";
  std::string exact = head + std::string(kManifestMaxBytes - head.size(), 'x');
  EXPECT_TRUE(parse_latest_yml(exact));
  EXPECT_FALSE(parse_latest_yml(exact + "x"));
}

TEST(Versions, ComparisonWithTheCurrentVersion) {
  struct Case {
    const char* version;
    int expected;
  };
  // These results hold only while the current version is 2.1.0, so a version bump means reworking
  // the table. Unlike the strict parser, this comparison takes a leading v and short forms: 2.10
  // is newer because 10 is compared as a number.
  const Case cases[] = {
      {"2.1.1", 1},          {"2.1.0", 0},       {"2.1.0-beta.1", -1}, {"2.1.0-rc.1", -1},
      {"2.1.0+build.5", 1},  {"2.10", 1},        {"10.0.0", 1},        {"2.0.9", -1},
      {"3.0.0-alpha", 1},    {"2.1", -1},        {"v2.1.1", 1},        {"", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(compare_with_current_version(c.version), c.expected) << c.version;
}

TEST(Versions, StrictSemverAndPrecedence) {
  for (const char* valid : {"0.0.0", "1.2.3-alpha.1", "1.2.3+exp.sha.5114f85", "1.2.3-0.3.7", "1.2.3-x-y.1+b-1"})
    EXPECT_TRUE(is_valid_semver(valid)) << valid;
  // Covers leading zeros, missing or extra parts, empty identifiers, surrounding text and
  // non-ASCII letters.
  for (const char* invalid : {"01.2.3", "1.02.3", "1.2", "1.2.3.4", "1.2.3-", "1.2.3-01", "1.2.3+", "1.2.3-a..b",
                              " 1.2.3", "v1.2.3", "1.2.3-ä"})
    EXPECT_FALSE(is_valid_semver(invalid)) << invalid;
  // Semantic Versioning's own precedence example, ascending.
  const char* ordered[] = {"1.0.0-alpha",      "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                           "1.0.0-beta.2",     "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                           "1.0.0+build"};
  // Comparing neighbours is enough for an ascending list. The last pair ranks 1.0.0 below
  // 1.0.0+build, so build metadata breaks a tie here.
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i)
    EXPECT_EQ(compare_semver(*parse_semver(ordered[i]), *parse_semver(ordered[i + 1])), -1) << ordered[i];
}

TEST(SignatureField, DecodesStrictBase64OfUtf8) {
  EXPECT_EQ(decode_signature_field("  " + base64_encode(std::string("untrusted comment: x\n")) + " \n"),
            "untrusted comment: x\n");
  EXPECT_EQ(decode_signature_field("YWJj").value_or(""), "abc");
  // A manifest without a signature line: nothing to decode is an empty file, refused later as missing.
  EXPECT_EQ(decode_signature_field(" \n").value_or("ERR"), "");
  // In YWJjZB== the B leaves a set bit beyond the last whole byte, and /w== decodes to the single
  // byte 0xFF, which UTF-8 never contains.
  for (const char* bad : {"YWJ", "YWJjZA", "YWJjZB==", "!!!!", "/w=="})  // no padding, trailing bits, not UTF-8
    EXPECT_EQ(outcome(decode_signature_field(bad)), "ERR:更新包签名格式无效") << bad;
}

TEST(LegacyPackages, PrefixesAndPortable) {
  EXPECT_TRUE(is_legacy_package("韦珞-Setup-2.2.0.exe"));
  EXPECT_TRUE(is_legacy_package("韦珞_2.2.0_x64.exe"));
  EXPECT_TRUE(is_legacy_package("Vexlo_2.2.0_Portable.exe"));
  // "Portable" counts in any case and anywhere in the path, while the two name prefixes must stand
  // at the start.
  EXPECT_TRUE(is_legacy_package("dl/PORTABLE/x.exe"));
  EXPECT_FALSE(is_legacy_package("x韦珞-Setup-2.2.0.exe"));
  EXPECT_FALSE(is_legacy_package("Vexlo_2.2.0_x64-setup.exe"));
}

}  // namespace
}  // namespace vexlo
