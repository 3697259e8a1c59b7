#pragma once
// The base interface every framework object answers, the four reference-count
// bases objects inherit their counting from, and the holder cJQRefPtr.
#include <atomic>
#include <utility>

#include "framework/core/JQTypes.h"

constexpr uint32 kIIDJQUnknown = 0x00000001;

// Adds `value` to a 32-bit word with a locked exchange-add; returns the new value.
inline sint32 JQAtomicAdd(volatile sint32* word, sint32 value) {
  return __atomic_add_fetch(const_cast<sint32*>(word), value, __ATOMIC_SEQ_CST);
}

class cIJQUnknown {
 public:
  // On success stores the interface in *out, adds a reference and returns true;
  // on failure returns false and leaves *out untouched.
  virtual bool QueryInterface(uint32 iid, void** out) = 0;
  virtual uint32 AddRef() = 0;
  virtual uint32 Release() = 0;

 protected:
  ~cIJQUnknown() = default;
};

// Plain counting with QueryInterface; the count starts at 0 and the last
// Release (count 0 or 1) deletes the object.
class cJQUnknown : public cIJQUnknown {
 public:
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid == kIIDJQUnknown) {
      *out = static_cast<cIJQUnknown*>(this);
      AddRef();
      return true;
    }
    return false;
  }
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override {
    if (mnRefCount < 2) {
      delete this;
      return 0;
    }
    return --mnRefCount;
  }
  virtual ~cJQUnknown() = default;
  // Decrements when above 0; never destroys the object.
  virtual uint32 RemoveRef() {
    if (mnRefCount > 0) --mnRefCount;
    return mnRefCount;
  }
  virtual uint32 GetRefCount() const { return mnRefCount; }

 protected:
  uint32 mnRefCount = 0;
};

// As cJQUnknown, with locked counting (every system service).
class cJQUnknownMT : public cIJQUnknown {
 public:
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid == kIIDJQUnknown) {
      *out = static_cast<cIJQUnknown*>(this);
      AddRef();
      return true;
    }
    return false;
  }
  uint32 AddRef() override { return mnRefCount.fetch_add(1) + 1; }
  uint32 Release() override {
    uint32 current = mnRefCount.load();
    while (current > 1) {
      if (mnRefCount.compare_exchange_weak(current, current - 1)) return current - 1;
    }
    delete this;
    return 0;
  }
  virtual ~cJQUnknownMT() = default;
  virtual uint32 RemoveRef() {
    uint32 current = mnRefCount.load();
    while (current > 0) {
      if (mnRefCount.compare_exchange_weak(current, current - 1)) return current - 1;
    }
    return 0;
  }
  virtual uint32 GetRefCount() const { return mnRefCount.load(); }

 protected:
  std::atomic<uint32> mnRefCount{0};
};

// Plain counting without QueryInterface.
class cJQRefCount {
 public:
  virtual ~cJQRefCount() = default;
  virtual uint32 Release() {
    if (mnRefCount < 2) {
      delete this;
      return 0;
    }
    return --mnRefCount;
  }
  virtual uint32 AddRef() { return ++mnRefCount; }
  virtual uint32 RemoveRef() {
    if (mnRefCount > 0) --mnRefCount;
    return mnRefCount;
  }
  virtual uint32 GetRefCount() const { return mnRefCount; }

 protected:
  uint32 mnRefCount = 0;
};

// Locked counting without QueryInterface; deleted when the count reaches 0.
class cJQRefCountMT {
 public:
  virtual ~cJQRefCountMT() = default;
  virtual uint32 AddRef() { return mnRefCount.fetch_add(1) + 1; }
  virtual uint32 Release() {
    uint32 result = mnRefCount.fetch_sub(1) - 1;
    if (result == 0) delete this;
    return result;
  }
  uint32 GetRefCount() const { return mnRefCount.load(); }

 protected:
  std::atomic<uint32> mnRefCount{0};
};

// Holds one counted pointer: takes a reference on assignment, releases it on
// Clear or destruction. Works with any type that has AddRef and Release.
template <class T>
class cJQRefPtr {
 public:
  cJQRefPtr() = default;
  cJQRefPtr(T* p) : mp(p) {  // NOLINT(google-explicit-constructor)
    if (mp) mp->AddRef();
  }
  cJQRefPtr(const cJQRefPtr& other) : cJQRefPtr(other.mp) {}
  cJQRefPtr(cJQRefPtr&& other) noexcept : mp(std::exchange(other.mp, nullptr)) {}
  template <class U>
  cJQRefPtr(const cJQRefPtr<U>& other) : cJQRefPtr(other.get()) {}  // NOLINT
  ~cJQRefPtr() {
    if (mp) {
      try {
        mp->Release();
      } catch (...) {
      }
    }
  }
  cJQRefPtr& operator=(T* p) {
    if (p) p->AddRef();
    T* old = std::exchange(mp, p);
    if (old) old->Release();
    return *this;
  }
  cJQRefPtr& operator=(const cJQRefPtr& other) { return *this = other.mp; }
  cJQRefPtr& operator=(cJQRefPtr&& other) noexcept {
    if (this != &other) {
      T* old = std::exchange(mp, std::exchange(other.mp, nullptr));
      if (old) old->Release();
    }
    return *this;
  }
  // Sets the holder to null first, then releases the old pointer.
  void Clear() {
    T* old = std::exchange(mp, nullptr);
    if (old) old->Release();
  }
  // Takes ownership of a pointer that already carries a reference (e.g. from
  // QueryInterface or CreateObject) without adding another.
  void Attach(T* p) {
    T* old = std::exchange(mp, p);
    if (old) old->Release();
  }
  T* Detach() { return std::exchange(mp, nullptr); }
  // Address for out-parameters: the holder is cleared first.
  T** AsOutParam() {
    Clear();
    return &mp;
  }
  void** AsOutVoid() { return reinterpret_cast<void**>(AsOutParam()); }
  T* get() const { return mp; }
  T* operator->() const { return mp; }
  T& operator*() const { return *mp; }
  explicit operator bool() const { return mp != nullptr; }
  operator T*() const { return mp; }  // NOLINT(google-explicit-constructor)

 private:
  T* mp = nullptr;
};
