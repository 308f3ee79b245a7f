#pragma once
#include <string>

namespace vexlo::platform {

enum class MessageBoxIcon { None, Error, Warning, Information };

// A modal message box with one OK button and no owner window; returns when it was closed.
void message_box(const std::string& caption, const std::string& text, MessageBoxIcon icon);

}  // namespace vexlo::platform
