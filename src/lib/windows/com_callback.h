// COM plumbing for the WebView2 glue without WRL (which MinGW does not have): an owning pointer
// and a callback object for the SDK's one-method handler interfaces.
#pragma once

#include <unknwn.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <utility>

namespace corvantis::shell {

// Holds one reference.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(T* p) : p_(p) {  // NOLINT: takes a new reference, as a raw assignment would
    if (p_) p_->AddRef();
  }
  ComPtr(const ComPtr& o) : ComPtr(o.p_) {}
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ComPtr& operator=(ComPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~ComPtr() {
    if (p_) p_->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For out-parameters that hand over a reference.
  T** put() {
    *this = ComPtr();
    return &p_;
  }

 private:
  T* p_ = nullptr;
};

// A handler object whose Invoke forwards to a function. `I` is one of the SDK's handler
// interfaces (one Invoke method besides IUnknown's).
template <typename I, typename M = decltype(&I::Invoke)>
class ComCallback;

template <typename I, typename... A>
class ComCallback<I, HRESULT (I::*)(A...)> final : public I {
 public:
  using Function = std::function<HRESULT(A...)>;

  // `iid` is the handler's interface id; the caller gets the only reference.
  static I* create(REFIID iid, Function fn) { return new ComCallback(iid, std::move(fn)); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<I*>(this);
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
  HRESULT STDMETHODCALLTYPE Invoke(A... args) override { return fn_(args...); }

 private:
  ComCallback(REFIID iid, Function fn) : iid_(iid), fn_(std::move(fn)) {}
  IID iid_;
  Function fn_;
  std::atomic<ULONG> refs_{1};
};

// A handler for `I`, owned by the returned pointer.
template <typename I, typename F>
ComPtr<I> make_callback(REFIID iid, F&& fn) {
  ComPtr<I> p;
  *p.put() = ComCallback<I>::create(iid, std::forward<F>(fn));
  return p;
}

}  // namespace corvantis::shell
