// Test kit of the blob model's and the writer unit's reflection: every unit
// registered once per test process, wrappers by type name, and what an
// observer of a wrapper hears.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "mdio/MdioBlobWriter.h"
#include "reflect/ReflectKit.h"

namespace blobReflectTest {

using namespace reflectkit;

inline Zyn::ZynType* typeNamed(char const* fullName) { return Zyn::ZynType::typeNode(fullName); }

// The type object's generic constructor.
inline G::Ptr construct(char const* fullName, G::PtrConst const& args) {
  return Zyn::genericIf(typeNamed(fullName), args);
}

inline G::Ptr num(std::uint32_t v) { return g(v); }
inline G::Ptr name(char const* s) { return g(Zyn::Name(s)); }

// The attribute ids and keys that an observer of a wrapper hears; a key is
// shown by its text ("-" for none).
struct Heard {
  std::vector<std::pair<Zyn::AttributeId, std::string>> events;
  template <class K>
  void listen(G::Ptr const& w) {
    w->observerIs([this](Zyn::AttributeId id, G::PtrConst const& key) {
      std::string k = "-";
      if (key) {
        if constexpr (std::is_same_v<K, Zyn::String8>)
          k = Zyn::fromGeneric<Zyn::String8>(*key, "key");
        else
          k = std::to_string(Zyn::fromGeneric<K>(*key, "key"));
      }
      events.push_back({id, k});
    });
  }
};

}  // namespace blobReflectTest
