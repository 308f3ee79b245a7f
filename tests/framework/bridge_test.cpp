/*
 * Drives the bridge over HTTP and checks both what the client gets back and what reached the host.
 * The tests go from admission (token, cookie, one-time code) through assets and command answers to
 * stopping, event streams, scheme requests and control operations. A test that needs special
 * behaviour sets the host's function first, then sends, and reads the host's records under its
 * mutex while other threads may still write them. One-time codes and environment variables are
 * tested without a server, the codes on a clock that the test moves by hand.
 */
#include <atomic>

#include "bridge_fixture.hpp"
#include "framework/bridge/auth.hpp"

namespace vexlo::fw {
namespace {

using namespace test;

// The host must stay untouched in every row, also in those answered 200: the bridge serves assets
// by itself, without asking the host.
TEST_F(BridgeTest, RefusesWithoutExecutingAnything) {
  const std::string port = std::to_string(bridge->port());
  const std::string cookie = "vexlo_token_" + port + "=";
  struct Case {
    const char* name;
    std::string method;
    std::string path;
    httplib::Headers headers;
    std::string body;
    int status;
  };
  const std::vector<Case> cases = {
      {"no token", "POST", "/ipc/get_settings", {{"X-Vexlo-Window", "main"}}, "{}", 403},
      {"no token for a page", "GET", "/index.html", {}, "", 403},
      {"bad bearer", "POST", "/ipc/get_settings", {{"Authorization", "Bearer nope"}, {"X-Vexlo-Window", "main"}}, "{}",
       403},
      {"token prefix", "GET", "/events?window=main", {{"Authorization", "Bearer t0k3n"}}, "", 403},
      {"bad cookie", "GET", "/events?window=main", {{"Cookie", cookie + "nope"}}, "", 403},
      {"cookie of another port", "GET", "/assets/app.js", {{"Cookie", "vexlo_token_1=" + kToken}}, "", 403},
      {"bad token query", "GET", "/index.html?token=nope", {}, "", 403},
      {"foreign host", "GET", "/events?window=main", auth({{"Host", "evil.example:" + port}}), "", 403},
      {"host without port", "GET", "/assets/app.js", auth({{"Host", "127.0.0.1"}}), "", 403},
      {"foreign origin", "POST", "/ipc/get_settings",
       auth({{"X-Vexlo-Window", "main"}, {"Origin", "http://127.0.0.1:8000"}}), "{}", 403},
      {"ipc by GET", "GET", "/ipc/get_settings", auth({{"X-Vexlo-Window", "main"}}), "", 405},
      {"page by POST", "POST", "/index.html", auth(), "{}", 405},
      {"events by DELETE", "DELETE", "/events?window=main", auth(), "", 405},
      {"missing window header", "POST", "/ipc/get_settings", auth(), "{}", 400},
      {"oversize body", "POST", "/ipc/get_settings", auth({{"X-Vexlo-Window", "main"}}), std::string(8192, ' '), 413},
      {"unknown path", "GET", "/nope.html", auth(), "", 404},
      {"sim control off", "POST", "/__sim/state", auth(), "{}", 404},
      {"cookie from another site's page", "GET", "/events?window=main",
       {{"Cookie", cookie + kToken}, {"Sec-Fetch-Site", "cross-site"}}, "", 403},
      {"cookie from another port's page", "GET", "/scheme/clip-preview/file/x",
       {{"Cookie", cookie + kToken}, {"Sec-Fetch-Site", "same-site"}}, "", 403},
      {"cookie without a sign of its page", "GET", "/events?window=main", {{"Cookie", cookie + kToken}}, "", 403},
      {"cookie on a post from another port", "POST", "/ipc/get_settings",
       {{"Cookie", cookie + kToken}, {"X-Vexlo-Window", "main"}, {"Sec-Fetch-Site", "same-site"}}, "{}", 403},
      {"cookie from the own page", "GET", "/assets/app.js",
       {{"Cookie", cookie + kToken}, {"Sec-Fetch-Site", "same-origin"}}, "", 200},
      {"cookie with the own origin", "GET", "/assets/app.js",
       {{"Cookie", cookie + kToken}, {"Origin", "http://127.0.0.1:" + port}}, "", 200},
      {"cookie on an address the user typed", "GET", "/index.html",
       {{"Cookie", cookie + kToken}, {"Sec-Fetch-Site", "none"}}, "", 200},
      {"localhost is this host", "GET", "/assets/app.js", auth({{"Host", "localhost:" + port}}), "", 200},
      {"own origin", "GET", "/assets/app.js", auth({{"Origin", "http://localhost:" + port}}), "", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = send(c.method, c.path, c.headers, c.body);
    // This asks only whether an HTTP answer came at all; a refusal is an answer too.
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, c.status);
    EXPECT_TRUE(host.saw_nothing());
  }
}

TEST_F(BridgeTest, PageWithTokenSetsTheCookieThatAuthenticatesLaterRequests) {
  // The token stands between two other query fields, so it must be found anywhere in the query.
  // Asking for identity keeps the body comparable with kIndex.
  auto page = send("GET", "/index.html?window=passwords&token=" + kToken + "&label=passwords",
                   {{"Accept-Encoding", "identity"}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body, kIndex);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page->get_header_value("Content-Security-Policy"), kCsp);
  const std::string set_cookie = page->get_header_value("Set-Cookie");
  // The semicolon checked after this pair shows that the cookie's value ends with the token and
  // that attributes follow.
  const std::string pair = "vexlo_token_" + std::to_string(bridge->port()) + "=" + kToken;
  EXPECT_TRUE(set_cookie.starts_with(pair + ";")) << set_cookie;
  EXPECT_NE(set_cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(set_cookie.find("SameSite=Strict"), std::string::npos);

  // The client stores no cookies, so the test hands the pair back itself, behind a foreign cookie
  // that must be skipped. The query plays no part in finding the file, and gzip alone does not
  // admit brotli, so the script arrives unpacked.
  auto script = send("GET", "/assets/app.js?v=2",
                     {{"Cookie", "other=1; " + pair}, {"Sec-Fetch-Site", "same-origin"}, {"Accept-Encoding", "gzip"}});
  ASSERT_TRUE(script);
  EXPECT_EQ(script->status, 200);
  EXPECT_EQ(script->body, kScript);
  EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  // The policy goes out with the page; the script it loads carries none.
  EXPECT_FALSE(script->has_header("Content-Security-Policy"));
  EXPECT_FALSE(script->has_header("Content-Encoding"));

  // The bare root is answered with the same page as /index.html.
  auto root = send("GET", "/?token=" + kToken, {{"Accept-Encoding", "identity"}});
  ASSERT_TRUE(root);
  EXPECT_EQ(root->status, 200);
  EXPECT_EQ(root->body, kIndex);
}

// The address handed to the user's browser carries a one-time code: it opens the page (and gives the
// token's cookie) once; the same code again, another program's guess, or the code where no page is asked
// for opens nothing. A tab that holds the cookie the code bought reloads at the same address (F5, a tab
// the browser restores, the page's own reload): the cookie lets it in whatever spent code it carries.
TEST_F(BridgeTest, AOneTimeCodeOpensThePageOnceAndItsCookieReloadsIt) {
  const std::string code = bridge->one_time_code();
  // This issues a second code, which must leave the first one valid: the first row below still
  // redeems it.
  EXPECT_NE(code, bridge->one_time_code()) << "a new code each time";
  EXPECT_EQ(code.size(), 64u);
  EXPECT_EQ(code.find(kToken), std::string::npos);
  const std::string pair = "vexlo_token_" + std::to_string(bridge->port()) + "=" + kToken;
  const std::string page = "/index.html?label=main&code=";

  // The rows depend on their order: the first spends the code, and the later rows that carry it
  // rely on that.
  struct Case {
    const char* what;
    std::string target;
    httplib::Headers headers;
    int status;
    // A page opened at an address with a code sets the cookie, even if the code is spent and the
    // old cookie let it in. Without a code the cookie is not set again.
    bool sets_cookie;
  } cases[] = {
      {"a valid code, no cookie", page + code, {}, 200, true},
      {"the spent code, no cookie", page + code, {}, 403, false},
      {"the spent code with its cookie (a reload)", page + code, {{"Cookie", pair}, {"Sec-Fetch-Site", "none"}}, 200,
       true},
      {"the spent code with its cookie from the page itself", page + code,
       {{"Cookie", pair}, {"Sec-Fetch-Site", "same-origin"}}, 200, true},
      {"the spent code with its cookie from another site", page + code,
       {{"Cookie", pair}, {"Sec-Fetch-Site", "cross-site"}}, 403, false},
      {"the spent code with a wrong cookie", page + code,
       {{"Cookie", "vexlo_token_" + std::to_string(bridge->port()) + "=nope"}, {"Sec-Fetch-Site", "none"}}, 403, false},
      {"no code, the cookie", "/index.html?label=main", {{"Cookie", pair}, {"Sec-Fetch-Site", "none"}}, 200, false},
      {"a code never issued", page + std::string(64, 'a'), {}, 403, false},
      {"an empty code", page, {}, 403, false},
      {"a code on a call", "/ipc/get_settings?code=" + bridge->one_time_code(), {}, 403, false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.headers.emplace("Accept-Encoding", "identity");
    // The call goes out by POST so that its 403 speaks of the missing token; a wrong method would
    // be answered 405.
    auto res = send(c.target.starts_with("/ipc/") ? "POST" : "GET", c.target, c.headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->has_header("Set-Cookie"), c.sets_cookie);
    if (c.sets_cookie) {
      EXPECT_TRUE(res->get_header_value("Set-Cookie").starts_with(pair + ";"));
    }
    if (c.status == 200) {
      EXPECT_EQ(res->body, kIndex);
    }
  }
  EXPECT_TRUE(host.saw_nothing());
}

TEST(OneTimeCodes, ExpireAndOnlyTheNewestAreKept) {
  auto now = std::chrono::steady_clock::time_point{};
  // The codes ask this function for the time, and it reads now by reference, so changing now moves
  // their clock without any waiting.
  bridge::OneTimeCodes codes([&] { return now; });
  const std::string late = codes.issue();
  // A code is dead once its age equals kLifetime, not only when it is older.
  now += bridge::OneTimeCodes::kLifetime;
  EXPECT_FALSE(codes.redeem(late)) << "expired";
  std::vector<std::string> issued;
  // The <= issues one code more than may live, so exactly the oldest is pushed out and issued[1]
  // becomes the oldest that still works.
  for (std::size_t i = 0; i <= bridge::OneTimeCodes::kMaxLive; ++i) issued.push_back(codes.issue());
  EXPECT_FALSE(codes.redeem(issued.front())) << "the oldest made room";
  EXPECT_TRUE(codes.redeem(issued.back()));
  // Redeeming the newest code must not have touched this one; the second attempt then shows that a
  // code works once.
  EXPECT_TRUE(codes.redeem(issued[1]));
  EXPECT_FALSE(codes.redeem(issued[1]));
}

TEST_F(BridgeTest, AssetsGoOutCompressedWhenTheClientTakesBrotli) {
  httplib::Client client("127.0.0.1", bridge->port());
  // Left to itself the client may unpack the body, which could then not be compared with the
  // packed bytes.
  client.set_decompress(false);
  auto res = client.Get("/index.html", auth({{"Accept-Encoding", "gzip, deflate, br"}}));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Encoding"), "br");
  EXPECT_EQ(res->body, index_br());
  EXPECT_EQ(res->get_header_value("Content-Security-Policy"), kCsp);

  // Naming br with a weight of zero is a refusal, so the plain page comes although the word
  // appears in the header.
  auto refused = client.Get("/index.html", auth({{"Accept-Encoding", "br;q=0, gzip"}}));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->body, kIndex);

  // A browser sends Service-Worker: script when it fetches a worker. The answering header lets
  // that worker control the whole origin, wherever its script lies.
  auto worker = client.Get("/sw.js", auth({{"Service-Worker", "script"}, {"Accept-Encoding", "identity"}}));
  ASSERT_TRUE(worker);
  EXPECT_EQ(worker->status, 200);
  EXPECT_EQ(worker->get_header_value("Service-Worker-Allowed"), "/");
}

TEST_F(BridgeTest, IpcAnswersCarryTheValueOrTheRejection) {
  host.on_invoke = [](const InvokeRequest& req, InvokeResponderPtr r) {
    // A rejection is a normal outcome of a call: the status stays 200 and the ok field tells the
    // two apart.
    if (req.command == "get_settings") r->resolve(Json{{"theme", "dark"}, {"list", {1, 2}}});
    else r->reject("Command " + req.command + " not found");
  };
  auto ok = ipc("get_settings", R"({"a":1})", "notes");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->get_header_value("Content-Type"), "application/json");
  // The keys come out sorted, list before theme, though they were given the other way round.
  EXPECT_EQ(ok->body, R"({"ok":true,"value":{"list":[1,2],"theme":"dark"}})");

  // The command name reaches the host with its case unchanged, so this is a different command from
  // get_settings.
  auto bad = ipc("Get_Settings", "");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 200);
  EXPECT_EQ(bad->body, R"({"ok":false,"error":"Command Get_Settings not found"})");

