// The generated type pattern, written once. A type states only its particulars:
//
//   enumeration   ZYN_ENUM_DECLARE(API, E) in the header (after the C++ enum),
//                 ZYN_ENUM_DEFINE(E, "Ns::E", "E", {"name", value}, ...) in its unit,
//                 enumerators listed in registration order.
//   value         ZYN_VALUE(T, "Ns::T", "T", KeyType, key, keyId, FIELDS) in the class,
//                 FIELDS an X-macro of F(Type, name, id) in declaration order.
//   entity        ZYN_ENTITY_TYPE(X) in the class, ZYN_ENTITY_TYPE_DEFINE(X, Base,
//                 "Ns::X", "X", creator) in its unit; attributes with ZYN_MUTABLE,
//                 collections with ZYN_VALUE_COLLECTION, notifiee callbacks with
//                 ZYN_ON_SCALAR / ZYN_ON_COLLECTION.
//
// The same declarations (names, ids, field tables) are what the reflective
// interface and the attribute-log adapter are built from.
#pragma once

#include <cstring>
#include <ostream>
#include <tuple>
#include <utility>

#include "zyn/pattern/FieldCodec.h"
#include "zyn/pattern/Collections.h"
#include "zyn/pattern/Iterators.h"
#include "zyn/core/Entity.h"
#include "zyn/core/Nbo.h"
#include "zyn/core/Text.h"

namespace Zyn {

// ---- enumerations ---------------------------------------------------------------

struct EnumEntry {
  char const* name;
  std::uint32_t value;
};

// One enumeration's particulars: its full name, its name within its namespace
// (used in texts: "Clause", "BlobWriter::State") and its enumerators in
// registration order.
struct EnumDescriptor {
  char const* fullName;
  char const* nameInNamespace;
  EnumEntry const* entries;
  std::size_t count;

