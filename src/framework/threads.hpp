#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace vexlo::fw {

// Worker threads that grow on demand up to `max_threads` and then queue. Tasks never throw out of it.
// Workers share the queue's state, so a pool may be destroyed while they sleep: they end then. With an
// idle time, a worker that found nothing to do for that long ends, giving back what a burst took;
// `on_idle` runs when the last one has so ended (memory kept for the next burst goes back then).
class TaskPool {
 public:
  TaskPool(std::string name, std::size_t max_threads,
           std::chrono::milliseconds idle_exit = std::chrono::milliseconds::zero(),
           std::function<void()> on_idle = {});
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;
  // Tasks submitted after shutdown() are dropped.
  void submit(std::function<void()> task);
  // Runs what is queued, then waits until every worker has ended.
  void shutdown();

 private:
  struct Shared {
    std::string name;
    std::size_t max_threads;
    std::chrono::milliseconds idle_exit;
    std::function<void()> on_idle;
    std::mutex mutex;
    std::condition_variable cv;
    std::condition_variable ended;
    std::deque<std::function<void()>> queue;
    std::size_t threads = 0;
    std::size_t idle = 0;
    bool stopping = false;
  };
  static void worker(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
};

// The name of the current thread as given to spawn_named_thread ("main" for the UI thread).
const std::string& current_thread_name();
void set_current_thread_name(const std::string& name);

// Runs `body`, reporting anything it throws to the fatal-error hook; false when it threw.
bool run_guarded(const std::function<void()>& body);

}  // namespace vexlo::fw
