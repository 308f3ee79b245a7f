/*
 * Exercises the registry wrappers on real keys: typed reads and writes, key creation, deletion,
 * enumeration and the error codes for each refusal. The fixture's scratch key is the root for all
 * of it, and set() writes raw bytes below it under the current user. The key does not exist until
 * the first write, which makes the missing keys on its path. Expected strings are built as
 * UTF-16LE bytes by sz(), so comparisons include the terminating NUL. Only the last test touches
 * the machine-wide hive.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "conformance.hpp"
#include "platform/env.hpp"
#include "platform/registry.hpp"
#include "platform/token.hpp"
#include "util/utf16.hpp"

namespace vexlo {
namespace {

using namespace platform;
using Bytes = std::vector<std::uint8_t>;

// REG_SZ data: UTF-16LE units, with the terminating NUL unit unless `terminated` is false.
Bytes sz(const std::string& text, bool terminated = true) {
  Bytes out;
  // Low byte first: "abc" becomes 61 00 62 00 63 00, and the terminator adds 00 00, 8 bytes in
  // all.
  for (char16_t u : utf8_to_utf16(text)) {
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  if (terminated) out.insert(out.end(), {0, 0});
  return out;
}
// Little-endian as well: 0xA1B2C3D4 is stored as D4 C3 B2 A1.
Bytes dword(std::uint32_t v) { return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)}; }

class Registry : public ::testing::Test {
 protected:
  // An empty `sub` means the scratch key itself. A failed assertion here leaves only this helper;
  // the calling test goes on.
  void set(const std::string& name, RegType type, const Bytes& data, const std::string& sub = "") {
    ASSERT_EQ(reg_set_value(Hive::CurrentUser, sub.empty() ? key_.path() : key_.sub(sub), name, type, data),
              kErrorSuccess);
  }
  conformance::ScratchKey key_;
};

TEST_F(Registry, StringReadsGiveTheTerminatedBytesWithinTheCallersBuffer) {
  set("plain", RegType::Sz, sz("C:\\Program Files\\Vexlo"));
  set("wide", RegType::Sz, sz("剪贴板 🔑"));
  set("unterminated", RegType::Sz, sz("abc", false));
  set("empty", RegType::Sz, sz(""));
  set("expand", RegType::ExpandSz, sz("%TEMP%\\logs"));
  set("unknown", RegType::ExpandSz, sz("%VEXLO_CONFORMANCE_NEVER_SET%\\x"));
  const std::string temp = get_env("TEMP").value_or("(TEMP unset)");
  struct Case {
    std::string name;
    Bytes expected;  // what comes back: always NUL-terminated
  } cases[] = {
      {"plain", sz("C:\\Program Files\\Vexlo")},
      {"wide", sz("剪贴板 🔑")},
      {"unterminated", sz("abc")},
      {"empty", sz("")},
      {"PLAIN", sz("C:\\Program Files\\Vexlo")},  // names match ignoring case
      {"expand", sz(temp + "\\logs")},                  // expanded, like ExpandEnvironmentStrings
      {"unknown", sz("%VEXLO_CONFORMANCE_NEVER_SET%\\x")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto roomy = reg_get_sz(Hive::CurrentUser, key_.path(), c.name, 4096);
    ASSERT_TRUE(roomy) << roomy.error();
    EXPECT_EQ(*roomy, c.expected);
    // The size is in bytes and covers what is returned, not what is stored: "%TEMP%\logs" needs
    // room for its expanded text.
    auto exact = reg_get_sz(Hive::CurrentUser, key_.path(), c.name, c.expected.size());
    ASSERT_TRUE(exact) << exact.error();
    EXPECT_EQ(*exact, c.expected);
    // Two bytes less is one UTF-16 unit less. "unterminated" shows why this matters: its 6 stored
    // bytes would fit in 6, but with the added NUL it needs 8 and is refused. For "empty" the
    // buffer shrinks to 0.
    auto tight = reg_get_sz(Hive::CurrentUser, key_.path(), c.name, c.expected.size() - 2);
    ASSERT_FALSE(tight);
    EXPECT_EQ(tight.error(), kErrorMoreData);
  }
}

TEST_F(Registry, TypedReadsRefuseOtherTypesAndMissingEntries) {
  set("text", RegType::Sz, sz("1"));
  set("expand", RegType::ExpandSz, sz("%TEMP%"));
  set("multi", RegType::MultiSz, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0});
  set("binary", RegType::Binary, {1, 2, 3, 4});
  set("number", RegType::Dword, dword(0xA1B2C3D4));
  set("big", RegType::Qword, {1, 0, 0, 0, 0, 0, 0, 0});

  for (const char* name : {"multi", "binary", "number", "big"}) {
    SCOPED_TRACE(name);
    auto read = reg_get_sz(Hive::CurrentUser, key_.path(), name, 4096);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), kErrorUnsupportedType);
  }
  // "binary" holds four bytes, just as many as a DWORD, so it is the type that decides and not the
  // size. "text" holds a digit, which is not converted either.
  for (const char* name : {"text", "expand", "multi", "binary", "big"}) {
    SCOPED_TRACE(name);
    auto read = reg_get_dword(Hive::CurrentUser, key_.path(), name);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), kErrorUnsupportedType);
  }
  // Written as "number" and read as "NUMBER": names ignore case here too.
  EXPECT_EQ(reg_get_dword(Hive::CurrentUser, key_.path(), "NUMBER"), 0xA1B2C3D4u);

  // Rewriting a value changes its type.
  set("number", RegType::Sz, sz("now text"));
  EXPECT_EQ(reg_get_dword(Hive::CurrentUser, key_.path(), "number").error(), kErrorUnsupportedType);
  EXPECT_EQ(*reg_get_sz(Hive::CurrentUser, key_.path(), "number", 4096), sz("now text"));

  // A missing value in an existing key and a missing key give the same error, so callers cannot
  // tell them apart by the code.
  for (const auto& [key, name] : {std::pair{key_.path(), "absent"}, std::pair{key_.sub("absent"), "text"}}) {
    SCOPED_TRACE(key + " / " + name);
    EXPECT_EQ(reg_get_sz(Hive::CurrentUser, key, name, 4096).error(), kErrorFileNotFound);
    EXPECT_EQ(reg_get_dword(Hive::CurrentUser, key, name).error(), kErrorFileNotFound);
  }
}

TEST_F(Registry, SettingAValueMakesEveryMissingKeyOnItsPath) {
  // Shows that the scratch key is absent at the start, so the write below has to make it along
  // with a, b and c.
  EXPECT_EQ(reg_open_for_read(Hive::CurrentUser, key_.path()), kErrorFileNotFound);
  set("v", RegType::Dword, dword(1), "a\\b\\c");
  for (const auto& path : {key_.path(), key_.sub("a"), key_.sub("A\\B"), key_.sub("a\\b\\c")})
    EXPECT_EQ(reg_open_for_read(Hive::CurrentUser, path), kErrorSuccess) << path;
  EXPECT_EQ(reg_get_dword(Hive::CurrentUser, key_.sub("a\\b\\c"), "v"), 1u);
}

TEST_F(Registry, DeletingValuesReportsWhatWasMissing) {
  set("gone", RegType::Sz, sz("x"));
  set("kept", RegType::Sz, sz("y"));
  // Deleting ignores case as well, so "GONE" removes "gone".
  EXPECT_EQ(reg_delete_value(Hive::CurrentUser, key_.path(), "GONE"), kErrorSuccess);
  EXPECT_EQ(reg_get_sz(Hive::CurrentUser, key_.path(), "gone", 4096).error(), kErrorFileNotFound);
  EXPECT_EQ(reg_delete_value(Hive::CurrentUser, key_.path(), "gone"), kErrorFileNotFound);
  // "kept" exists in the scratch key but not in this absent one; the missing key is reported like
  // a missing value.
  EXPECT_EQ(reg_delete_value(Hive::CurrentUser, key_.sub("absent"), "kept"), kErrorFileNotFound);
  EXPECT_EQ(*reg_get_sz(Hive::CurrentUser, key_.path(), "kept", 4096), sz("y"));
}

// Every name by enumeration, each read with a buffer just large enough, then the limits around it.
std::set<std::string> enumerate(const std::string& key, bool values) {
  // Lets one loop serve both kinds of enumeration; `units` is the buffer size in UTF-16 units, not
  // bytes.
  auto at = [&](std::uint32_t i, std::size_t units) {
    return values ? reg_enum_value(Hive::CurrentUser, key, i, units) : reg_enum_key(Hive::CurrentUser, key, i, units);
  };
  std::set<std::string> names;
  for (std::uint32_t i = 0;; ++i) {
    auto roomy = at(i, 256);
    if (!roomy) {
      // Running past the last index must end with this code; any other error also stops the loop
      // but fails the test.
      EXPECT_EQ(roomy.error(), kErrorNoMoreItems) << i;
      EXPECT_EQ(at(i + 1, 256).error(), kErrorNoMoreItems);
      break;
    }
    // For "beta 😀" this is 5 units, plus 2 for the emoji's surrogate pair, plus the NUL: 8. A
    // buffer of 8 works and one of 7 gives kErrorMoreData.
    const std::size_t units = utf16_length(*roomy) + 1;  // the name and its NUL
    EXPECT_EQ(at(i, units), *roomy);
    EXPECT_EQ(at(i, units - 1).error(), kErrorMoreData) << *roomy;
    // Collected in a set, so the tests do not depend on the order in which names are enumerated.
    names.insert(*roomy);
  }
  return names;
}

TEST_F(Registry, EnumerationNamesEveryChildAndValueWithinCallerSizedBuffers) {
  set("One", RegType::Sz, sz("1"));
  set("第二个", RegType::Dword, dword(2));
  set("x", RegType::Binary, {}, "Alpha");
  set("x", RegType::Binary, {}, "beta 😀");
  set("x", RegType::Binary, {}, "Alpha\\grandchild");
  EXPECT_EQ(enumerate(key_.path(), true), (std::set<std::string>{"One", "第二个"}));
  // Only direct children are named: "grandchild" lies below "Alpha" and must not appear.
  EXPECT_EQ(enumerate(key_.path(), false), (std::set<std::string>{"Alpha", "beta 😀"}));
  EXPECT_EQ(enumerate(key_.sub("beta 😀"), false), std::set<std::string>{});

  // A missing key is told apart from an empty one, which would answer kErrorNoMoreItems at index
  // 0.
  EXPECT_EQ(reg_enum_key(Hive::CurrentUser, key_.sub("absent"), 0, 256).error(), kErrorFileNotFound);
  EXPECT_EQ(reg_enum_value(Hive::CurrentUser, key_.sub("absent"), 0, 256).error(), kErrorFileNotFound);
}

TEST_F(Registry, DeletingATreeTakesTheKeyItsChildrenAndValuesAndNothingBeside) {
  set("v", RegType::Sz, sz("x"), "tree");
  set("v", RegType::Sz, sz("x"), "tree\\child\\grandchild");
  set("v", RegType::Sz, sz("x"), "tree sibling");
  set("v", RegType::Sz, sz("x"), "treehouse");
  set("v", RegType::Sz, sz("x"));

  // Deleted in capitals although made as "tree". The two neighbours start with the same letters,
  // so a deletion that matched by text prefix instead of whole key names would take them too.
  EXPECT_EQ(reg_delete_tree(Hive::CurrentUser, key_.sub("TREE")), kErrorSuccess);
  for (const auto& gone : {key_.sub("tree"), key_.sub("tree\\child"), key_.sub("tree\\child\\grandchild")})
    EXPECT_EQ(reg_open_for_read(Hive::CurrentUser, gone), kErrorFileNotFound) << gone;
  for (const auto& kept : {key_.sub("tree sibling"), key_.sub("treehouse")})
    EXPECT_EQ(*reg_get_sz(Hive::CurrentUser, kept, "v", 4096), sz("x")) << kept;
  EXPECT_EQ(*reg_get_sz(Hive::CurrentUser, key_.path(), "v", 4096), sz("x"));

  // A second deletion finds nothing and says so, instead of counting as a success.
  EXPECT_EQ(reg_delete_tree(Hive::CurrentUser, key_.sub("tree")), kErrorFileNotFound);
  EXPECT_EQ(reg_delete_tree(Hive::CurrentUser, key_.sub("absent\\deeper")), kErrorFileNotFound);
}

TEST_F(Registry, MachineWideKeysAreWrittenOnlyWithAnElevatedToken) {
  auto elevated = token_is_elevated();
  ASSERT_TRUE(elevated);
  // Tried whatever the token says; the outcome is then compared with the reported elevation, so
  // both answers are tested by the same write.
  const std::uint32_t written = reg_set_value(Hive::LocalMachine, key_.path(), "v", RegType::Dword, dword(1));
  if (*elevated) {
    EXPECT_EQ(written, kErrorSuccess);
    EXPECT_EQ(reg_get_dword(Hive::LocalMachine, key_.path(), "v"), 1u);
    // Removes the key again, so that the elevated run does not leave it in the machine-wide hive.
    EXPECT_EQ(reg_delete_tree(Hive::LocalMachine, key_.path()), kErrorSuccess);
  } else {
    EXPECT_EQ(written, kErrorAccessDenied);
    // The refused write must not have left an empty key behind.
    EXPECT_EQ(reg_open_for_read(Hive::LocalMachine, key_.path()), kErrorFileNotFound);
  }
}

}  // namespace
}  // namespace vexlo
