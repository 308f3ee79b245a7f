// Release signatures made by the real minisign tool (Debian's `minisign`), checked by the updater.
#include <gtest/gtest.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/scoped_test_env.hpp"
#include "updater/signature.hpp"
#include "util/base64.hpp"

extern char** environ;

namespace vexlo {
namespace {

namespace fs = std::filesystem;

constexpr const char* kName = "Vexlo_2.2.0_x64-setup.exe";
// The exact messages matter: they tell a signature that fails the check from one that cannot be
// read and from one made for another version.
constexpr const char* kVersionMismatch = "更新包签名中的版本与更新清单不一致，已阻止安装";
constexpr const char* kBadSignature = "更新包签名校验失败，已阻止安装";
constexpr const char* kBadFormat = "更新包签名格式无效";

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// The temporary stream closes at the end of the statement, so the bytes are on file before the
// tool or the updater reads them.
void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Runs minisign with these arguments (no shell, so a tab in a comment stays a tab); true on exit code 0.
bool minisign(std::vector<std::string> args) {
  args.insert(args.begin(), "minisign");
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change from here until the spawn.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With no input to read, the tool gets end of file instead of waiting. Its error output is left
  // alone and shows up in the test log.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "minisign", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns its error number directly, and no child exists to wait for.
  if (rc != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  // The exit code means something only if the process ended normally, not by a signal.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Two key pairs made by the tool for this test program, and a package to sign.
class RealMinisign : public ::testing::Test {
 protected:
  // Runs once for the suite, so the tests share both key pairs; dir_ is a pointer so that the
  // folder is removed at teardown.
  static void SetUpTestSuite() {
    dir_ = new testing_support::TempFolder();
    for (const char* key : {"release", "stranger"}) {
      // -W makes keys without a password, so nothing prompts. += appends the extension to the file
      // name without adding a separator.
      ASSERT_TRUE(minisign({"-G", "-W", "-p", (path(key) += ".pub").string(), "-s", (path(key) += ".key").string()}))
          << "the minisign tool is needed (scripts/setup.sh installs it)";
    }
  }
  static void TearDownTestSuite() { delete dir_; }
  void SetUp() override {
    package_ = path(kName);
    // Written afresh for each test, because one of them changes the package.
    write_text(package_, "installer bytes \x01\x02");
    set_update_public_key_for_tests(public_key("release"));
  }
  void TearDown() override { set_update_public_key_for_tests(""); }

  static fs::path path(const std::string& name) { return dir_->path() / name; }
  static std::string public_key(const std::string& key) {
    std::string text = read_text(path(key) += ".pub");
    // The tool's .pub file has a comment line first and the base64 key on the second line.
    std::string line = text.substr(text.find('\n') + 1);
    return line.substr(0, line.find('\n'));
  }
  // The signature file the tool writes for the package, with the extra arguments given.
  std::string sign(const std::string& key, std::vector<std::string> extra = {}) {
    // Each call reuses this file, so the text is returned and earlier signatures stay usable.
    fs::path sig = path("package.minisig");
    std::vector<std::string> args{"-S", "-s", (path(key) += ".key").string(), "-x", sig.string(), "-m", package_.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    EXPECT_TRUE(minisign(args));
    return read_text(sig);
  }
  std::string verify(const std::string& signature_file, const std::string& version = "2.2.0") {
    // The manifest carries the whole signature file in base64, so it is wrapped the same way here.
    auto result = verify_update_signature(package_, base64_encode(signature_file), version);
    return result ? "ok" : result.error();
  }

  static testing_support::TempFolder* dir_;
  fs::path package_;
};

testing_support::TempFolder* RealMinisign::dir_ = nullptr;

TEST_F(RealMinisign, SignaturesTheToolWritesAreAcceptedForTheOfferedVersion) {
  struct Case {
    std::vector<std::string> extra;
    std::string version;
    std::string want;
  };
  // The version comes from the signed file name, of which only the part after the last backslash
  // counts. All rows but the last are validly signed, so a wrong version, a .zip name or no file:
  // entry fails on the name alone.
  const Case cases[] = {
      {{}, "2.2.0", "ok"},  // the default comment: timestamp, tab, file:<name>, tab, hashed
      {{}, "2.2.1", kVersionMismatch},
      {{"-t", std::string("file:") + kName}, "2.2.0", "ok"},
      {{"-t", std::string("timestamp:1\tfile:C:\\build\\") + kName + "\thashed"}, "2.2.0", "ok"},
      {{"-t", "timestamp:1\tfile:Vexlo_2.1.1_x64-setup.exe\thashed"}, "2.2.0", kVersionMismatch},
      {{"-t", "timestamp:1\tfile:Vexlo_2.2.0_x64.zip\thashed"}, "2.2.0", kVersionMismatch},
      {{"-t", "release 2.2.0"}, "2.2.0", kVersionMismatch},
      {{"-l"}, "2.2.0", kBadSignature},  // the older form that signs the file itself
  };
  for (const Case& c : cases) {
    std::string signature = sign("release", c.extra);
    EXPECT_EQ(verify(signature, c.version), c.want) << signature;
  }
}

TEST_F(RealMinisign, TamperedWrongKeyAndTruncatedSignaturesAreRefused) {
  const std::string good = sign("release");
  // The refusals below prove something only if the untouched signature passes.
  ASSERT_EQ(verify(good), "ok");
  std::vector<std::string> lines;
  std::istringstream in(good);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The lines are untrusted comment, signature, trusted comment and global signature, and the
  // cases index them in that order.
  ASSERT_EQ(lines.size(), 4u);
  auto joined = [](const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) out += part + "\n";
    return out;
  };
  std::string other_comment = good;
  // One added space leaves the comment readable but no longer what the global signature covers.
  other_comment.replace(other_comment.find("file:"), 5, "file: ");
  std::string flipped_signature = lines[1];
  // Character 20 starts at byte 15, past the 2 algorithm and 8 key id bytes, so only the signature
  // proper changes and the text stays valid base64.
  flipped_signature[20] = flipped_signature[20] == 'A' ? 'B' : 'A';

  struct Case {
    const char* name;
    std::string signature;
    std::string want;
  };
  // The cuts at 40 and 44 characters are multiples of four, so they still decode, to 30 and 33
  // bytes, and fail on length.
  const Case cases[] = {
      {"another key", sign("stranger"), kBadSignature},
      {"trusted comment edited", other_comment, kBadSignature},
      {"signature bytes changed", joined({lines[0], flipped_signature, lines[2], lines[3]}), kBadSignature},
      {"global signature missing", joined({lines[0], lines[1], lines[2]}), kBadFormat},
      {"signature line cut short", joined({lines[0], lines[1].substr(0, 40), lines[2], lines[3]}), kBadFormat},
      {"global signature cut short", joined({lines[0], lines[1], lines[2], lines[3].substr(0, 44)}), kBadFormat},
      {"untrusted comment only", joined({lines[0]}), kBadFormat},
  };
  // Must run before the package is rewritten, or each row would fail for that reason.
  for (const Case& c : cases) EXPECT_EQ(verify(c.signature), c.want) << c.name;

  // The package changed after signing.
  write_text(package_, "installer bytes \x01\x03");
  EXPECT_EQ(verify(good), kBadSignature);
  write_text(package_, "");
  EXPECT_EQ(verify(good), kBadSignature);
}

}  // namespace
}  // namespace vexlo