  String8 stringValue(std::uint32_t v) const;
  // Whether v names an enumerator.
  bool knows(std::uint32_t v) const;
  std::uint32_t instance(std::uint32_t v) const;      // range exception nameInNamespace
  std::uint32_t instance(String8 const& s) const;     // first match in registration order
};

// ---- values ---------------------------------------------------------------------

template <class T, class F>
struct FieldDesc {
  using Type = F;
  char const* name;
  AttributeId id;
  F T::*member;
};

template <class T, class Fn>
void forEachField(Fn&& fn) {
  std::apply([&](auto const&... f) { (fn(f), ...); }, T::zynFields());
}

template <class T>
bool valueEqual(T const& a, T const& b) {
  bool eq = true;
  forEachField<T>([&](auto const& f) { eq = eq && a.*(f.member) == b.*(f.member); });
  return eq;
}

template <class T>
void valueWrite(NboAttrLog::Out& out, T const& v);

// The size of the binary record of v.
template <class T>
std::size_t valueWireSize(T const& v) {
  if constexpr (plainWireRecord<T>()) {
    return plainFormSize(v);
  } else {
    NboAttrLog::Out out;
    valueWrite(out, v);
    return out.bytes().size();
  }
}

// Binary record: the fields in declaration order, no header, length or tag.
template <class T>
void valueWrite(NboAttrLog::Out& out, T const& v) {
  if constexpr (plainWireRecord<T>()) {
    std::size_t const n = plainFormSize(v);
    auto& bytes = out.mutableBytes();
    std::size_t const at = bytes.size();
    bytes.resize(at + n);
    plainFormPut(bytes.data() + at, v);
  } else {
    forEachField<T>([&](auto const& f) { nboWrite(out, v.*(f.member)); });
  }
}
// Reads the same fields; a range-limited field is checked as soon as it is read.
template <class T>
void valueRead(NboAttrLog::In& in, T& v) {
  forEachField<T>([&](auto const& f) { nboRead(in, v.*(f.member)); });
}

// Text form: Value('Ns::T', ** {'a': ..., 'b': ...})
template <class T>
String8 valueStrep(T const& v) {
  String8 s = String8("Value('") + T::zynFullName + "', ** {";
  bool first = true;
  forEachField<T>([&](auto const& f) {
    if (!first) s += ", ";
    first = false;
    s += "'";
    s += f.name;
    s += "': ";
    s += fieldStrep(v.*(f.member));
  });
  s += "})";
  return s;
}

// Text parser: fields in any order, any missing, the last of a repeated one wins.
template <class T>
void valueParse(TextIt& it, TextIt const& end, T& v) {
  v = T();
  needString(it, end, " Value");
  needString(it, end, " (");
  String8 quoted = String8(" '") + T::zynFullName + "'";
  needString(it, end, quoted.c_str());
  needString(it, end, " ,");
  needString(it, end, " **");
  needString(it, end, " {");
  for (bool first = true;; first = false) {
    needString(it, end, " ");
    if (it == end) throwRangeException(String8("premature end of value type ") + T::zynShortName);
    if (*it == '}') {
      needString(it, end, "} ");
      needString(it, end, ") ");
      return;
    }
    if (!first) needString(it, end, ", ");
    String8 name;
    sequenceToValue(it, end, &name);
    needString(it, end, " : ");
    bool found = false;
    bool isKey = true;
    forEachField<T>([&](auto const& f) {
      bool key = isKey;
      isKey = false;
      if (found || name != f.name) return;
      found = true;
      // A key type that is a plain integer alias can name a reader of its own.
      if constexpr (requires { T::zynKeyReader(it, end, v.*(f.member), name); }) {
        if (key) return T::zynKeyReader(it, end, v.*(f.member), name);
      }
      fieldParse(it, end, v.*(f.member), name);
    });
    if (!found) throwRangeException(String8(T::zynShortName) + " has no such attribute: " + name);
  }
}

// ---- entities ---------------------------------------------------------------------

// Setter of a mutable attribute: equal value short cut, store, own handler, then
// the notifiees over a snapshot.
template <class N, class V, class Handler, class Call>
void setAttr(ListRaw const& notifiees, V& stored, V const& v, AttributeId id, Handler&& handler, Call&& call) {
  if (stored == v) return;
  stored = v;
  handler();
  notifyEach<N>(notifiees, id, call);
}
template <class N, class V, class Handler, class Call>
void setAttr(Entity const& self, V& stored, V const& v, AttributeId id, Handler&& handler, Call&& call) {
  setAttr<N>(self.notifiees(), stored, v, id, handler, call);
}

// Value collection operations on a slot table (insert or overwrite in place,
// remove). The notification gets the element's view.
// A value given as an rvalue is moved into its slot.
template <class Map, class K, class V, class Notify>
void collectionIs(Map& m, K const& k, V&& v, Notify&& notify) {
  auto* e = m.find(k);
  if (e) {
    if (e->value == v) return;
    e->value = std::forward<V>(v);
  } else {
    e = m.newMember(k, std::forward<V>(v));
  }
  notify(k, e);
}

// Removes k and notifies; false when k was absent. No copy of the value.
template <class Map, class K, class Notify>
bool collectionErase(Map& m, K const& k, Notify&& notify) {
  auto* e = m.find(k);
  if (!e) return false;
  m.remove(k);
  notify(k, e);
  return true;
}

// The removed value (a default one keyed by K() when k was absent); the
// notifiees find k absent.
template <class Map, class K, class T, class Notify>
T collectionDel(Map& m, K const& k, Notify&& notify) {
  auto* e = m.find(k);
  if (!e) return T(K());
  T removed = e->value;
  m.remove(k);
  notify(k, e);
  return removed;
}

// Read-only iterator over an ordered value collection; positioned on a key it
// stands on that element or, when the key is absent, on the next greater one.
template <class K, class T>
class ValueIteratorConst {
public:
  using Map = SlotMap<K, T>;
  using Element = typename Map::Element;
  ValueIteratorConst() = default;
  explicit ValueIteratorConst(Map const& m) : map_(&m), it_(m.begin()) {}
  ValueIteratorConst(Map const& m, K const& k) : map_(&m), it_(m.lowerBound(k)) {}

  bool isMemberOf(K const& k) const { return map_ && map_->contains(k); }
  bool nonNull() const { return map_ && it_ != map_->end(); }
  explicit operator bool() const { return nonNull(); }
  K const& key() const { return it_->first; }
  // The element's view (see Slot).
  Element* node() const { return it_->second; }
  T const& operator*() const { return it_->second->value; }
  T const* operator->() const { return &it_->second->value; }
  ValueIteratorConst& operator++() {
    ++it_;
    return *this;
  }

protected:
  Map const* map_ = nullptr;
  typename Map::const_iterator it_;
};

// Text of the name-in-use exception of an instantiating collection.
String8 nameInUseText(Name const& name, char const* attr, String8 const& given, String8 const& current);

// An enumerator's text form: its name in single quotes.
inline String8 quotedName(String8 const& name) {
  String8 s;
  s.reserve(name.size() + 2);
  s += '\'';
  s += name;
  s += '\'';
  return s;
}

}  // namespace Zyn