  std::lock_guard lock(host.mutex);
  ASSERT_EQ(host.invokes.size(), 2u);
  EXPECT_EQ(host.invokes[0].command, "get_settings");
  EXPECT_EQ(host.invokes[0].payload, Json({{"a", 1}}));
  EXPECT_EQ(host.invokes[0].window_label, "notes");
  EXPECT_EQ(host.invokes[1].payload, Json::object());  // an empty body is an empty argument object
}

TEST_F(BridgeTest, AnAnswerInPiecesArrivesWhole) {
  // A value of several pieces with a multi-byte character across each boundary.
  std::string value = "\"";
  // Seven steps add one 3-byte character and six pairs of letters, 15 bytes in all, until the
  // value is longer than three pieces.
  for (std::size_t i = 0; value.size() < 3 * TextPieces::kPieceBytes + 100; ++i) value += i % 7 ? "ab" : "中";
  value += "\"";
  host.on_invoke = [&](const InvokeRequest&, InvokeResponderPtr r) {
    TextPieces pieces;
    for (std::size_t at = 0; at < value.size(); at += 1000) pieces.append(std::string_view(value).substr(at, 1000));
    r->resolve_json_text(std::move(pieces));
  };
  auto answer = ipc("get_clipboard_history", "{}");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  // The wrapping takes 20 bytes: 19 for the text up to the colon after "value", and one for the
  // closing brace. value.size() counts bytes, not characters, as Content-Length does.
  EXPECT_EQ(answer->get_header_value("Content-Length"), std::to_string(value.size() + 20));
  EXPECT_TRUE(answer->body == R"({"ok":true,"value":)" + value + "}");
}

TEST_F(BridgeTest, AnAnswerHandedOnWhileWrittenGoesOutAtOnceOrIsCutOffWhenItFails) {
  // The command writes through the outlet until a buffer it sent comes back to be written again (the
  // answer is under way then), then ends as the case says.
  struct Case {
    const char* name;
    bool in_background;  // else it ends before the bridge has begun sending
    bool fails;
  };
  for (const Case c :
       {Case{"streamed", true, false}, Case{"fails under way", true, true},
        Case{"ends before sending", false, false}, Case{"fails before sending", false, true}}) {
    SCOPED_TRACE(c.name);
    std::thread writing;
    host.on_invoke = [&](const InvokeRequest&, InvokeResponderPtr r) {
      // Holding c by reference works because the writing thread is joined before the loop moves on
      // to the next case.
      auto write = [&c, r] {
        ASSERT_NE(r->outlet(), nullptr);
        TextPieces out;
        // From here on, full pieces go to the outlet as they fill up instead of gathering in out
        // until the end.
        out.send_full_pieces_to(r->outlet());
        out.push_back('"');
        // Only addresses are kept and compared, to recognise a buffer that comes back; the memory
        // behind them is not read through this list.
        std::vector<const char*> used;
        // Each round writes kPieceBytes + 2 bytes, so three rounds fill more than two pieces. The
        // 64 rounds are an upper limit for a writer that gets no buffer back sooner.
        for (int i = 0; i < (c.in_background ? 64 : 3); ++i) {
          const char* current = out.pieces().back().data();
          if (used.empty() || used.back() != current) used.push_back(current);
          out.append(std::string(TextPieces::kPieceBytes - 1, i % 2 ? 'a' : 'b'));
          out.append("中");  // across the boundary
          const char* now = out.pieces().back().data();
          // The current buffer is itself in the list, so finding the address there is not enough:
          // the writer must also have moved on to another buffer.
          if (c.in_background && now != current && std::find(used.begin(), used.end(), now) != used.end())
            break;
        }
        out.push_back('"');
        if (c.fails) return r->reject(Json("出错了"));
        r->resolve_json_text(std::move(out));
      };
      // In the background, on_invoke returns while the value is still being written, which lets
      // the bridge start sending. Run in place, the command has ended before the bridge gets its
      // turn.
      if (c.in_background) {
        writing = std::thread(write);
      } else {
        write();
      }
    };
    auto answer = ipc("get_clipboard_history", "{}");
    // Joined before either continue below: assigning a new thread to one still joinable would end
    // the program.
    if (writing.joinable()) writing.join();
    // Part of a successful answer is already on its way here, so the rejection can no longer take
    // its place; only a broken connection can tell the client.
    if (c.fails && c.in_background) {
      // Never a whole answer: the client sees the connection end before the answer does.
      EXPECT_FALSE(answer);
      continue;
    }
    ASSERT_TRUE(answer) << httplib::to_string(answer.error());
    EXPECT_EQ(answer->status, 200);
    // Nothing had been sent yet, so the rejection replaces all that was written and arrives as an
    // ordinary answer.
    if (c.fails) {
      EXPECT_EQ(answer->body, R"({"ok":false,"error":"出错了"})");
      continue;
    }
    // A value still growing when sending begins has no known length and goes out chunked. A
    // missing header reads as an empty string, which is what the other case expects.
    EXPECT_EQ(answer->get_header_value("Transfer-Encoding"), c.in_background ? "chunked" : "");
    auto value = Json::parse(answer->body).at("value").get<std::string>();
    EXPECT_GT(value.size(), 2 * TextPieces::kPieceBytes);
    if (!c.in_background) {
      EXPECT_EQ(answer->get_header_value("Content-Length"), std::to_string(answer->body.size()));
    }
    // Parsing has removed the quotes, so round i starts at i * (kPieceBytes + 2): first its
    // letters, b in even rounds and a in odd ones, then the 3-byte character. A lost, doubled or
    // swapped piece would break this pattern.
    for (std::size_t at = 0, i = 0; at < value.size(); at += TextPieces::kPieceBytes - 1 + 3, ++i) {
      ASSERT_EQ(value.substr(at, TextPieces::kPieceBytes - 1),
                std::string(TextPieces::kPieceBytes - 1, i % 2 ? 'a' : 'b'));
      ASSERT_EQ(value.substr(at + TextPieces::kPieceBytes - 1, 3), "中");
    }
  }
}

TEST_F(BridgeTest, ALongAnswerIsWrittenIntoThePiecesOfTheOneBeforeAndArrivesExactly) {
  // Each answer writes several pieces of its own letter (the second's shorter): nothing of the first
  // may show in the second, which gets the first one's memory back.
  std::vector<const char*> first_buffers;
  const char* second_first_buffer = nullptr;
  int call = 0;
  host.on_invoke = [&](const InvokeRequest&, InvokeResponderPtr r) {
    const bool first = call++ == 0;
    TextPieces out;
    out.send_full_pieces_to(r->outlet());
    out.push_back('"');
    // Read after the opening quote is written, so that out has a piece whose address can be taken.
    if (!first) second_first_buffer = out.pieces().back().data();
    for (int i = 0; i < (first ? 3 : 2); ++i) {
      if (first) first_buffers.push_back(out.pieces().back().data());
      // The opening quote and the first kPieceBytes - 1 letters fill exactly one piece, so the
      // writer moves through several buffers.
      out.append(std::string(TextPieces::kPieceBytes - 1, first ? 'a' : 'b'));
    }
    out.push_back('"');
    if (first) first_buffers.push_back(out.pieces().back().data());
    r->resolve_json_text(std::move(out));
  };
  // The calls run one after the other, so the first answer has arrived whole before the second
  // begins to write.
  for (const char letter : {'a', 'b'}) {
    auto answer = ipc("get_clipboard_history", "{}");
    ASSERT_TRUE(answer) << httplib::to_string(answer.error());
    const auto value = Json::parse(answer->body).at("value").get<std::string>();
    // Three rounds of a, then two of b: a leftover of the longer first answer would show as a
    // wrong letter or a wrong length.
    EXPECT_EQ(value, std::string(((letter == 'a' ? 3 : 2)) * (TextPieces::kPieceBytes - 1), letter));
  }
  // Proves that memory was really reused; without reuse the check of the letters above would say
  // little.
  EXPECT_NE(std::find(first_buffers.begin(), first_buffers.end(), second_first_buffer), first_buffers.end());
}

TEST_F(BridgeTest, IpcWaitsForAnAnswerFromAnotherThread) {
  std::thread answering;
  host.on_invoke = [&](const InvokeRequest&, InvokeResponderPtr r) {
    // The thread's copy of r keeps the call open after on_invoke has returned.
    answering = std::thread([r] {
      std::this_thread::sleep_for(30ms);
      r->resolve(42);
    });
  };
  auto res = ipc("get_app_version", "{}");
  // Joined before the assertion, which may leave the test: destroying a thread that is still
  // joinable ends the program.
  answering.join();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, R"({"ok":true,"value":42})");
}

