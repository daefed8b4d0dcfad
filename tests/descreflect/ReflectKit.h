// Test support for the generic interface of the descriptor and access-method
// units: the registry filled as a host that activates the reactor late fills
// it, wrappers of typed values and argument lists, and what a generic call
// raised (the kind of refusal and the name it names).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "zyn/reflect/Reflect.h"

namespace reflkit {

// The reactor activated and every unit's registration run, once per process.
inline void registerAll() {
  Zyn::IntrospectionReactor::global()->activeIs(true);
  Zyn::IntrospectionReactor::doRegisterAll();
}

template <class T>
Zyn::GenericIf::Ptr gen(T const& v) {
  return Zyn::toGeneric(v, false);
}
inline Zyn::GenericIf::Ptr list(std::vector<Zyn::GenericIf::Ptr> entries = {}) {
  return Zyn::GenericIf::List_::make(std::move(entries));
}

// What a generic call raised: "" for nothing, else the refusal's kind and name.
struct Raised {
  std::string kind;  // "const", "type", "bad index", "not supported", "unknown arg", "unknown attr", "range", ...
  std::string name;  // what a refusal names; the text of other exceptions
  bool operator==(Raised const&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, Raised const& r) {
  return os << "{" << r.kind << ", " << r.name << "}";
}
inline Raised raised(std::function<void()> const& f) {
  try {
    f();
  } catch (Zyn::ConstException const& e) {
    return {"const", e.text()};
  } catch (Zyn::TypeException const& e) {
    return {"type", e.name()};
  } catch (Zyn::BadIndexAttrException const& e) {
    return {"bad index", e.name()};
  } catch (Zyn::OpNotSupportedException const& e) {
    return {"not supported", e.name()};
  } catch (Zyn::UnknownArgException const& e) {
    return {"unknown arg", e.name()};
  } catch (Zyn::UnknownAttrException const& e) {
    return {"unknown attr", e.name()};
  } catch (Zyn::RangeException const& e) {
    return {"range", e.text()};
  } catch (Zyn::InternalException const& e) {
    return {"internal", e.text()};
  } catch (Zyn::NameInUseException const& e) {
    return {"name in use", e.text()};
  }
  return {};
}

// The typed value a generic result holds.
template <class T>
T value(Zyn::GenericIf::Ptr const& g) {
  EXPECT_TRUE(g);
  return Zyn::fromGeneric<T>(*g, "result");
}

// Access methods made here find their client in local mode.
class LocalFixture : public ::testing::Test {
protected:
  static void SetUpTestSuite() { registerAll(); }
  void SetUp() override { ::setenv("MDIO_AGENT_LOCAL", "1", 1); }
};

}  // namespace reflkit
