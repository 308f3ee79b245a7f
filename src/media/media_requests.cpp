#include "media/media_requests.hpp"

#include <cstdlib>
#include <string>

namespace vexlo {
namespace {

// With VEXLO_TEST_SCHEMES=1 a fixed test resource answers under "/__test/", so the browser tests can
// check the scheme route before any media exists.
bool answer_test_resource(const fw::SchemeRequest& request, const fw::SchemeResponderPtr& responder) {
  const char* flag = std::getenv("VEXLO_TEST_SCHEMES");
  if (!flag || std::string(flag) != "1" || !request.path.starts_with("/__test/")) return false;
  std::string name = request.path.substr(8);
  if (auto q = name.find('?'); q != std::string::npos) name.resize(q);
  if (name == "hello.txt") {
    responder->respond({200, {{"Content-Type", "text/plain; charset=utf-8"}}, "hello from note-media"});
    return true;
  }
  if (name == "pixel.png") {
    static const unsigned char kPng[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
        0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00,
        0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff,
        0x89, 0x99, 0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    responder->respond({200, {{"Content-Type", "image/png"}}, std::string(reinterpret_cast<const char*>(kPng), sizeof kPng)});
    return true;
  }
  return false;
}

}  // namespace

void queue_media_request(const fw::AppHandle&, MediaRequestKind, fw::SchemeRequest request,
                         fw::SchemeResponderPtr responder) {
  if (answer_test_resource(request, responder)) return;
  responder->respond({404, {{"Content-Type", "text/plain; charset=utf-8"}}, "Not Found"});
}

}  // namespace vexlo
