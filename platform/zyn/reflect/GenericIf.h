// The generic (reflective) interface: a wrapper of one object or one value
// through which a program that is not compiled against its type reads, writes,
// calls and iterates the type's attributes by id or by name. Every wrapper finds
// what it serves in its type's description (zyn/reflect/TypeSpec.h); nothing
// here is written per type.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "zyn/core/Base.h"
#include "zyn/core/Entity.h"
#include "zyn/core/Type.h"

#define ZYN_REFLECT_VISIBLE __attribute__((visibility("default")))

namespace Zyn {

struct TypeSpec;

// ---- exceptions -------------------------------------------------------------------

// Every refusal of the generic interface names what it refuses: an attribute, an
// argument, a function or a type (name()).
class ZYN_REFLECT_VISIBLE GenericIfException : public Exception {
public:
  GenericIfException(String8 const& text, String8 const& name) : Exception(text), name_(name) {}
  String8 const& name() const { return name_; }

private:
  String8 name_;
};
class ZYN_REFLECT_VISIBLE ConstException : public GenericIfException {
  using GenericIfException::GenericIfException;
};
class ZYN_REFLECT_VISIBLE TypeException : public GenericIfException {
  using GenericIfException::GenericIfException;
};
class ZYN_REFLECT_VISIBLE BadIndexAttrException : public GenericIfException {
  using GenericIfException::GenericIfException;
};
class ZYN_REFLECT_VISIBLE OpNotSupportedException : public GenericIfException {
public:
  OpNotSupportedException(String8 const& text, String8 const& name, int code)
      : GenericIfException(text, name), code_(code) {}
  int code() const { return code_; }

private:
  int code_;
};
class ZYN_REFLECT_VISIBLE UnknownArgException : public GenericIfException {
  using GenericIfException::GenericIfException;
};
class ZYN_REFLECT_VISIBLE UnknownAttrException : public GenericIfException {
  using GenericIfException::GenericIfException;
};

// "attempting to modify a const instance"
[[noreturn]] void throwConstException();
// A missing or mistyped argument, value or key.
[[noreturn]] void throwTypeException(String8 const& name);
// An index given to an attribute that takes none.
[[noreturn]] void throwBadIndexAttrException(String8 const& name);
[[noreturn]] void throwOpNotSupportedException(String8 const& name, int code);
// A surplus argument of a function, an instantiation or a constructor.
[[noreturn]] void throwUnknownArgException(String8 const& name);
// An attribute id or name that the type (named) does not have.
[[noreturn]] void throwUnknownAttrException(String8 const& name, String8 const& what);

// ---- the generic interface ---------------------------------------------------------

class ZYN_REFLECT_VISIBLE GenericIf : public PtrInterface {
public:
  using Ptr = Zyn::Ptr<GenericIf>;
  using PtrConst = Zyn::Ptr<GenericIf const>;
  class List_;
  using List = List_;
  class Iterator;

  // Operation codes: 128 to 255 modify and are refused on a const wrapper.
  enum Code : int {
    read = 0,  // a function: call
    count = 1,
    changes = 2,
    member = 3,
    write = 128,  // insert, instantiate
    remove = 129,
    enq = 130,
    deq = 131,
    equal = 256,
    notEqual = 257,
    logicalNot = 262,
  };
  static bool modifies(int code) { return code >= 128 && code <= 255; }

  struct AttributeOp {
    AttributeId id;
    int code;
  };

  ~GenericIf() override;

  bool isConst() const { return const_; }
  // The description of the wrapped type; its type object.
  TypeSpec const* spec() const { return spec_; }
  ZynType* type() const;
  // The type's short name ("Client", "Clause"), as refusals name it.
  String8 typeShortName() const;

  // A new wrapper of the same object or holding the same value, same const flag.
  virtual Ptr clone() const = 0;

