#pragma once
#include <mutex>
#include <utility>

namespace vexlo {

// One value behind its own mutex. A thread that fails while holding it leaves the value usable by the
// rest of the program (there is no poisoning to honour).
template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  class Lock {
   public:
    Lock(std::mutex& m, T& v) : lock_(m), value_(v) {}
    T& operator*() { return value_; }
    T* operator->() { return &value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    T& value_;
  };

  Lock lock() { return Lock(mutex_, value_); }
  std::unique_lock<std::mutex> try_lock_raw() { return std::unique_lock<std::mutex>(mutex_, std::try_to_lock); }
  T& unsafe_value() { return value_; }  // only together with a lock from try_lock_raw or raw_mutex
  // For interfaces that take the mutex and the value apart (the storage layer's connection users).
  std::mutex& raw_mutex() { return mutex_; }
  T snapshot() {
    std::lock_guard l(mutex_);
    return value_;
  }

 private:
  std::mutex mutex_;
  T value_{};
};

}  // namespace vexlo
