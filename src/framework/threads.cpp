#include "framework/threads.hpp"

#include <pthread.h>

#include <cstdio>
#include <exception>
#include <thread>

#include "framework/app.hpp"
#include "framework/panic.hpp"
#include "platform/process.hpp"
#include "util/per_thread.hpp"

namespace vexlo::fw {
namespace {

// A thread's name, "main" until it is given one.
std::string& thread_name() {
  static PerThread<std::string> names;
  return names.get("main");
}

std::mutex g_hook_mutex;

void default_fatal_hook(const FatalError& error) {
  std::string text = "thread '" + current_thread_name() + "' panicked at " + error.file + ":" +
                     std::to_string(error.line) + ":" + std::to_string(error.column) + ":\n" + error.message +
                     "\n";
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

FatalErrorHook& hook_slot() {
  static FatalErrorHook hook = default_fatal_hook;
  return hook;
}

}  // namespace

const std::string& current_thread_name() { return thread_name(); }

void set_current_thread_name(const std::string& name) {
  thread_name() = name;
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

FatalErrorHook set_fatal_error_hook(FatalErrorHook hook) {
  std::lock_guard lock(g_hook_mutex);
  FatalErrorHook previous = std::move(hook_slot());
  hook_slot() = std::move(hook);
  return previous;
}

void report_fatal_error(const FatalError& error) {
  FatalErrorHook hook;
  {
    std::lock_guard lock(g_hook_mutex);
    hook = hook_slot();
  }
  if (hook) hook(error);
}

bool run_guarded(const std::function<void()>& body) {
  try {
    body();
    return true;
  } catch (const Panic& panic) {
    report_fatal_error(panic.error());
  } catch (const std::exception& e) {
    report_fatal_error(FatalError{"<unknown>", 0, 0, e.what()});
  } catch (...) {
    report_fatal_error(FatalError{"<unknown>", 0, 0, "unknown exception"});
  }
  return false;
}

bool spawn_named_thread(const std::string& name, std::function<void()> body) {
  try {
    std::thread([name, body = std::move(body)] {
      set_current_thread_name(name);
      run_guarded(body);
    }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

TaskPool::TaskPool(std::string name, std::size_t max_threads, std::chrono::milliseconds idle_exit,
                   std::function<void()> on_idle)
    : shared_(std::make_shared<Shared>()) {
  shared_->name = std::move(name);
  shared_->max_threads = max_threads;
  shared_->idle_exit = idle_exit;
  shared_->on_idle = std::move(on_idle);
}

TaskPool::~TaskPool() {
  std::lock_guard lock(shared_->mutex);
  shared_->stopping = true;
  shared_->cv.notify_all();
}

void TaskPool::shutdown() {
  std::unique_lock lock(shared_->mutex);
  shared_->stopping = true;
  shared_->cv.notify_all();
  shared_->ended.wait(lock, [this] { return shared_->threads == 0; });
}

void TaskPool::submit(std::function<void()> task) {
  std::unique_lock lock(shared_->mutex);
  if (shared_->stopping) return;
  shared_->queue.push_back(std::move(task));
  // Each queued task needs a worker of its own: a task may wait long, and a sleeping worker counted as
  // idle may already be promised to an earlier task.
  if (shared_->queue.size() > shared_->idle && shared_->threads < shared_->max_threads) {
    ++shared_->threads;
    try {
      std::thread(worker, shared_).detach();
    } catch (const std::system_error&) {
      --shared_->threads;
    }
  }
  shared_->cv.notify_one();
}

void TaskPool::worker(std::shared_ptr<Shared> shared) {
  set_current_thread_name(shared->name);
  std::unique_lock lock(shared->mutex);
  auto ready = [&] { return shared->stopping || !shared->queue.empty(); };
  for (;;) {
    ++shared->idle;
    bool woken = true;
    if (shared->idle_exit.count() > 0)
      woken = shared->cv.wait_for(lock, shared->idle_exit, ready);
    else
      shared->cv.wait(lock, ready);
    --shared->idle;
    if (shared->queue.empty() && (shared->stopping || !woken)) break;
    if (shared->queue.empty()) continue;
    auto task = std::move(shared->queue.front());
    shared->queue.pop_front();
    lock.unlock();
    run_guarded(task);
    lock.lock();
  }
  --shared->threads;
  const bool all_idle_gone = !shared->stopping && shared->threads == 0;
  shared->ended.notify_all();
  lock.unlock();
  // The last worker left for want of work: a burst is over, and what it freed goes back to the system.
  if (!all_idle_gone) return;
  if (shared->on_idle) run_guarded(shared->on_idle);
  platform::release_free_heap();
}

}  // namespace vexlo::fw
