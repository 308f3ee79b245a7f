/*
 * Submits error reports to a local HTTP server and checks the payload, the retries, the cooldown,
 * the refused endpoints, the log excerpt and the gzip format. The fixture directs the report URL
 * to that server and replaces the retry wait with a recorder, so delays are checked without
 * sleeping. Today's log must hold a warning or an error before a request goes out, which is why
 * SetUp writes one.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <mutex>

#include "core/log.hpp"
#include "core/state.hpp"
#include "diagnostics/error_report.hpp"
#include "platform/clock.hpp"
#include "diagnostics/report_server.hpp"
#include "storage/storage_fixture.hpp"

namespace vexlo {
namespace {

using test::Reply;
using test::ReportServer;

// Inflates in a single call, so the result has to fit into the 1 MiB buffer; a longer one would
// not reach Z_STREAM_END.
std::string gunzip(const std::string& data) {
  z_stream s{};
  // 15 is the largest window size, and adding 16 makes zlib expect a gzip header and trailer
  // instead of its own wrapper.
  inflateInit2(&s, 15 + 16);
  std::string out(1 << 20, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&s, Z_FINISH);
  EXPECT_EQ(rc, Z_STREAM_END);
  out.resize(s.total_out);
  inflateEnd(&s);
  return out;
}

class ErrorReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(state_.logs_dir);
    reset_log_dir_for_tests();
    set_log_dir(state_.logs_dir);
    ::setenv("VEXLO_REPORT_URL", server_.url().c_str(), 1);
    set_report_retry_wait([this](int ms) { waits_.push_back(ms); });
    // One warning is enough to make a report worthwhile. The blank line at the end is there to be
    // dropped: the logs content expected in the payload does not have it.
    write_today("[2026-12-14 10:00:00] [WARN] [net] 重试\n[2026-12-14 10:00:01] [INFO] [app] ok\n\n");
  }
  void TearDown() override {
    // The hook captures this fixture and writes to waits_, so it has to go before the members are
    // destroyed.
    set_report_retry_wait(nullptr);
    ::unsetenv("VEXLO_REPORT_URL");
    reset_log_dir_for_tests();
  }
  void write_today(const std::string& text) {
    std::ofstream(state_.logs_dir / ("app-" + today_date_string() + ".log"), std::ios::binary) << text;
  }
  // The callback supplies the env block, so the payload can be checked without collecting real
  // machine details.
  std::expected<std::int64_t, ReportError> submit(std::optional<std::string> note = std::nullopt) {
    return submit_error_report_with(state_, note, [] { return OrderedJson{{"probe", 1}}; });
  }

  test::TempDir dir_;
  // Declared after dir_, whose path it needs. Members are destroyed in reverse order, so the state
  // is gone before the folder is.
  AppState state_{dir_.path()};
  ReportServer server_;
  std::vector<int> waits_;
};

TEST_F(ErrorReportTest, SendsGzipJsonAndHonoursTheCooldown) {
  server_.answer({{200, R"({"ok":true,"id":42})"}});
  auto result = submit("卡住了");
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(*result, 42);
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& req = requests[0];
  EXPECT_EQ(req.get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(req.get_header_value("Content-Encoding"), "gzip");
  // The server undoes the Content-Encoding itself; the gzip bytes are checked by the Gzip test.
  auto payload = OrderedJson::parse(req.body);
  std::vector<std::string> keys;
  for (auto& [k, v] : payload.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"serialNumber", "appVersion", "buildType", "updateUrl", "clientTime", "note",
                                            "env", "logDiagnosis", "logs"}));
  EXPECT_EQ(payload["note"], "卡住了");
  EXPECT_EQ(payload["appVersion"], "2.1.0");
  EXPECT_EQ(payload["env"]["probe"], 1);
  EXPECT_EQ(payload["logDiagnosis"]["warnCount"], 1);
  EXPECT_EQ(payload["logs"]["days"], 5);
  EXPECT_EQ(payload["logs"]["files"][0], "app-" + today_date_string() + ".log");
  EXPECT_EQ(payload["logs"]["content"], "[2026-12-14 10:00:00] [WARN] [net] 重试\n[2026-12-14 10:00:01] [INFO] [app] ok\n");
  EXPECT_EQ(payload["logs"]["truncated"], false);

  auto again = submit();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "刚刚已上报过，请稍后再试");
  // A refusal by the cooldown is not a failure, and the request count below stays at 1 because
  // nothing was sent.
  EXPECT_FALSE(again.error().failed);
  EXPECT_EQ(server_.requests().size(), 1u);

  // Moves the simulated clock on by 60 seconds, which is enough to end the cooldown that the first
  // success started. The server repeats its last answer, so no new one has to be queued.
  platform::advance_clock_ms(60'000);
  auto later = submit();
  ASSERT_TRUE(later);
  auto second = OrderedJson::parse(server_.requests().back().body);
  EXPECT_FALSE(second.contains("note"));
}

TEST_F(ErrorReportTest, ServiceAnswers) {
  // The last reply repeats, so a single 503 answers all three attempts. waits holds the pauses
  // between attempts and so has one entry fewer than attempts. An id means success; without one,
  // message and failed describe the error.
  struct Case {
    std::vector<Reply> replies;
    std::optional<std::int64_t> id;
    std::string message;  // prefix for failures
    bool failed;
    std::size_t attempts;
    std::vector<int> waits;
  };
  // Of the statuses here, only 503 is retried. A 429 is refused with failed = false. The id must
  // be an integer within the signed 64-bit range: 9223372036854775808 is one above the maximum and
  // is turned down like 1.5, while -7 is accepted.
  std::vector<Case> cases = {
      {{{503, ""}, {503, ""}, {200, R"({"ok":true,"id":42})"}}, 42, "", false, 3, {250, 500}},
      {{{503, ""}}, std::nullopt, "上报失败：服务端暂时不可用（HTTP 503）", true, 3, {250, 500}},
      {{{400, R"({"error":"x"})"}}, std::nullopt, "服务端拒绝了上报（HTTP 400：x）", true, 1, {}},
      {{{403, "no"}}, std::nullopt, "服务端拒绝了上报（HTTP 403）", true, 1, {}},
      {{{429, ""}}, std::nullopt, "提交过于频繁，请稍后再试", false, 1, {}},
      {{{429, R"({"error":"慢点"})"}}, std::nullopt, "慢点", false, 1, {}},
      {{{200, R"({"ok":true,"id":1.5})"}}, std::nullopt, "上报响应缺少编号", true, 1, {}},
      {{{200, R"({"ok":true,"id":9223372036854775808})"}}, std::nullopt, "上报响应缺少编号", true, 1, {}},
      {{{200, R"({"ok":true})"}}, std::nullopt, "上报响应缺少编号", true, 1, {}},
      {{{200, R"({"ok":false})"}}, std::nullopt, "服务端拒绝了本次上报", true, 1, {}},
      {{{200, R"({"ok":false,"error":"坏"})"}}, std::nullopt, "坏", true, 1, {}},
      {{{200, "not json"}}, std::nullopt, "上报响应格式异常: ", true, 1, {}},
      {{{200, R"({"ok":true,"id":-7})"}}, -7, "", false, 1, {}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    // A success leaves the cooldown running, which would turn the next case away before it sent
    // anything.
    state_.report_cooldown.store(0);
    waits_.clear();
    // Also drops the requests recorded so far, so the count below belongs to this case alone.
    server_.answer(c.replies);
    auto result = submit();
    EXPECT_EQ(server_.requests().size(), c.attempts) << i;
    EXPECT_EQ(waits_, c.waits) << i;
    if (c.id) {
      ASSERT_TRUE(result) << i << result.error().message;
      EXPECT_EQ(*result, *c.id);
      EXPECT_GT(state_.report_cooldown.load(), 0) << i;
    } else {
      ASSERT_FALSE(result) << i;
      EXPECT_TRUE(result.error().message.starts_with(c.message)) << i << " " << result.error().message;
      EXPECT_EQ(result.error().failed, c.failed) << i;
      // Only a success may start the cooldown; after a failed or refused report the user can try
      // again at once.
      EXPECT_EQ(state_.report_cooldown.load(), 0) << i;
    }
  }
}

TEST_F(ErrorReportTest, NothingToReportAndRefusedEndpointsSendNothing) {
  // Overwrites the log from SetUp, leaving one INFO line and so nothing worth reporting.
  write_today("[2026-12-14 10:00:01] [INFO] [app] ok\n");
  auto quiet = submit();
  ASSERT_FALSE(quiet);
  EXPECT_EQ(quiet.error().message, "最近日志未发现异常，无需上报");
  EXPECT_FALSE(quiet.error().failed);
  EXPECT_TRUE(server_.requests().empty());

  // An ERROR line gets past the log check, so the refusal that follows comes from the endpoint.
  write_today("[2026-12-14 10:00:00] [ERROR] [x] y\n");
  ::setenv("VEXLO_REPORT_URL", "http://reports.example.com/api/error-reports", 1);
  auto plain = submit();
  ASSERT_FALSE(plain);
  EXPECT_TRUE(plain.error().failed);
  EXPECT_TRUE(server_.requests().empty());

  ::setenv("VEXLO_REPORT_URL", "   ", 1);
  // A value made of spaces counts as unset and gives the default address.
  EXPECT_EQ(report_endpoint(), kDefaultReportUrl);
  for (auto [url, allowed] : std::vector<std::pair<std::string, bool>>{{"https://r.example/api/error-reports", true},
                                                                      {"http://127.0.0.1:9/x", true},
                                                                      {"http://localhost:9/x", true},
                                                                      {"http://[::1]:9/x", true},
                                                                      {"http://10.0.0.1/x", false},
                                                                      {"ftp://127.0.0.1/x", false},
                                                                      {"not a url", false}})
    EXPECT_EQ(report_endpoint_allowed(url), allowed) << url;
}

TEST_F(ErrorReportTest, UnreachableServiceFailsAfterThreeAttempts) {
  ::setenv("VEXLO_REPORT_URL", "http://127.0.0.1:1/api/error-reports", 1);
  auto result = submit();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().failed);
  EXPECT_EQ(result.error().message, "上报失败：无法连接到服务器");
  // A failed connection is retried like a 503, with the same two pauses between three attempts.
  EXPECT_EQ(waits_, (std::vector<int>{250, 500}));
}

TEST_F(ErrorReportTest, ExcerptKeepsTheNewestLinesWithinTheBudget) {
  write_today("aaaa\nbbbb\ncccc\n");
  std::ofstream(state_.logs_dir / "app-2000-01-01.log") << "old\n";
  // Each line takes 5 bytes with its newline, so 10 bytes hold the last two. With 3 bytes not even
  // the newest line fits, and the content is empty, not a cut line.
  auto excerpt = collect_log_excerpt(10);
  EXPECT_EQ(excerpt["content"], "bbbb\ncccc\n");
  EXPECT_EQ(excerpt["truncated"], true);
  auto oversized = collect_log_excerpt(3);
  EXPECT_EQ(oversized["content"], "");
  // The log from 2000 is too old to be picked up, so today's file is the only one listed.
  EXPECT_EQ(excerpt["files"].size(), 1u);
}

TEST(Gzip, RoundTripsAndHasTheFixedHeader) {
  auto packed = gzip_compress("hello hello hello");
  ASSERT_TRUE(packed);
  EXPECT_EQ(gunzip(*packed), "hello hello hello");
  // The length is given explicitly because the header contains zero bytes, which would otherwise
  // end the string early.
  EXPECT_EQ(packed->substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));
}

}  // namespace
}  // namespace vexlo
