#include "framework/webview/page_messages.hpp"

#include <limits>

namespace vexlo::fw::webview {
namespace {

std::string json_string(std::string_view text) { return InvokeResponder::dump(Json(std::string(text))); }

}  // namespace

std::expected<PageMessage, std::string> parse_page_message(std::string_view json_text) {
  auto read = read_secret_json(json_text);
  if (!read || !read->is_object()) return std::unexpected("message is not a JSON object");
  SecretJson& message = *read;
  auto kind = message.find("kind");
  if (kind == message.end() || !kind->is_string()) return std::unexpected("message without kind");
  if (*kind == "attach") return PageAttach{};
  if (*kind != "invoke") return std::unexpected("unknown message kind");

  auto id = message.find("id");
  auto command = message.find("command");
  auto body = message.find("body");
  // Ids are JavaScript numbers: whole and within what a double holds exactly.
  if (id == message.end() || !id->is_number_unsigned() || id->get<std::uint64_t>() > (1ull << 53))
    return std::unexpected("invoke without a valid id");
  if (command == message.end() || !command->is_string() || command->get_ref<const SecretString&>().empty())
    return std::unexpected("invoke without a command");
  if (body != message.end() && !body->is_string()) return std::unexpected("invoke body is not text");
  return PageInvoke{id->get<std::uint64_t>(), std::string(command->get_ref<const SecretString&>()),
                    body == message.end() ? SecretString() : std::move(body->get_ref<SecretString&>())};
}

std::string answer_message(std::uint64_t id, bool ok, const std::string& value_json) {
  const std::string head = R"({"kind":"answer","id":)" + std::to_string(id) +
                           (ok ? R"(,"ok":true,"value":)" : R"(,"ok":false,"error":)");
  std::string message;
  message.reserve(head.size() + value_json.size() + 1);
  message.append(head).append(value_json).push_back('}');
  return message;
}

std::string event_message(const PageEvent& event) {
  return R"({"kind":"event","event":)" + json_string(event.name) + R"(,"payload":)" +
         (event.data().empty() ? std::string("null") : event.data()) + "}";
}

std::string attached_message() { return R"({"kind":"attached"})"; }

}  // namespace vexlo::fw::webview