TEST_F(BridgeTest, IpcWithoutJsonBodyArrivesAsRawBytesAndADroppedCallIsRejected) {
  host.on_invoke = [](const InvokeRequest&, InvokeResponderPtr) {};  // drops the responder
  auto res = ipc("delete_note", "not json {");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // Letting go of the last responder without an answer counts as a rejection, so the client is not
  // left waiting.
  EXPECT_EQ(res->body, R"({"ok":false,"error":"命令未返回结果"})");
  std::lock_guard lock(host.mutex);
  ASSERT_EQ(host.invokes.size(), 1u);
  // A body that does not parse as JSON still reaches the host, with no payload; this differs from
  // an empty body, which gives an empty object.
  EXPECT_FALSE(host.invokes[0].payload.has_value());
}

// A stop releases what waits (a call not answered yet gets 503, a page's stream ends), and an answer
// already given still goes out whole: a call that quits the program is answered while the program ends.
TEST_F(BridgeTest, StopReleasesWaitingCallsAndOpenStreamsAndSendsAnswersAlreadyGiven) {
  // Atomic because the test's thread sets it while a thread of the bridge polls it.
  std::atomic<bool> stopping{false};
  host.on_invoke = [&](const InvokeRequest& request, InvokeResponderPtr r) {
    if (request.command == "quit_app") {
      // The answer is given here, but this thread stays in the handler until the stop has begun,
      // so the writing falls into the shutdown.
      r->resolve(nullptr);
      // The worker comes back to write the answer only once the stop is well under way.
      for (int i = 0; i < 5000 && !stopping; ++i) std::this_thread::sleep_for(1ms);
      std::this_thread::sleep_for(100ms);
      return;
    }
    std::lock_guard lock(host.mutex);
    // Storing the responder leaves the call truly unanswered; dropping it would reject the call
    // with status 200 instead of the 503 expected below.
    host.kept.push_back(std::move(r));
  };
  // Each thread writes the status and body of its own entry, and the test reads them only after
  // joining it.
  struct Call {
    std::string command;
    std::thread thread;
    int status = 0;
    std::string body;
  } calls[] = {{"get_settings"}, {"quit_app"}};
  for (auto& call : calls) {
    call.thread = std::thread([this, &call] {
      if (auto res = ipc(call.command, "{}")) {
        call.status = res->status;
        call.body = res->body;
      }
    });
  }
  std::thread stream([&] {
    httplib::Client client("127.0.0.1", bridge->port());
    // This receiver always asks for more, so the stream ends only when the server ends it.
    client.Get("/events?window=main", auth(), [](const char*, std::size_t) { return true; });
  });
  // Both calls must be in the host's hands and the stream attached before the stop, or there would
  // be nothing for it to release.
  ASSERT_TRUE(host.wait_for([&] { return host.invokes.size() == 2 && host.channels.size() == 1; }));

  // Set before stop, which waits for the quit_app handler; that handler would otherwise sit out
  // its whole polling loop first.
  stopping = true;
  bridge->stop();  // returns only once every request thread is done
  for (auto& call : calls) call.thread.join();
  stream.join();
  EXPECT_EQ(calls[0].status, 503);
  // A call cut short by the stop still gets a JSON body with ok false, in the shape of any other
  // rejection.
  EXPECT_EQ(Json::parse(calls[0].body)["ok"], false);
  EXPECT_EQ(calls[1].status, 200);
  EXPECT_EQ(calls[1].body, R"({"ok":true,"value":null})");
  std::lock_guard lock(host.mutex);
  EXPECT_EQ(host.detached, 1);
}

