#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>

#include "app/app_commands.hpp"
#include "app/dispatch.hpp"
#include "support/running_app.hpp"
#include "framework/app.hpp"
#include "framework/webview/page_messages.hpp"

namespace vexlo {
namespace {

using namespace std::chrono_literals;

const CommandSpec& spec_of(std::string_view name) {
  const CommandSpec* signature = find_command_spec(name);
  if (signature == nullptr) throw std::runtime_error("no signature " + std::string(name));
  return *signature;
}

std::string decode_error(std::string_view command, const std::optional<Json>& payload) {
  auto args = decode_command_args(spec_of(command), payload);
  return args ? std::string("ok") : args.error();
}

TEST(CommandTable, HoldsEveryCommandOnce) {
  auto specs = command_specs();
  EXPECT_EQ(specs.size(), 87u);
  std::set<std::string_view> names;
  for (const auto& signature : specs) {
    EXPECT_TRUE(names.insert(signature.name).second) << signature.name;
    // A bound body always belongs to its own signature.
    if (const CommandEntry* entry = find_command(signature.name)) {
      EXPECT_EQ(entry->signature, &signature);
    }
  }
  const CommandSpec& paste = spec_of("paste_item");
  ASSERT_EQ(paste.args().size(), 3u);
  EXPECT_EQ(paste.args()[0].key, "content");
  EXPECT_FALSE(paste.args()[0].optional);
  EXPECT_EQ(paste.args()[2].key, "recordId");
  EXPECT_TRUE(paste.args()[2].optional);
  EXPECT_EQ(spec_of("reveal_in_explorer").args()[1].kind, ArgKind::TextList);
  EXPECT_EQ(spec_of("notes_flushed").args()[0].kind, ArgKind::U64);
}

TEST(CommandTable, NamesMatchExactly) {
  ASSERT_NE(find_command("get_app_version"), nullptr);
  for (std::string_view name : {"Get_App_Version", "GET_APP_VERSION", "get_app_version ", " get_app_version",
                                "getappversion", "get-app-version", "get_app_versio", "get_app_version_", "",
                                "no_such_command"}) {
    EXPECT_EQ(find_command(name), nullptr) << "'" << name << "'";
    EXPECT_EQ(find_command_spec(name), nullptr) << "'" << name << "'";
  }
}

TEST(CommandArgsDecoding, FailureTexts) {
  struct Case {
    const char* command;
    std::optional<Json> payload;
    const char* expected;
  };
  const Case cases[] = {
      {"delete_note", Json::object(),
       "invalid args `id` for command `delete_note`: command delete_note missing required key id"},
      {"delete_note", Json::parse(R"({"id":"5"})"),
       "invalid args `id` for command `delete_note`: invalid type: string \"5\", expected i64"},
      {"delete_note", Json::parse(R"({"id":1.5})"),
       "invalid args `id` for command `delete_note`: invalid type: floating point `1.5`, expected i64"},
      {"delete_note", Json::parse(R"({"id":null})"),
       "invalid args `id` for command `delete_note`: invalid type: null, expected i64"},
      // A payload that is not an object has no keys.
      {"delete_note", Json::parse("[5]"),
       "invalid args `id` for command `delete_note`: command delete_note missing required key id"},
      {"delete_note", std::nullopt,
       "invalid args `id` for command `delete_note`: command delete_note expected a value for key id but the "
       "IPC call used a bytes payload"},
      {"get_password_entries", std::nullopt,
       "invalid args `category` for command `get_password_entries`: command get_password_entries expected a "
       "value for key category but the IPC call used a bytes payload"},
      // The first failing key in table order, and only that one.
      {"copy_password_field", Json::object(),
       "invalid args `id` for command `copy_password_field`: command copy_password_field missing required key id"},
      {"copy_password_field", Json::parse(R"({"id":1,"field":2})"),
       "invalid args `field` for command `copy_password_field`: invalid type: integer `2`, expected a string"},
      {"notes_flushed", Json::parse(R"({"requestId":-1,"success":true})"),
       "invalid args `requestId` for command `notes_flushed`: invalid value: integer `-1`, expected u64"},
      {"notes_flushed", Json::parse(R"({"requestId":1,"success":null})"),
       "invalid args `success` for command `notes_flushed`: invalid type: null, expected a boolean"},
      {"set_pin_mode", Json::parse(R"({"enabled":"true"})"),
       "invalid args `enabled` for command `set_pin_mode`: invalid type: string \"true\", expected a boolean"},
      {"reveal_in_explorer", Json::parse(R"({"recordId":1,"paths":"C:\\a"})"),
       "invalid args `paths` for command `reveal_in_explorer`: invalid type: string \"C:\\\\a\", expected a "
       "sequence"},
      {"open_external_link", Json::parse(R"({"url":{}})"),
       "invalid args `url` for command `open_external_link`: invalid type: map, expected a string"},
      {"get_recent_password_entries", Json::parse(R"({"limit":[1]})"),
       "invalid args `limit` for command `get_recent_password_entries`: invalid type: sequence, expected i64"},
      // Record errors carry the same prefix.
      {"save_snippet", Json::parse(R"({"input":{"title":"x"}})"),
       "invalid args `input` for command `save_snippet`: missing field `content`"},
      {"save_snippet", Json::parse(R"({"input":[1,2]})"),
       "invalid args `input` for command `save_snippet`: invalid length 3, expected struct SnippetInput with 4 "
       "elements"},
      {"begin_drag_paste", Json::parse(R"({"item":{}})"),
       "invalid args `item` for command `begin_drag_paste`: missing field `content`"},
      {"get_clipboard_history", Json::parse(R"({"options":5})"),
       "invalid args `options` for command `get_clipboard_history`: invalid type: integer `5`, expected struct "
       "HistoryOptions"},
      {"save_note", Json::parse(R"({"input":null})"),
       "invalid args `input` for command `save_note`: invalid type: null, expected struct NoteInput"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_error(c.command, c.payload), c.expected) << c.command;
  }
}

TEST(CommandArgsDecoding, AKeyGivenTwiceInAnyRecordIsRefused) {
  struct Case {
    const char* command;
    const char* body;
    const char* expected;  // "ok" when the call decodes
  };
  const Case cases[] = {
      {"get_clipboard_history", R"({"options":{"limit":1,"limit":2}})",
       "invalid args `options` for command `get_clipboard_history`: duplicate field `limit`"},
      {"begin_drag_paste", R"({"item":{"content":"a","contentType":"text","content":"b"}})",
       "invalid args `item` for command `begin_drag_paste`: duplicate field `content`"},
      {"begin_drag_paste", R"({"item":{"content":"a","contentType":"text","screenX":1,"screenX":null}})",
       "invalid args `item` for command `begin_drag_paste`: duplicate field `screenX`"},
      {"save_note", R"({"input":{"title":"a","title":"b"}})",
       "invalid args `input` for command `save_note`: duplicate field `title`"},
      {"save_note_folder", R"({"input":{"name":"a","parentId":1,"parentId":2}})",
       "invalid args `input` for command `save_note_folder`: duplicate field `parentId`"},
      {"save_note_image", R"({"input":{"dataBase64":"AA==","dataBase64":"AA=="}})",
       "invalid args `input` for command `save_note_image`: duplicate field `dataBase64`"},
      {"save_snippet", R"({"input":{"content":"a","groupId":1,"groupId":1}})",
       "invalid args `input` for command `save_snippet`: duplicate field `groupId`"},
      {"save_snippet_group", R"({"input":{"name":"a","name":"b"}})",
       "invalid args `input` for command `save_snippet_group`: duplicate field `name`"},
      {"save_favorite_group", R"({"input":{"name":"a","name":"b"}})",
       "invalid args `input` for command `save_favorite_group`: duplicate field `name`"},
      {"save_password_entry", R"({"input":{"title":"t","password":"p","password":"q"}})",
       "invalid args `input` for command `save_password_entry`: duplicate field `password`"},
      // Keys outside the record may repeat, as may the top-level argument keys themselves.
      {"begin_drag_paste", R"({"item":{"content":"a","contentType":"text","x":1,"x":2}})", "ok"},
      {"save_password_entry", R"({"input":{"title":"t"},"input":{"title":"t","password":"p"}})", "ok"},
      // A repeat deeper down is not a member of the record.
      {"save_password_entry", R"({"input":{"title":"t","password":"p","extra":{"a":1,"a":2}}})", "ok"},
      // Plain arguments are no records: the reader keeps the last value.
      {"copy_item", R"({"content":"a","content":"b","contentType":"text"})", "ok"},
  };
  // Read as any call's text, and as the text of a command that carries secrets.
  for (bool secrets : {false, true}) {
    for (const auto& c : cases) {
      auto parsed = fw::parse_invoke_payload(c.body, secrets);
      ASSERT_TRUE(parsed.payload) << c.body;
      auto args = decode_command_args(spec_of(c.command), parsed.payload, parsed.repeated_members);
      EXPECT_EQ(args ? std::string("ok") : args.error(), c.expected) << c.body << (secrets ? " (secrets)" : "");
    }
    EXPECT_FALSE(fw::parse_invoke_payload("{\"input\":", secrets).payload);
  }
}

// A value nested past what the JSON reader allows is refused while the call is parsed, with the
// invalid-arguments text, whichever road the call took: nothing deep is ever built or copied.
TEST(CommandArgsDecoding, DeepNestingIsRefusedOnEveryRoad) {
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  struct Case {
    const char* command;
    std::string body;
    const char* expected;
  } cases[] = {
      {"save_note", R"({"input":{"title":"t","content":)" + deep + "}}",
       "invalid args `input` for command `save_note`: recursion limit exceeded"},
      {"save_settings", R"({"settings":{"theme":)" + deep + "}}",
       "invalid args `settings` for command `save_settings`: recursion limit exceeded"},
      {"save_password_entry", R"({"input":{"title":"t","password":"p","notes":)" + deep + "}}",
       "invalid args `input` for command `save_password_entry`: recursion limit exceeded"},
      // Beside the arguments counts as well; at the limit the call is decoded as usual.
      {"delete_note", R"({"id":1,"extra":)" + deep + "}",
       "invalid args `id` for command `delete_note`: recursion limit exceeded"},
      {"save_note", R"({"input":{"title":"t","content":"c","x":)" + std::string(126, '[') + std::string(126, ']') + "}}",
       "ok"},
  };
  auto decoded = [](const char* command, const fw::ParsedPayload& parsed) {
    auto args = decode_command_args(spec_of(command), parsed.payload, parsed.repeated_members);
    return args ? std::string("ok") : args.error();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // The bridge parses the request body; a web view's message carries the same text as its body.
    EXPECT_EQ(decoded(c.command, fw::parse_invoke_payload(c.body)), c.expected);
    EXPECT_EQ(decoded(c.command, fw::parse_invoke_payload(c.body, /*carries_secrets=*/true)), c.expected);
    auto message = fw::webview::parse_page_message(
        Json{{"kind", "invoke"}, {"id", 1}, {"command", c.command}, {"body", c.body}}.dump());
    ASSERT_TRUE(message) << message.error();
    auto& invoke = std::get<fw::webview::PageInvoke>(*message);
    EXPECT_EQ(decoded(c.command, fw::parse_invoke_payload(invoke.body)), c.expected);
  }
  // A message whose own envelope nests too deep is not a message.
  EXPECT_FALSE(fw::webview::parse_page_message(R"({"kind":"invoke","id":1,"command":"get_notes","x":)" + deep + "}"));
}

TEST(CommandArgsDecoding, GivenAndNotGivenValues) {
  auto args = decode_command_args(spec_of("delete_note"), Json::parse(R"({"id":5,"extra":1})"));
  ASSERT_TRUE(args) << args.error();
  EXPECT_EQ(args->i64("id"), 5);

  for (const char* payload : {R"({})", R"({"category":null})", R"({"category":null,"search":null})", "7"}) {
    auto entries = decode_command_args(spec_of("get_password_entries"), Json::parse(payload));
    ASSERT_TRUE(entries) << payload;
    EXPECT_FALSE(entries->opt_text("category").has_value()) << payload;
    EXPECT_FALSE(entries->opt_text("search").has_value()) << payload;
  }
  auto entries = decode_command_args(spec_of("get_password_entries"), Json::parse(R"({"search":"工作"})"));
  ASSERT_TRUE(entries);
  EXPECT_EQ(entries->opt_text("search"), "工作");

  for (const char* payload : {R"({})", R"({"options":null})"}) {
    auto history = decode_command_args(spec_of("get_clipboard_history"), Json::parse(payload));
    ASSERT_TRUE(history) << payload;
    EXPECT_FALSE(history->opt_record<HistoryOptions>("options").has_value());
  }
  auto history =
      decode_command_args(spec_of("get_clipboard_history"), Json::parse(R"({"options":{"limit":20,"page":2}})"));
  ASSERT_TRUE(history);
  EXPECT_EQ(history->opt_record<HistoryOptions>("options")->limit, 20);

  auto flushed = decode_command_args(spec_of("notes_flushed"),
                                     Json::parse(R"({"requestId":18446744073709551615,"success":false})"));
  ASSERT_TRUE(flushed);
  EXPECT_EQ(flushed->u64("requestId"), 18446744073709551615ull);
  EXPECT_FALSE(flushed->boolean("success"));

  auto reveal = decode_command_args(spec_of("reveal_in_explorer"), Json::parse(R"({"recordId":1,"paths":["a","b"]})"));
  ASSERT_TRUE(reveal);
  EXPECT_EQ(reveal->texts("paths"), (std::vector<std::string>{"a", "b"}));

  auto note = decode_command_args(spec_of("save_note"), Json::parse(R"({"input":{"id":3,"folderId":null}})"));
  ASSERT_TRUE(note);
  ASSERT_TRUE(note->record<NoteInput>("input").folder_id.has_value());
  EXPECT_TRUE(note->record<NoteInput>("input").folder_id->is_null());

  // A JSON value of any kind takes null as a value.
  auto settings = decode_command_args(spec_of("save_settings"), Json::parse(R"({"settings":null})"));
  ASSERT_TRUE(settings);
  EXPECT_TRUE(settings->json("settings").is_null());
  EXPECT_EQ(decode_error("save_settings", Json::object()),
            "invalid args `settings` for command `save_settings`: command save_settings missing required key "
            "settings");

  // A command without arguments accepts any payload, raw bytes included.
  EXPECT_EQ(decode_error("get_app_version", std::nullopt), "ok");
  EXPECT_EQ(decode_error("get_app_version", Json("x")), "ok");
}

TEST(CommandArgsDecoding, AccessorMisuseThrows) {
  auto args = decode_command_args(spec_of("paste_item"), Json::parse(R"({"content":"c"})"));
  ASSERT_TRUE(args);
  EXPECT_EQ(args->text("content"), "c");
  EXPECT_FALSE(args->opt_i64("recordId").has_value());
  EXPECT_THROW((void)args->i64("content"), std::logic_error);        // another kind
  EXPECT_THROW((void)args->opt_text("nope"), std::logic_error);      // not an argument
  EXPECT_THROW((void)args->text("contentType"), std::logic_error);   // optional read as required
}

// ---- Running a call ----

std::atomic<int> g_body_runs{0};

CommandResult echo_id(const CommandContext& context, const CommandArgs& args) {
  ++g_body_runs;
  OrderedJson value = OrderedJson::object();
  value["window"] = context.window_label;
  value["id"] = args.i64("id");
  return value;
}
CommandResult refuse(const CommandContext&, const CommandArgs&) {
  return std::unexpected(std::string("BusinessError: 笔记不存在\n详情"));
}
CommandResult misread(const CommandContext&, const CommandArgs& args) { return OrderedJson(args.text("id")); }
CommandResult explode(const CommandContext&, const CommandArgs&) { throw std::runtime_error("secret content"); }

TEST(RunCommand, DecodesThenRunsTheBody) {
  CommandContext context{fw::AppHandle(), "notes"};
  CommandEntry entry{&spec_of("delete_note"), echo_id};

  g_body_runs = 0;
  auto ok = run_command(entry, Json::parse(R"({"id":5,"extra":1})"), context);
  ASSERT_TRUE(ok);
  EXPECT_EQ(to_compact_json(*ok), R"({"window":"notes","id":5})");
  EXPECT_EQ(g_body_runs, 1);

  auto bad = run_command(entry, Json::object(), context);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid args `id` for command `delete_note`: command delete_note missing required key id");
  EXPECT_EQ(g_body_runs, 1);  // the body did not run

  EXPECT_EQ(run_command(CommandEntry{entry.signature, refuse}, Json::parse(R"({"id":1})"), context).error(),
            "BusinessError: 笔记不存在\n详情");
  EXPECT_EQ(run_command(CommandEntry{entry.signature, misread}, Json::parse(R"({"id":1})"), context).error(),
            kCommandFailedText);
  EXPECT_EQ(run_command(CommandEntry{entry.signature, explode}, Json::parse(R"({"id":1})"), context).error(),
            kCommandFailedText);
}

TEST(RunCommand, AppVersion) {
  const CommandEntry* entry = find_command("get_app_version");
  ASSERT_NE(entry, nullptr);
  auto version = run_command(*entry, Json::object(), CommandContext{fw::AppHandle(), "main"});
  ASSERT_TRUE(version);
  EXPECT_EQ(to_compact_json(*version), "\"2.1.0\"");
}

// ---- Through the framework ----

class RunningApp : public test::RunningApp {
 public:
  RunningApp() : test::RunningApp("test.vexlo.dispatch", builder()) {}
  static fw::Builder builder() {
    fw::Builder b;
    b.invoke_handler(dispatch_command);
    return b;
  }
  // Sends one call and waits for its answer: {"ok":bool,"value":...}.
  Json call(const std::string& command, std::optional<Json> payload) {
    auto answer = std::make_shared<std::promise<Json>>();
    auto future = answer->get_future();
    auto responder = std::make_shared<fw::InvokeResponder>(
        [answer](bool ok, const std::string& value) {
          answer->set_value(Json{{"ok", ok}, {"value", Json::parse(value)}});
        });
    handle().invoke(fw::InvokeRequest{command, std::move(payload), "main"}, responder);
    responder.reset();
    if (future.wait_for(5s) != std::future_status::ready) return Json("timeout");
    return future.get();
  }

};

TEST(DispatchCommand, AnswersThroughTheFramework) {
  RunningApp app;
  EXPECT_EQ(app.call("get_app_version", Json::object()), Json::parse(R"({"ok":true,"value":"2.1.0"})"));
  EXPECT_EQ(app.call("get_app_version", std::nullopt), Json::parse(R"({"ok":true,"value":"2.1.0"})"));
  for (const char* name : {"Get_App_Version", "get_app_version ", "getappversion", "", "delete_note_x"}) {
    EXPECT_EQ(app.call(name, Json::object()),
              (Json{{"ok", false}, {"value", "Command " + std::string(name) + " not found"}}))
        << "'" << name << "'";
  }
}

}  // namespace
}  // namespace vexlo
