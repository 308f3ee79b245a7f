#pragma once
// The messages between a page and its web view host: the page posts calls and its wish to hear events as
// JSON; the host answers calls and delivers events the same way. Same shapes as the bridge's answers.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "framework/host.hpp"
#include "util/secret_json.hpp"

namespace vexlo::fw::webview {

// {"kind":"invoke","id":<n>,"command":"<name>","body":"<the argument object as JSON text>"}
struct PageInvoke {
  std::uint64_t id = 0;
  std::string command;
  // Parsed like the bridge's request body, so repeated members are seen the same way. It may carry a
  // vault secret: zeroed when freed.
  SecretString body;
};
// {"kind":"attach"}: the page listens for events from now on.
struct PageAttach {};

using PageMessage = std::variant<PageInvoke, PageAttach>;

// Read so that the reader keeps no copy of the text (util/secret_json.hpp): which command a message
// calls is known only once it is read.
std::expected<PageMessage, std::string> parse_page_message(std::string_view json_text);

// {"kind":"answer","id":<n>,"ok":true,"value":<v>} or {"kind":"answer","id":<n>,"ok":false,"error":<v>};
// `value_json` is one JSON value as text. The message is written in place, so that no earlier buffer
// of it holds the value (which may carry a vault secret).
std::string answer_message(std::uint64_t id, bool ok, const std::string& value_json);
// {"kind":"event","event":"<name>","payload":<data, null when empty>}
std::string event_message(const PageEvent& event);
// {"kind":"attached"}: events for the page's window reach it from now on.
std::string attached_message();

}  // namespace vexlo::fw::webview