  // The attribute operation by id: the const check, then the attribute by id
  // (the type's own, else its bases'), then the code.
  virtual Ptr attributeOp(AttributeOp const& op, PtrConst const& key, Ptr const& value);
  Ptr attributeOp(AttributeId id, int code, PtrConst const& key = nullptr, Ptr const& value = nullptr) {
    return attributeOp(AttributeOp{id, code}, key, value);
  }
  // The id of an attribute registered for the type (or a base) by name;
  // UnknownAttrException when there is none.
  virtual AttributeId attributeId(String8 const& name) const;
  // The name of an attribute that the wrapper serves; empty when none.
  String8 attributeString(AttributeId id) const;

  // Iteration over a collection attribute: from its first element, or from a key.
  Zyn::Ptr<Iterator> attributeIteratorConst(AttributeId id) const;
  Zyn::Ptr<Iterator> attributeIteratorKeyConst(AttributeId id, PtrConst const& key) const;
  static void attributeIterator_iterInc(Zyn::Ptr<Iterator> const& it);
  static Ptr attributeIterator_iterObj(Zyn::Ptr<Iterator> const& it);
  static Ptr attributeIterator_iterKey(Zyn::Ptr<Iterator> const& it);
  static Zyn::Ptr<Iterator> attributeIterator_iterClone(Zyn::Ptr<Iterator> const& it);
  static bool attributeIterator_nonNull(Zyn::Ptr<Iterator> const& it);
  static void attributeIterator_iterDel(Zyn::Ptr<Iterator>& it);

  // The wrapped object of an object wrapper (null for values and lists).
  virtual PtrInterface* object() const { return nullptr; }
  // The object as the given type: when the type is the wrapper's own or an
  // ancestor's; else TypeException naming the wrapper's type.
  Zyn::Ptr<PtrInterface> cast(ZynType const* type) const;

  // Observers of attribute changes of a wrapped entity (key null for a scalar or
  // for several element changes at once).
  using Observer = std::function<void(AttributeId, PtrConst const& key)>;
  void observerIs(Observer observer) { observer_ = std::move(observer); }
  virtual void onAttribute(AttributeId id, PtrConst const& key = nullptr);

protected:
  GenericIf(TypeSpec const* spec, bool isConst) : spec_(spec), const_(isConst) {}

private:
  TypeSpec const* spec_;
  bool const_;
  Observer observer_;
};

// A positional list of arguments; an entry may be null ("without a value").
class ZYN_REFLECT_VISIBLE GenericIf::List_ : public GenericIf {
public:
  using Ptr = Zyn::Ptr<List_>;
  List_();
  explicit List_(std::vector<GenericIf::Ptr> entries);
  static Ptr make(std::vector<GenericIf::Ptr> entries = {}) { return Ptr(new List_(std::move(entries))); }
  std::vector<GenericIf::Ptr> const& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }
  void push(GenericIf::Ptr const& e) { entries_.push_back(e); }
  GenericIf::Ptr clone() const override { return GenericIf::Ptr(new List_(entries_)); }

private:
  std::vector<GenericIf::Ptr> entries_;
};

// The iterator protocol: stands on one element of a collection or on none.
class ZYN_REFLECT_VISIBLE GenericIf::Iterator : public PtrInterface {
public:
  virtual bool nonNull() const = 0;
  virtual void inc() = 0;
  virtual GenericIf::Ptr obj() const = 0;  // null when on no element
  virtual GenericIf::Ptr key() const = 0;
  virtual Zyn::Ptr<Iterator> clone() const = 0;
};

// A copied value of a type without attributes of its own: the builtins, names,
// strings, ids and range-limited numbers. Its type is found by its registered
// name (GenericTraits<T>::name()).
template <class T>
class ZYN_REFLECT_VISIBLE Builtin : public GenericIf {
public:
  using Ptr = Zyn::Ptr<Builtin>;
  Builtin(T const& v, bool isConst = false);
  static Ptr make(T const& v, bool isConst = false) { return Ptr(new Builtin(v, isConst)); }
  T const& value() const { return value_; }
  GenericIf::Ptr clone() const override { return GenericIf::Ptr(new Builtin(value_, isConst())); }

private:
  T value_;
};

