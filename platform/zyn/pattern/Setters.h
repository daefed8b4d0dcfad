// Setters beyond ZYN_MUTABLE:
//
//   ZYN_MUTABLE_HANDLED(Type, y, Y, id, handler) and ZYN_MUTABLE_ANY(Type, y, Y, id):
//       like ZYN_MUTABLE, but over notifiees() of an entity or of a reactor object,
//       the first running the owner's handler before the notifiees; an enumeration
//       value that is no enumerator is refused before anything is stored. The owner
//       holds itself for the length of the setter, so that its handler or a
//       notifiee may drop its last reference.
//   ZYN_MUTABLE_VIRTUAL(Type, y, Y, ID): as ZYN_MUTABLE, but yIs is a virtual
//       operation, so that a derived type's override is what every caller reaches.
#pragma once

#include <type_traits>

#include "zyn/pattern/Pattern.h"

namespace Zyn {

// An enumeration holds only its enumerators: any other number is refused with the
// enumeration's range exception. Other types take every value.
template <class V>
void attrValueCheck(V const& v) {
  if constexpr (std::is_enum_v<V>) zynEnumDescriptor(static_cast<V const*>(nullptr)).instance(std::uint32_t(v));
}

// Setter over a notifier's list: equal value short cut, store, own handler, then the
// notifiees over a snapshot. An exception of the handler leaves the setter with the
// value stored and nobody told.
template <class N, class V, class Handler, class Call>
void setAttrOn(ListRaw const& list, V& stored, V const& v, AttributeId id, Handler&& handler, Call&& call) {
  attrValueCheck(v);
  setAttr<N>(list, stored, v, id, handler, call);
}

}  // namespace Zyn

#define ZYN_MUTABLE_HANDLED_(Type, y, Y, ID, HANDLE)                                                  \
public:                                                                                               \
  static constexpr ::Zyn::AttributeId y##Id = ID;                                                     \
  Type const& y() const { return y##_; }                                                              \
  void y##Is(Type const& v) {                                                                         \
    ::Zyn::Ptr<::Zyn::PtrInterface const> const zynHold(this);                                       \
    ::Zyn::setAttrOn<NotifieeConst>(notifiees(), y##_, v, ID, [this] { HANDLE; }, [](auto& n) { n.on##Y(); }); \
  }                                                                                                   \
                                                                                                      \
private:                                                                                              \
  Type y##_{};                                                                                        \
                                                                                                      \
public:

// A mutable attribute whose setter runs the owner's handler() before the notifiees.
#define ZYN_MUTABLE_HANDLED(Type, y, Y, ID, handler) ZYN_MUTABLE_HANDLED_(Type, y, Y, ID, this->handler())
// A mutable attribute without a handler, on any notifier that has notifiees().
#define ZYN_MUTABLE_ANY(Type, y, Y, ID) ZYN_MUTABLE_HANDLED_(Type, y, Y, ID, (void)this)

// A mutable scalar attribute whose setter is a virtual operation (no handler).
#define ZYN_MUTABLE_VIRTUAL(Type, y, Y, ID)                                             \
public:                                                                                 \
  static constexpr ::Zyn::AttributeId y##Id = ID;                                       \
  Type const& y() const { return y##_; }                                                \
  virtual void y##Is(Type const& v) {                                                   \
    ::Zyn::setAttr<NotifieeConst>(*this, y##_, v, ID, [] {}, [](auto& n) { n.on##Y(); }); \
  }                                                                                     \
                                                                                        \
private:                                                                                \
  Type y##_{};                                                                          \
                                                                                        \
public:

