#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace vexlo::fw {

// Worker threads that grow on demand up to `max_threads` and then queue. Tasks never throw out of it.
class TaskPool {
 public:
  TaskPool(std::string name, std::size_t max_threads) : name_(std::move(name)), max_threads_(max_threads) {}
  void submit(std::function<void()> task);

 private:
  void worker();
  std::string name_;
  std::size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
};

// The name of the current thread as given to spawn_named_thread ("main" for the UI thread).
const std::string& current_thread_name();
void set_current_thread_name(const std::string& name);

// Runs `body`, reporting anything it throws to the fatal-error hook; false when it threw.
bool run_guarded(const std::function<void()>& body);

}  // namespace vexlo::fw