TEST_F(BridgeTest, EventStreamDeliversInOrderToTheLabelsPageOnly) {
  auto reader = [&](const std::string& label, EventReader& events) {
    return std::thread([this, label, &events] {
      httplib::Client client("127.0.0.1", bridge->port());
      // std::ref hands over the reader itself; the client would otherwise fill a copy, and the
      // events would be lost to the test.
      client.Get(label.empty() ? "/events" : "/events?window=" + label, auth(), std::ref(events));
    });
  };
  // A payload of megabytes goes out from the text the pages share, in the stream's order, and fills the
  // socket so that it is sent in parts; a payload of several lines is framed line by line.
  const std::string large = "{\"content\":\"" + std::string(3u << 20, 'x') + "\"}";
  // A stream that names no window is attached as a bare reader (an empty label).
  EventReader main_events(4), notes_events(1), bare_events(1);
  std::thread main_reader = reader("main", main_events);
  std::thread notes_reader = reader("notes", notes_events);
  std::thread bare_reader = reader("", bare_events);
  // A push needs a channel, so the test waits until all three streams have attached.
  ASSERT_TRUE(host.wait_for([&] { return host.channels.size() == 3; }));
  {
    std::lock_guard lock(host.mutex);
    // The three clients connect at the same time, so their order in channels is open and each is
    // picked by its label.
    for (const auto& channel : host.channels) {
      if (channel->label() == "main") {
        channel->push({"clipboard-change", R"({"id":1})"});
        channel->push({"clipboard-change", large});
        // A carriage return and line feed count as one line end: the payload becomes two data
        // lines and the carriage return is gone.
        channel->push({"note-changed", "{\"a\":1,\r\n\"b\":2}"});
        channel->push({"settings-changed", "null"});
      } else if (channel->label() == "notes") {
        channel->push({"flush-notes-before-quit", R"({"requestId":7})"});
      } else {
        EXPECT_EQ(channel->label(), "");
        channel->push({"settings-changed", "null"});
      }
    }
  }
  // Each reader stops at the count it was built with, so that count must match the pushes above
  // (4, 1 and 1) or the join would wait on.
  main_reader.join();
  notes_reader.join();
  bare_reader.join();
  EXPECT_EQ(main_events.events,
            (std::vector<std::string>{"event: clipboard-change\ndata: {\"id\":1}", "event: clipboard-change\ndata: " + large,
                                      "event: note-changed\ndata: {\"a\":1,\ndata: \"b\":2}",
                                      "event: settings-changed\ndata: null"}));
  EXPECT_EQ(notes_events.events,
            (std::vector<std::string>{"event: flush-notes-before-quit\ndata: {\"requestId\":7}"}));
  EXPECT_EQ(bare_events.events, std::vector<std::string>{"event: settings-changed\ndata: null"});
  // The pages went away: all are detached without waiting for a keep-alive.
  EXPECT_TRUE(host.wait_for([&] { return host.detached == 3; }));
}

TEST_F(BridgeTest, SchemeRequestsReachTheHandlerWithTheRawPath) {
  // True says that the handler took the request, even though its answer comes later from another
  // thread.
  host.on_scheme = [](const std::string& scheme, SchemeResponderPtr r) {
    if (scheme != "clip-preview") return false;
    std::thread([r] {
      r->respond({206, {{"Content-Type", "image/png"}, {"Content-Range", "bytes 0-2/10"}, {"Content-Length", "3"}},
                  "abc"});
    }).detach();
    return true;
  };
  // The escapes %3A and %5C and the query must reach the handler as sent; it gets the path from
  // behind the scheme's name, starting at /file.
  auto get = send("GET", "/scheme/clip-preview/file/C%3A%5Ca.png?v=1",
                  auth({{"Range", "bytes=0-2"}, {"X-Vexlo-Window", "preview"}}));
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 206);
  EXPECT_EQ(get->body, "abc");
  EXPECT_EQ(get->get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(get->get_header_value("Content-Range"), "bytes 0-2/10");
  // The handler named a length itself; it must go out once, not a second time from the bridge.
  EXPECT_EQ(get->get_header_value_count("Content-Length"), 1u);

  auto head = send("HEAD", "/scheme/clip-preview/file/x", auth());
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 206);
  // A HEAD answer loses its body but keeps the length that a GET would have.
  EXPECT_EQ(head->body, "");
  EXPECT_EQ(head->get_header_value("Content-Length"), "3");

  auto unknown = send("GET", "/scheme/other/x", auth());
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);

  // Every method reaches the handler, which decides what it answers (403 for a file it does not serve,
  // whatever the method).
  for (const char* method : {"POST", "DELETE", "OPTIONS"}) {
    // Only the POST carries a body, and send then labels it as JSON.
    auto other = send(method, "/scheme/clip-preview/file/x", auth(), std::string(method) == "POST" ? "{}" : "");
    ASSERT_TRUE(other) << method;
    EXPECT_EQ(other->status, 206) << method;
  }

  std::lock_guard lock(host.mutex);
  // Six calls: GET, HEAD, the one for the unknown scheme, then POST, DELETE and OPTIONS. The
  // unknown scheme counts because the handler itself turned it down.
  ASSERT_EQ(host.scheme_calls.size(), 6u);
  EXPECT_EQ(host.scheme_calls[3].second.method, "POST");
  EXPECT_EQ(host.scheme_calls[4].second.method, "DELETE");
  EXPECT_EQ(host.scheme_calls[5].second.method, "OPTIONS");
  const auto& [scheme, req] = host.scheme_calls[0];
  EXPECT_EQ(scheme, "clip-preview");
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.path, "/file/C%3A%5Ca.png?v=1");
  // Header names arrive in lower case, whatever the client wrote.
  EXPECT_EQ(req.headers.at("range"), "bytes=0-2");
  EXPECT_EQ(req.window_label, "preview");
  // The token is kept from the handler, which has no need of it.
  EXPECT_FALSE(req.headers.contains("authorization"));
  EXPECT_EQ(host.scheme_calls[1].second.method, "HEAD");
  // A request that names no window is taken to come from main.
  EXPECT_EQ(host.scheme_calls[1].second.window_label, "main");
}

