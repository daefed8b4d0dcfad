// Object framework core: strings, names, formatting, exceptions, invariants,
// reference counting.
#pragma once

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>

namespace Zyn {

using AttributeId = std::int32_t;
using EntityId = std::uint64_t;

// An 8-bit string. Length-counted, so it holds any bytes, NUL included.
class String8 : public std::string {
public:
  using IteratorConst = std::string::const_iterator;
  using std::string::string;
  String8() = default;
  String8(std::string const& s) : std::string(s) {}
  String8(std::string&& s) : std::string(std::move(s)) {}
  unsigned char const* bytes() const { return reinterpret_cast<unsigned char const*>(data()); }
};
using String = String8;

// The name of an entity.
class Name : public String8 {
public:
  using String8::String8;
  Name() = default;
  Name(String8 const& s) : String8(s) {}
  Name(std::string const& s) : String8(s) {}
};

String8 format(char const* fmt, ...) __attribute__((format(printf, 1, 2)));

// The demangled name of a C++ type ("Pellix::MdioDir").
String8 demangle(char const* mangled);
template <class T>
String8 typeName() {
  return demangle(typeid(T).name());
}

// ---- exceptions -----------------------------------------------------------

class Exception : public std::runtime_error {
public:
  explicit Exception(String8 const& text) : std::runtime_error(text) {}
  String8 text() const { return String8(what()); }
};
class RangeException : public Exception { using Exception::Exception; };
class InternalException : public Exception { using Exception::Exception; };
class NameInUseException : public Exception { using Exception::Exception; };
class ReadOnlyException : public Exception { using Exception::Exception; };
class AttrLogEntityException : public Exception { using Exception::Exception; };

[[noreturn]] void throwRangeException(String8 const& text);
[[noreturn]] void throwInternalException(String8 const& text);
[[noreturn]] void throwNameInUseException(String8 const& text);

// ---- invariants -----------------------------------------------------------

// A broken internal invariant stops the process with the condition's text, the
// file and the line. A test may install a handler (which may throw) to observe it.
using InvariantHandler = void (*)(char const* condition, char const* file, int line);
InvariantHandler invariantHandlerIs(InvariantHandler handler);  // returns the previous one
[[noreturn]] void invariantFailed(char const* condition, char const* file, int line);

#define ZYN_INVARIANT(cond)                                     \
  do {                                                          \
    if (!(cond)) ::Zyn::invariantFailed(#cond, __FILE__, __LINE__); \
  } while (0)

// A flag set for a scope: what it was comes back when the scope ends, also by
// an exception.
class FlagScope {
public:
  explicit FlagScope(bool& flag, bool value = true) : flag_(flag), was_(flag) { flag = value; }
  ~FlagScope() { flag_ = was_; }
  FlagScope(FlagScope const&) = delete;
  FlagScope& operator=(FlagScope const&) = delete;

private:
  bool& flag_;
  bool was_;
};

// ---- reference counting ---------------------------------------------------

class ZynType;
class ListRaw;

// Base of every object that is not a value. The count changes atomically; an
// object marked non-destructing is never freed by reference counting.
class PtrInterface {
public:
  class NotifieeConst;
  class Notifiee;

  PtrInterface() = default;
  PtrInterface(PtrInterface const&) = delete;
  PtrInterface& operator=(PtrInterface const&) = delete;
  virtual ~PtrInterface();

  void newRef() const { refs_.fetch_add(1, std::memory_order_relaxed); }
  // References taken while the object is being destroyed (a destructor that
  // detaches children passes itself around) must not free it a second time.
  void deleteRef() const {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1 && !nondestructing_ && !dying_) {
      dying_ = true;
      delete this;
    }
  }
  long references() const { return refs_.load(std::memory_order_relaxed); }

  bool isNondestructing() const { return nondestructing_; }
  virtual void isNondestructingIs(bool b) { nondestructing_ = b; }

  bool zynMarkedForDeletion() const { return markedForDeletion_; }
  void zynMarkedForDeletionIs(bool b) { markedForDeletion_ = b; }

  virtual ZynType* fwkType() const;

  // The list of notifiees of an object that notifies; null for one that does not.
  virtual ListRaw* zynNotifieeList() const { return nullptr; }
  // Name used by notifiees to name their notifier; empty for unnamed objects.
  virtual String8 zynNotifierName() const { return String8(); }

private:
  mutable std::atomic<std::int32_t> refs_{0};
  mutable bool dying_ = false;
  bool nondestructing_ = false;
  bool markedForDeletion_ = false;
};

template <class T>
class Ptr {
public:
  Ptr() noexcept : p_(nullptr) {}
  Ptr(std::nullptr_t) noexcept : p_(nullptr) {}
  Ptr(T* p) : p_(p) {
    if (p_) p_->newRef();
  }
  Ptr(Ptr const& o) : p_(o.p_) {
    if (p_) p_->newRef();
  }
  Ptr(Ptr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Ptr(Ptr<U> const& o) : p_(o.ptr()) {
    if (p_) p_->newRef();
  }
  ~Ptr() {
    if (p_) p_->deleteRef();
  }
  Ptr& operator=(Ptr const& o) {
    Ptr tmp(o);
    std::swap(p_, tmp.p_);
    return *this;
  }
  Ptr& operator=(Ptr&& o) noexcept {
    if (this != &o) {
      T* old = p_;
      p_ = o.p_;
      o.p_ = nullptr;
      if (old) old->deleteRef();
    }
    return *this;
  }
  Ptr& operator=(std::nullptr_t) {
    Ptr tmp;
    std::swap(p_, tmp.p_);
    return *this;
  }

  T* ptr() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  bool operator!() const noexcept { return p_ == nullptr; }

  template <class U>
  bool operator==(Ptr<U> const& o) const noexcept {
    return static_cast<void const*>(p_) == static_cast<void const*>(o.ptr());
  }
  template <class U>
  bool operator!=(Ptr<U> const& o) const noexcept {
    return !(*this == o);
  }
  bool operator==(T const* o) const noexcept { return p_ == o; }
  bool operator!=(T const* o) const noexcept { return p_ != o; }
  bool operator==(std::nullptr_t) const noexcept { return p_ == nullptr; }
  bool operator!=(std::nullptr_t) const noexcept { return p_ != nullptr; }

private:
  T* p_;
};

// Checked dynamic conversion: null when the object is of another type.
template <class T, class U>
Ptr<T> ptr_cast(Ptr<U> const& p) {
  return Ptr<T>(dynamic_cast<T*>(p.ptr()));
}
template <class T, class U>
Ptr<T> ptr_const_cast(Ptr<U> const& p) {
  return Ptr<T>(const_cast<T*>(p.ptr()));
}

// A creator's result: "null ValidPtr" when no object resulted.
template <class T>
Ptr<T> validPtr(Ptr<T> const& p) {
  if (!p) throwRangeException("null ValidPtr");
  return p;
}

}  // namespace Zyn
