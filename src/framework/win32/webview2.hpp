#pragma once
// The program's windows as WebView2 web views (Windows only). The loader DLL ships beside vexlo.exe.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "framework/webview/view_host.hpp"

namespace vexlo::fw::win32 {

// The version of the installed WebView2 runtime; none when there is none (always under Wine) or the
// loader DLL is missing.
std::optional<std::string> webview2_runtime_version();

// Web views for the windows, or none when the runtime is missing: then the windows are served through the
// loopback bridge, and the program says so once through `notify`(title, text) and the log.
// Call on the UI thread.
std::unique_ptr<webview::ViewHost> make_webview2_host(
    webview::ViewHostConfig config, const std::function<void(const std::string&, const std::string&)>& notify);

}  // namespace vexlo::fw::win32