// Whatever a handler answers, and for every type of file, a scheme answer shown as a page runs nothing,
// is not sniffed and invites no other origin; the handler's own policy headers are withheld.
TEST_F(BridgeTest, SchemeAnswersCarryThePolicyForEveryFileType) {
  const std::pair<int, std::string> answers[] = {
      {200, "image/svg+xml"}, {200, "text/html; charset=utf-8"}, {200, "image/png"}, {206, "video/mp4"},
      {200, "text/plain; charset=utf-8"}, {200, "application/octet-stream"}, {404, "text/plain"}, {503, ""},
  };
  for (const auto& [status, type] : answers) {
    SCOPED_TRACE(type);
    host.on_scheme = [status, type](const std::string& scheme, SchemeResponderPtr r) {
      if (scheme != "clip-preview") return false;
      // The handler tries to loosen each of the three headers, so the checks below show that the
      // bridge's values win over its own.
      SchemeResponse response{status, {{"Access-Control-Allow-Origin", "*"}, {"Content-Security-Policy", "default-src *"},
                                       {"X-Content-Type-Options", "sniff"}}, "<svg onload=alert(1)>"};
      // The last row sends no Content-Type at all, and the policy must hold there too.
      if (!type.empty()) response.headers.emplace_back("Content-Type", type);
      r->respond(std::move(response));
      return true;
    };
    for (const char* method : {"GET", "HEAD"}) {
      auto res = send(method, "/scheme/clip-preview/file/x", auth());
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, status);
      EXPECT_EQ(res->get_header_value("Content-Security-Policy"), "default-src 'none'; style-src 'unsafe-inline'; sandbox");
      // A count of one shows that the handler's header was replaced, not sent beside the bridge's.
      EXPECT_EQ(res->get_header_value_count("Content-Security-Policy"), 1u);
      EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
      EXPECT_EQ(res->get_header_value_count("X-Content-Type-Options"), 1u);
      EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin"));
    }
  }
  // The bridge's own 404, given when no handler takes the scheme, forbids sniffing as well.
  auto unknown = send("GET", "/scheme/other/x", auth());
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(unknown->get_header_value("X-Content-Type-Options"), "nosniff");
}

TEST_F(BridgeTest, SimControlOnlyWhenGivenItsOps) {
  // The server from SetUp was given no operations, so even a caller with the token finds nothing
  // at this path.
  auto off = send("POST", "/__sim/state", auth(), "{}");
  ASSERT_TRUE(off);
  EXPECT_EQ(off->status, 404);

  std::vector<std::pair<std::string, Json>> calls;
  start([&calls](BridgeConfig& config) {
    config.sim_ops = [&calls](const std::string& op, const Json& body) -> std::expected<Json, std::string> {
      calls.emplace_back(op, body);
      // The result's fields are merged into the answer, so one named ok must not displace the
      // bridge's own: the client gets true and clipboard, nothing else.
      if (op == "state") return Json{{"clipboard", "x"}, {"ok", "not this one"}};
      if (op == "advance") return body["ms"].is_number() ? Json(nullptr) : std::expected<Json, std::string>(
                                                                               std::unexpected("ms must be a number"));
      return std::unexpected("unknown op: " + op);
    };
  });
  // An empty body counts as an empty object, as it does for commands.
  auto state = send("POST", "/__sim/state", auth(), "");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->status, 200);
  EXPECT_EQ(state->body, R"({"ok":true,"clipboard":"x"})");
  auto advanced = send("POST", "/__sim/advance", auth(), R"({"ms":0})");
  ASSERT_TRUE(advanced);
  // A null result adds no fields, so only ok is left.
  EXPECT_EQ(advanced->body, R"({"ok":true})");

  struct Case {
    std::string op;
    std::string body;
    int status;
  };
  // An operation's own error is answered 200 with ok false, an unknown operation 404, and a body
  // that is not a JSON object 400 without running the operation.
  for (const auto& c : std::vector<Case>{{"advance", R"({"ms":"soon"})", 200},
                                         {"advance", "{broken", 400},
                                         {"advance", "[1]", 400},
                                         {"no-such-op", "{}", 404}}) {
    SCOPED_TRACE(c.op + " " + c.body);
    auto res = send("POST", "/__sim/" + c.op, auth(), c.body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    Json answer = Json::parse(res->body);
    EXPECT_EQ(answer["ok"], false);
    EXPECT_TRUE(answer["error"].is_string());
  }
  auto unauthenticated = send("POST", "/__sim/state", {}, "{}");
  ASSERT_TRUE(unauthenticated);
  EXPECT_EQ(unauthenticated->status, 403);
  // The four are state, advance with 0, advance with "soon" and no-such-op.
  EXPECT_EQ(calls.size(), 4u) << "bodies that are not JSON objects and unauthenticated calls run nothing";
  EXPECT_EQ(calls[0].second, Json::object());
}

