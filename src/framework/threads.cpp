#include "framework/threads.hpp"

#include <pthread.h>

#include <cstdio>
#include <exception>
#include <thread>

#include "framework/app.hpp"
#include "framework/panic.hpp"

namespace vexlo::fw {
namespace {

thread_local std::string t_thread_name = "main";

std::mutex g_hook_mutex;

void default_fatal_hook(const FatalError& error) {
  std::string text = "thread '" + current_thread_name() + "' panicked at " + error.file + ":" +
                     std::to_string(error.line) + ":" + std::to_string(error.column) + ":\n" + error.message + "\n";
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

FatalErrorHook& hook_slot() {
  static FatalErrorHook hook = default_fatal_hook;
  return hook;
}

}  // namespace

const std::string& current_thread_name() { return t_thread_name; }

void set_current_thread_name(const std::string& name) {
  t_thread_name = name;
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

void TaskPool::submit(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  queue_.push_back(std::move(task));
  if (idle_ == 0 && threads_ < max_threads_) {
    ++threads_;
    try {
      std::thread([this] { worker(); }).detach();
    } catch (const std::system_error&) {
      --threads_;
    }
  }
  cv_.notify_one();
}

// Pools live as long as the application (they are never destroyed while work runs), so workers may
// keep `this`.
void TaskPool::worker() {
  set_current_thread_name(name_);
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    cv_.wait(lock, [this] { return !queue_.empty(); });
    --idle_;
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    run_guarded(task);
    lock.lock();
  }
}

}  // namespace vexlo::fw
