#include "core/app_config.hpp"

namespace vexlo {

fw::AppConfig application_config() {
  fw::AppConfig config;
  config.product_name = "Vexlo";
  config.identifier = kAppIdentifier;
  config.version = kAppVersion;
  // The webviews reach the two URI schemes at "<scheme>.localhost"; IPC travels same-origin. No page
  // submits a form or shows a frame, so text shown in a page (a note's HTML) can do neither.
  config.content_security_policy =
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
      "img-src 'self' data: blob: http://clip-preview.localhost http://note-media.localhost; "
      "media-src 'self' data: blob: http://clip-preview.localhost; font-src 'self' data:; "
      "connect-src 'self' ipc: http://ipc.localhost; object-src 'none'; base-uri 'self'; "
      "form-action 'none'; frame-src 'none'";
  return config;
}

}  // namespace vexlo
