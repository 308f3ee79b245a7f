/*
 * Move-only owner of one HANDLE, with null as the single empty state that the moves, the
 * destructor and the bool test rely on.
 */
#pragma once
// A kernel handle closed when it goes.
#include <windows.h>

#include <utility>

namespace vexlo::platform::win32 {

class Handle {
 public:
  Handle() = default;
  // Some Win32 calls report failure as INVALID_HANDLE_VALUE, others as null; storing both as null
  // lets one test cover them.
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~Handle() { reset(); }
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      h_ = std::exchange(other.h_, nullptr);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  // For calls that return a handle through a pointer: they overwrite the slot, so the old handle
  // is closed first.
  HANDLE* out() {
    reset();
    return &h_;
  }
  explicit operator bool() const { return h_ != nullptr; }
  void reset() {
    if (h_) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace vexlo::platform::win32