// ---- declaration macros ---------------------------------------------------------------

#define ZYN_ENUM_DECLARE(API, E)                                                            \
  API ::Zyn::EnumDescriptor const& zynEnumDescriptor(E const*);                             \
  API ::Zyn::String8 stringValue(E v);                                                      \
  API std::ostream& operator<<(std::ostream& os, E v);                                      \
  API ::Zyn::String8 valueToStrep(E const& v);                                              \
  API E E##Instance(unsigned v);                                                            \
  API E E##Instance(::Zyn::String8 const& s);                                               \
  API void sequenceToValue(::Zyn::TextIt& it, ::Zyn::TextIt const& end, E* out);            \
  API ::Zyn::ZynType* _fwkType_##E();                                                       \
  inline void nboWrite(::Zyn::NboAttrLog::Out& out, E const& v) { out.nextU32Is(v); }       \
  inline void nboRead(::Zyn::NboAttrLog::In& in, E& v) { v = E##Instance(in.nextU32()); }   \
  inline ::Zyn::String8 fieldStrep(E const& v) { return valueToStrep(v); }                  \
  inline void fieldParse(::Zyn::TextIt& it, ::Zyn::TextIt const& end, E& v, ::Zyn::String8 const& name) { \
    ::Zyn::deserializeAttr(it, end, &v, name);                                              \
  }

#define ZYN_ENUM_DEFINE(E, FULLNAME, NAMEINNS, ...)                                          \
  namespace {                                                                               \
  ::Zyn::EnumEntry const zynEntries_##E[] = {__VA_ARGS__};                                  \
  ::Zyn::EnumDescriptor const zynDescriptor_##E{FULLNAME, NAMEINNS, zynEntries_##E,         \
                                                sizeof(zynEntries_##E) / sizeof(zynEntries_##E[0])}; \
  }                                                                                         \
  ::Zyn::EnumDescriptor const& zynEnumDescriptor(E const*) { return zynDescriptor_##E; }    \
  ::Zyn::String8 stringValue(E v) { return zynDescriptor_##E.stringValue(v); }              \
  std::ostream& operator<<(std::ostream& os, E v) { return os << stringValue(v); }          \
  ::Zyn::String8 valueToStrep(E const& v) { return ::Zyn::quotedName(stringValue(v)); }     \
  E E##Instance(unsigned v) { return static_cast<E>(zynDescriptor_##E.instance(v)); }       \
  E E##Instance(::Zyn::String8 const& s) { return static_cast<E>(zynDescriptor_##E.instance(s)); } \
  void sequenceToValue(::Zyn::TextIt& it, ::Zyn::TextIt const& end, E* out) {               \
    ::Zyn::String8 s;                                                                       \
    ::Zyn::sequenceToValue(it, end, &s);                                                    \
    *out = E##Instance(s);                                                                  \
  }                                                                                         \
  ::Zyn::ZynType* _fwkType_##E() {                                                          \
    static ::Zyn::ZynType* t = ::Zyn::makeTypeObject<::Zyn::ZynType>(FULLNAME, nullptr, #E, nullptr); \
    return t;                                                                               \
  }

#define ZYN_VALUE_FIELD_MEMBER_(Type, name, id) Type name##_{};
#define ZYN_VALUE_FIELD_ACCESS_(Type, name, id)       \
  Type const& name() const { return name##_; }        \
  void name##Is(Type const& v) { name##_ = v; }
#define ZYN_VALUE_FIELD_DESC_(Type, name, id) , ::Zyn::FieldDesc<Self, Type>{#name, id, &Self::name##_}

#define ZYN_VALUE(T, FULLNAME, SHORTNAME, KeyType, KEYNAME, keyId, FIELDS)                        \
public:                                                                                       \
  using Self = T;                                                                             \
  using Key = KeyType;                                                                        \
  static constexpr char const* zynFullName = FULLNAME;                                        \
  static constexpr char const* zynShortName = SHORTNAME;                                      \
  /* The constructor field is fixed for the value's life: it has no setter. */               \
  explicit T(KeyType const& k = KeyType()) : KEYNAME##_(k) {}                                     \
  T(::Zyn::NboAttrLog::In* in, ::Zyn::StreamBogon) { ::Zyn::valueRead(*in, *this); }         \
  T(::Zyn::TextIt& it, ::Zyn::TextIt const& end) { ::Zyn::valueParse(it, end, *this); }      \
  KeyType const& KEYNAME() const { return KEYNAME##_; }                                       \
  /* The key under its generic name, for collections and adapters. */                        \
  KeyType const& key() const { return KEYNAME##_; }                                           \
  FIELDS(ZYN_VALUE_FIELD_ACCESS_)                                                             \
  bool operator==(T const& o) const { return ::Zyn::valueEqual(*this, o); }                  \
  bool operator!=(T const& o) const { return !(*this == o); }                                 \
  bool operator!() const { return *this == T(KeyType()); }                                    \
  static auto zynFields() {                                                                   \
    return std::make_tuple(::Zyn::FieldDesc<Self, KeyType>{#KEYNAME, keyId, &Self::KEYNAME##_}       \
                               FIELDS(ZYN_VALUE_FIELD_DESC_));                                \
  }                                                                                           \
  static ::Zyn::ZynType* _fwkType();                                                          \
  ::Zyn::ZynType* fwkType() const { return _fwkType(); }                                      \
                                                                                              \
private:                                                                                      \
  KeyType KEYNAME##_{};                                                                           \
  FIELDS(ZYN_VALUE_FIELD_MEMBER_)                                                             \
public:

// Free functions of a value type T (in T's namespace): binary writer, text form.
#define ZYN_VALUE_DECLARE(API, T)                                                              \
  API ::Zyn::String8 valueToStrep(T const& v);                                                 \
  API std::ostream& operator<<(std::ostream& os, T const& v);                                  \
  API void operator<<(::Zyn::Ptr<::Zyn::NboAttrLog::Out> const& out, T const& v);              \
  inline void nboWrite(::Zyn::NboAttrLog::Out& out, T const& v) { ::Zyn::valueWrite(out, v); } \
  inline void nboRead(::Zyn::NboAttrLog::In& in, T& v) { v = T(&in, ::Zyn::StreamBogon()); }

#define ZYN_VALUE_DEFINE(T)                                                                    \
  ::Zyn::String8 valueToStrep(T const& v) { return ::Zyn::valueStrep(v); }                     \
  std::ostream& operator<<(std::ostream& os, T const& v) { return os << valueToStrep(v); }     \
  void operator<<(::Zyn::Ptr<::Zyn::NboAttrLog::Out> const& out, T const& v) { ::Zyn::valueWrite(*out, v); } \
  ::Zyn::ZynType* T::_fwkType() {                                                              \
    static ::Zyn::ZynType* t = ::Zyn::makeTypeObject<::Zyn::ZynType>(T::zynFullName, nullptr, T::zynShortName, nullptr); \
    return t;                                                                                  \
  }

// Entity type object: made on first use, entered in the type tree, queued on the
// base type's object; it makes an entity from a name with the given creator.
#define ZYN_ENTITY_TYPE(X)                        \
public:                                           \
  using Ptr = ::Zyn::Ptr<X>;                      \
  using PtrConst = ::Zyn::Ptr<X const>;           \
  static ::Zyn::ZynType* _fwkType();              \
  ::Zyn::ZynType* fwkType() const override { return _fwkType(); }

#define ZYN_ENTITY_TYPE_DEFINE(X, Base, FULLNAME, SHORTNAME, CREATOR)                               \
  ::Zyn::ZynType* X::_fwkType() {                                                                  \
    static ::Zyn::ZynType* t =                                                                     \
        ::Zyn::makeTypeObject<::Zyn::EntityTypeOf<X>>(FULLNAME, Base::_fwkType(), SHORTNAME, Base::_fwkType(), CREATOR); \
    return t;                                                                                      \
  }

// Notifiee callbacks.
#define ZYN_ON_SCALAR(Y) \
  virtual void on##Y() {}
#define ZYN_ON_COLLECTION(Y, K)        \
  virtual void on##Y(K const&) {}      \
  virtual void on##Y##zynImmediate() {} \
  virtual void on##Y() {}

// A mutable scalar attribute with the generated setter (no handler).
#define ZYN_MUTABLE(Type, y, Y, ID)                                                     \
public:                                                                                 \
  static constexpr ::Zyn::AttributeId y##Id = ID;                                       \
  Type const& y() const { return y##_; }                                                \
  void y##Is(Type const& v) {                                                           \
    ::Zyn::setAttr<NotifieeConst>(*this, y##_, v, ID, [] {}, [](auto& n) { n.on##Y(); }); \
  }                                                                                     \
                                                                                        \
private:                                                                                \
  Type y##_{};                                                                          \
                                                                                        \
public:

// An ordered value collection y of T keyed by K (the field key of T), id ID, in
// entity class X, in a slot table. The element type X::ZynY is the slot; newY,
// yNotify and the iterators' node() give a view of it (see Zyn::Slot).
#define ZYN_VALUE_COLLECTION(X, T, K, KEYFIELD, y, Y, ID)                                            \
public:                                                                                         \
  static constexpr ::Zyn::AttributeId y##Id = ID;                                               \
  /* The element: a view over its slot in the table. */                                          \
  using Zyn##Y = ::Zyn::Slot<T>;                                                                \
  using Y##IteratorConst = ::Zyn::ValueIteratorConst<K, T>;                                      \
  using Zyn##Y##Iterator = Y##IteratorConst;                                                    \
  class Y##Iterator : public Y##IteratorConst {                                                 \
  public:                                                                                       \
    Y##Iterator() = default;                                                                    \
    explicit Y##Iterator(X* o) : Y##IteratorConst(o->y##_), owner_(o) {}                        \
    Y##Iterator(X* o, K const& k) : Y##IteratorConst(o->y##_, k), owner_(o) {}                  \
    /* Removes the current element after stepping past it, and notifies. */                     \
    void deleteNotify() {                                                                       \
      K k = this->key();                                                                        \
      Zyn##Y* n = this->node();                                                                 \
      ++*this;                                                                                  \
      owner_->y##_.remove(k);                                                                   \
      owner_->y##Notify(k, n);                                                                  \
    }                                                                                           \
                                                                                                \
  private:                                                                                      \
    X* owner_ = nullptr;                                                                        \
  };                                                                                            \
  T y(K const& k) const {                                                                       \
    auto* n = y##_.find(k);                                                                     \
    return n ? n->value : T(K());                                                               \
  }                                                                                             \
  void y##Is(T const& v) {                                                                      \
    ::Zyn::collectionIs(y##_, v.KEYFIELD(), v, [this](K const& k, Zyn##Y const* n) { y##Notify(k, n); }); \
  }                                                                                             \
  void y##Is(T&& v) {                                                                           \
    K const k = v.KEYFIELD();                                                                   \
    ::Zyn::collectionIs(y##_, k, std::move(v), [this](K const& kk, Zyn##Y const* n) { y##Notify(kk, n); }); \
  }                                                                                             \
  /* Stores v without notification; the element's view. */                                     \
  Zyn##Y* new##Y(T const& v) { return y##_.newMember(v.KEYFIELD(), v); }                        \
  T y##Del(K const& k) {                                                                        \
    return ::Zyn::collectionDel<decltype(y##_), K, T>(y##_, k, [this](K const& kk, Zyn##Y const* n) { y##Notify(kk, n); }); \
  }                                                                                             \
  /* As y##Del without the copy of the removed value: whether k was there. */                 \
  bool y##Erase(K const& k) {                                                                   \
    return ::Zyn::collectionErase(y##_, k, [this](K const& kk, Zyn##Y const* n) { y##Notify(kk, n); }); \
  }                                                                                             \
  void y##Notify(K const& k, Zyn##Y const*) {                                                   \
    ::Zyn::notifyEach<NotifieeConst>(notifiees(), ID, [&k](auto& n) { n.on##Y(k); });            \
  }                                                                                             \
  ZYN_COLLECTION_WALK_(y, Y)                                                                    \
  Y##IteratorConst y##IteratorConst(K const& k) const { return Y##IteratorConst(y##_, k); }     \
  Y##Iterator y##Iterator(K const& k) { return Y##Iterator(this, k); }                          \
  ::Zyn::SlotMap<K, T> const& zyn##Y##Map() const { return y##_; }                              \
  ::Zyn::SlotMap<K, T>& zyn##Y##Map() { return y##_; }                                          \
                                                                                                \
private:                                                                                        \
  ::Zyn::SlotMap<K, T> y##_;                                                                    \
                                                                                                \
public:
