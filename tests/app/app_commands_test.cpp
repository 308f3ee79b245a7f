#include <gtest/gtest.h>

#include "core/log.hpp"
#include "core/settings_snapshot.hpp"
#include "desktop/scripted_pages.hpp"
#include "platform/sim/machine.hpp"

namespace vexlo {
namespace {

using test::Answer;
using test::ScriptedPage;
using test::TestApp;
using testing_support::read_file_text;

sim::Json shell_opens() {
  auto& log = sim::machine_log();
  std::lock_guard lock(log.mutex);
  return log.shell;
}

std::vector<std::string> lines_with(const std::string& text, const std::string& needle) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (line.find(needle) != std::string::npos) out.push_back(line);
    start = end + 1;
  }
  return out;
}

class OpenExternalLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_log_dir_for_tests();
    std::filesystem::create_directories(app.folder() / "logs");
    set_log_dir(app.folder() / "logs");
  }
  void TearDown() override { reset_log_dir_for_tests(); }
  std::string log_text() { return read_file_text(app.folder() / "logs" / ("app-" + today_date_string() + ".log")); }

  TestApp app;
};

TEST_F(OpenExternalLinkTest, OpensOnlyWebLinksInTheirNormalForm) {
  const std::string long_tail(400, 'a');
  struct Case {
    std::string url;
    fw::Json answer;          // the value, or the error text when `ok` is false
    bool ok;
    const char* opened;       // what the shell got, if anything
    std::string logged;       // the refusal as logged, if any
  } cases[] = {
      {"HTTPS://Example.COM", true, true, "https://example.com/", ""},
      {" http://example.com:80/a b?q=\xE4\xB8\xAD#x ", true, true, "http://example.com/a%20b?q=%E4%B8%AD#x", ""},
      {"https://\xE4\xBE\x8B\xE5\xAD\x90.com/", true, true, "https://xn--fsqu00a.com/", ""},
      {"mailto:someone@example.com", false, true, nullptr, "mailto:someone@example.com"},
      {"file:///C:/Windows/System32/calc.exe", false, true, nullptr, "file:///C:/Windows/System32/calc.exe"},
      {"javascript:alert(1)", false, true, nullptr, "javascript:alert(1)"},
      {"ftp://user:s3cret@files.example.com/x", false, true, nullptr, "ftp://***@files.example.com/x"},
      {"mailto:" + long_tail, false, true, nullptr, ("mailto:" + long_tail).substr(0, 300)},
      {"example.com", "链接格式无效", false, nullptr, ""},
      {"https://", "链接格式无效", false, nullptr, ""},
      {"https://exa mple.com", "链接格式无效", false, nullptr, ""},
      {"", "链接格式无效", false, nullptr, ""},
  };
  const std::string prefix = "[INFO] openExternalLink 拒绝非 http(s) 链接: ";
  for (const auto& c : cases) {
    auto shell_before = shell_opens().size();
    auto log_before = lines_with(log_text(), prefix).size();
    auto [ok, value] = app.call("open_external_link", {{"url", c.url}});
    EXPECT_EQ(ok, c.ok) << c.url;
    EXPECT_EQ(value, c.answer) << c.url;
    auto shell = shell_opens();
    if (c.opened) {
      ASSERT_EQ(shell.size(), shell_before + 1) << c.url;
      EXPECT_EQ(shell.back(), (sim::Json{{"verb", "open"}, {"file", c.opened}, {"params", ""}}));
    } else {
      EXPECT_EQ(shell.size(), shell_before) << c.url << ": nothing is opened";
    }
    auto refusals = lines_with(log_text(), prefix);
    if (c.logged.empty()) {
      EXPECT_EQ(refusals.size(), log_before) << c.url;
    } else {
      ASSERT_EQ(refusals.size(), log_before + 1) << c.url;
      // The whole message is cut to the log's line limit as well.
      auto message = sanitize_log_text("openExternalLink 拒绝非 http(s) 链接: " + c.logged);
      EXPECT_TRUE(refusals.back().ends_with("[INFO] " + message)) << refusals.back();
    }
  }
  EXPECT_EQ(log_text().find("s3cret"), std::string::npos);

  auto [ok, value] = app.call("open_external_link", fw::Json::object());
  EXPECT_FALSE(ok);
  EXPECT_EQ(value, fw::Json("invalid args `url` for command `open_external_link`: command open_external_link missing "
                            "required key url"));
}

TEST(AppCommands, VersionPortableModeAndSettings) {
  TestApp app;
  testing_support::ScopedEnv env;
  env.unset("VEXLO_PORTABLE_DIR").unset("PORTABLE_EXECUTABLE_DIR");
  EXPECT_EQ(app.call("get_app_version"), (std::pair<bool, fw::Json>{true, "2.1.0"}));
  EXPECT_EQ(app.call("is_portable_build"), (std::pair<bool, fw::Json>{true, false}));
  env.set("VEXLO_PORTABLE_DIR", "");
  EXPECT_EQ(app.call("is_portable_build"), (std::pair<bool, fw::Json>{true, true})) << "present, even empty";

  app.state().settings.lock()->theme = "sakura";
  auto [ok, settings] = app.call("get_settings");
  ASSERT_TRUE(ok);
  EXPECT_EQ(settings["theme"], "sakura");
  EXPECT_EQ(settings["maxItems"], 500);
  EXPECT_EQ(settings, fw::Json(settings_to_json(snapshot_settings(app.state()))));
}

TEST(AppCommands, SignalEventsReachEveryWindowWithNull) {
  TestApp app;
  app.add_window("main");
  app.add_window("notes");
  ScriptedPage main(app.handle(), "main", Answer::Success);
  ScriptedPage notes(app.handle(), "notes", Answer::Success);
  emit_signal_event(app.handle(), "settings-changed");
  emit_signal_event(app.handle(), "not a valid name!");  // refused, silently
  for (auto* page : {&main, &notes}) {
    for (int i = 0; i < 200 && page->events().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(page->events(), (std::vector<std::pair<std::string, std::string>>{{"settings-changed", "null"}}));
  }
}

}  // namespace
}  // namespace vexlo