void set_variable(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value);  // an empty value removes it
#else
  // The last argument makes the call replace a value that is already set, which the loops below
  // rely on.
  setenv(name, value, 1);
#endif
}

void unset_variable(const char* name) {
#ifdef _WIN32
  _putenv_s(name, "");
#else
  unsetenv(name);
#endif
}

TEST(BridgeEnv, TokenAndPort) {
  set_variable("VEXLO_BRIDGE_TOKEN", "given-token");
  EXPECT_EQ(bridge_token_from_env(), "given-token");
  // The token also travels in a cookie, where a semicolon would end the value. An unusable value
  // is not an error: a random token of 64 hex digits takes its place.
  for (const char* unusable : {"", "has space", "semi;colon"}) {
    set_variable("VEXLO_BRIDGE_TOKEN", unusable);
    std::string token = bridge_token_from_env();
    EXPECT_EQ(token.size(), 64u) << unusable;
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  unset_variable("VEXLO_BRIDGE_TOKEN");
  // With no variable set, every call makes up a new token, so a caller must keep the one it got.
  EXPECT_NE(bridge_token_from_env(), bridge_token_from_env());

  set_variable("VEXLO_BRIDGE_PORT", "8123");
  EXPECT_EQ(bridge_port_from_env(), std::optional<std::uint16_t>(8123));
  // The whole text must be a number from 1 to 65535: 65536 is one too many for 16 bits, 12a has a
  // tail, and the last is too large even for 32 bits.
  for (const char* bad : {"", "0", "65536", "12a", "-1", "99999999999"}) {
    set_variable("VEXLO_BRIDGE_PORT", bad);
    EXPECT_EQ(bridge_port_from_env(), std::nullopt) << bad;
  }
  // The environment belongs to the whole process, so the variable is removed again before later
  // tests run.
  unset_variable("VEXLO_BRIDGE_PORT");
  EXPECT_EQ(bridge_port_from_env(), std::nullopt);
}

}  // namespace
}  // namespace vexlo::fw
