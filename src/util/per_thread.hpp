#pragma once
#include <pthread.h>

#include <utility>

namespace vexlo {

// One T per thread, made on the thread's first `get` and destroyed when the thread ends.
//
// For values with a destructor, in place of `thread_local T`: the Windows build's thread-local storage
// is emulated, and there a thread_local's destructor runs after that storage was freed, so it reads its
// members (a string's buffer, say) from freed memory and frees what it finds there.
template <class T>
class PerThread {
 public:
  PerThread() { pthread_key_create(&key_, [](void* value) { delete static_cast<T*>(value); }); }
  PerThread(const PerThread&) = delete;
  PerThread& operator=(const PerThread&) = delete;

  template <class... Args>
  T& get(Args&&... args) {
    auto* value = static_cast<T*>(pthread_getspecific(key_));
    if (value == nullptr) {
      value = new T(std::forward<Args>(args)...);
      pthread_setspecific(key_, value);
    }
    return *value;
  }

 private:
  pthread_key_t key_{};
};

}  // namespace vexlo
