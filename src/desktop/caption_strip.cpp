/*
 * Callers push window handles into one shared queue and return; a single worker thread, started by
 * the first request, wakes on the condition variable, waits 120 ms, then takes whatever has
 * gathered and strips the caption from each distinct window. The handles and the closed flag are
 * read and written only under the queue's mutex.
 */
#include "desktop/caption_strip.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "desktop/desktop_clock.hpp"
#include "framework/app.hpp"

namespace vexlo {
namespace {

// An unbounded multi-producer, single-consumer queue of handles.
struct CaptionQueue {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<platform::Hwnd> handles;
  bool closed = false;
};

void caption_strip_worker(const std::shared_ptr<CaptionQueue>& queue) {
  for (;;) {
    platform::Hwnd first;
    {
      std::unique_lock lock(queue->mutex);
      queue->cv.wait(lock, [&] { return queue->closed || !queue->handles.empty(); });
      if (queue->handles.empty()) return;
      first = queue->handles.front();
      queue->handles.pop_front();
    }
    // Sleeps with the mutex released, so callers can go on queueing. Their handles join this
    // batch, and a window queued three times in the meantime is handled once.
    desktop_sleep_ms(120);
    std::vector<platform::Hwnd> batch{first};
    {
      std::lock_guard lock(queue->mutex);
      if (queue->closed) return;
      for (auto hwnd : queue->handles)
        if (std::find(batch.begin(), batch.end(), hwnd) == batch.end()) batch.push_back(hwnd);
      queue->handles.clear();
    }
    // A window may have been destroyed during the wait.
    for (auto hwnd : batch)
      if (platform::is_window(hwnd)) strip_window_caption(hwnd);
  }
}

std::shared_ptr<CaptionQueue> caption_queue() {
  static std::shared_ptr<CaptionQueue> queue = [] {
    // The thread's lambda holds its own reference, so the queue outlives the destruction of the
    // static at exit.
    auto q = std::make_shared<CaptionQueue>();
    (void)fw::spawn_named_thread("caption-strip", [q] { caption_strip_worker(q); });
    return q;
  }();
  return queue;
}

}  // namespace

void request_caption_strip(platform::Hwnd hwnd) {
  if (hwnd == 0) return;
  auto queue = caption_queue();
  {
    std::lock_guard lock(queue->mutex);
    if (queue->closed) return;
    queue->handles.push_back(hwnd);
  }
  queue->cv.notify_one();
}

void strip_window_caption(platform::Hwnd hwnd) {
  if (hwnd == 0) return;
  auto style = platform::get_window_long_ptr(hwnd, platform::kGwlStyle);
  if ((style & platform::kWsCaption) == 0) return;
  // Windows caches frame data, so the new style takes full effect only after the SetWindowPos call
  // with SWP_FRAMECHANGED; the other flags leave size, position, order and activation alone.
  platform::set_window_long_ptr(hwnd, platform::kGwlStyle, style & ~static_cast<std::uintptr_t>(platform::kWsCaption));
  (void)platform::set_window_pos(hwnd, 0, 0, 0, 0, 0,
                                 platform::kSwpNoSize | platform::kSwpNoMove | platform::kSwpNoZOrder |
                                     platform::kSwpNoActivate | platform::kSwpFrameChanged);
}

}  // namespace vexlo