// A wrapper of an entity or of another counted object, with the object's
// description; an entity's wrapper may own an adapter (a notifiee of the entity
// that turns its notifications into onAttribute).
class ZYN_REFLECT_VISIBLE GenericIfPtrInterface : public GenericIf {
public:
  GenericIfPtrInterface(TypeSpec const* spec, Zyn::Ptr<PtrInterface> const& object, bool isConst)
      : GenericIf(spec, isConst), object_(object) {}
  PtrInterface* object() const override { return object_.ptr(); }
  // Re-points the wrapper to another object of the type.
  virtual void objectIs(Zyn::Ptr<PtrInterface> const& object) { object_ = object; }
  GenericIf::Ptr clone() const override;

private:
  Zyn::Ptr<PtrInterface> object_;
};

class ZYN_REFLECT_VISIBLE GenericIfEntity : public GenericIfPtrInterface {
public:
  using GenericIfPtrInterface::GenericIfPtrInterface;
  ~GenericIfEntity() override;
  void objectIs(Zyn::Ptr<PtrInterface> const& object) override;
  // Switching the wrapper's notification switches its adapter's, and the reverse.
  bool hasNotificationActive() const { return notificationActive_; }
  void hasNotificationActiveIs(bool on);
  void zynDoZombieReactors(bool zombie);
  // A notification delivered later: dispatched by id to the adapter's
  // forwarding; allAttributes goes through every forwarded id in turn.
  static constexpr AttributeId allAttributes = -1;
  void handleNotification(AttributeId id);
  // What the adapter passes on: a callback's exception (with the attribute's
  // id) and the entity's zero-references notice. The defaults record them.
  virtual void onNotificationException(AttributeId id) {
    lastExceptionId_ = id;
    ++exceptions_;
  }
  virtual void onZeroReferences() { ++zeroReferences_; }
  AttributeId lastExceptionId() const { return lastExceptionId_; }
  unsigned exceptions() const { return exceptions_; }
  unsigned zeroReferences() const { return zeroReferences_; }
  // Made by the type's wrap (the adapter of the type, if it has one).
  void adapterIs(Zyn::Ptr<PtrInterface::NotifieeConst> const& adapter);
  PtrInterface::NotifieeConst* adapter() const { return adapter_.ptr(); }

private:
  Zyn::Ptr<PtrInterface::NotifieeConst> adapter_;
  bool notificationActive_ = true;
  AttributeId lastExceptionId_ = 0;
  unsigned exceptions_ = 0;
  unsigned zeroReferences_ = 0;
};

// The adapter's link to its wrapper; the wrapper cuts it when it goes. The
// ids it forwards, in the order of its forwarding table.
class ZYN_REFLECT_VISIBLE GenericAdapterLink {
public:
  virtual ~GenericAdapterLink() = default;
  virtual void handleNotification(AttributeId id) = 0;
  GenericIf* target_ = nullptr;
  std::vector<AttributeId> forwarded_;
};

// ---- wrapping and conversion --------------------------------------------------------

// The wrapper of an object, by its dynamic type's description (its own or the
// nearest described ancestor's); null for no object.
GenericIf::Ptr genericIfOf(PtrInterface const* object, bool isConst);
// The type object's generic operations: wrap an object, wrap a raw value (an
// enumeration's 32-bit number, a value type's record), construct from a
// generic argument list (TypeException "Zyn::GenericIf::List_" for anything else).
GenericIf::Ptr genericIf(ZynType const* type, PtrInterface* object, bool isConst);
GenericIf::Ptr genericIf(ZynType const* type, void const* raw, bool isConst);
GenericIf::Ptr genericIf(ZynType const* type, GenericIf::PtrConst const& args);
// The type object's value from a text form; the parser's range exceptions pass.
// For an entity or object type, the text form of a reference (read by the reader
// that the directory layer installs, zyn/mount/EntityRef.h).
GenericIf::Ptr genericIfFromText(ZynType const* type, String8 const& text);
using EntityRefReader = GenericIf::Ptr (*)(ZynType const* type, String8 const& text, bool isConst);
void entityRefReaderIs(EntityRefReader reader);
// The description of a type object; null when the type has none.
TypeSpec const* typeSpec(ZynType const* type);

}  // namespace Zyn
