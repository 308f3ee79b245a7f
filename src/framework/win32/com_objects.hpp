#pragma once
// The two COM shapes the WebView2 glue is made of: an owning pointer, and a handler object around a function
// (the web view calls it back on completions and events).
#include <objbase.h>

#include <atomic>
#include <functional>
#include <utility>

#include "framework/threads.hpp"

namespace vexlo::fw::win32 {

// Holds a COM pointer and releases it.
template <typename T>
class Com {
 public:
  Com() = default;
  explicit Com(T* p, bool add_ref = false) : p_(p) {
    if (p_ && add_ref) p_->AddRef();
  }
  Com(const Com& other) : Com(other.p_, true) {}
  Com& operator=(Com other) {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Com() {
    if (p_) p_->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T** out() {
    *this = Com();
    return &p_;
  }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// A completion or event handler object around a function.
template <typename Interface, const IID& kIid, typename... Args>
class Handler final : public Interface {
 public:
  explicit Handler(std::function<HRESULT(Args...)> fn) : fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, kIid)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  // The caller is the web view's own code: nothing thrown here may unwind into it. It is reported as any
  // escaped exception is, and the call fails.
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    HRESULT result = E_UNEXPECTED;
    run_guarded([&] { result = fn_(args...); });
    return result;
  }

 private:
  std::atomic<ULONG> refs_{1};
  std::function<HRESULT(Args...)> fn_;
};

template <typename Interface, const IID& kIid, typename... Args, typename Fn>
Com<Interface> make_handler(Fn fn) {
  return Com<Interface>(new Handler<Interface, kIid, Args...>(std::function<HRESULT(Args...)>(std::move(fn))));
}

}  // namespace vexlo::fw::win32
