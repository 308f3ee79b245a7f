/*
 * Gates a notification behind one atomic flag, so concurrent callers show it once.
 */
#include "storage/write_outage.hpp"

#include <fmt/format.h>

#include <atomic>

#include "core/log.hpp"

namespace vexlo {

namespace {
std::atomic<bool> g_told{false};
}  // namespace

void tell_write_outage(const OutageNotifier& notify) {
  // Testing the notifier first leaves the flag clear for a later caller that has one.
  if (!notify || g_told.exchange(true)) return;
  auto shown = notify("历史数据库暂时无法写入",
                      "数据库文件正被其他程序占用。新的复制内容会先保留，文件可用后自动按顺序写入；"
                      "便签的修改也会在那时自动保存。");
  if (!shown) write_log(LogLevel::Info, fmt::format("[database] 系统通知显示失败: {}", shown.error()));
}

void end_write_outage() { g_told.store(false); }

}  // namespace vexlo
