// Test kit of the reflective interface: the reactor activated and every unit
// registered once per test process, and short forms of generic values.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "client/ClientKit.h"
#include "pellix/PellixNotLogged.h"
#include "zyn/reflect/Reflect.h"

namespace reflectkit {

// Activating the reactor after load registers the platform's types; the
// platform's call then registers the library's units.
class Registered : public ::testing::Environment {
 public:
  void SetUp() override {
    Zyn::IntrospectionReactor::global()->activeIs(true);
    Zyn::IntrospectionReactor::doRegisterAll();
  }
};

using G = Zyn::GenericIf;

template <class T>
G::Ptr g(T const& v) {
  return Zyn::toGeneric(v, false);
}
inline G::Ptr str(char const* s) { return g(Zyn::String8(s)); }
inline G::Ptr list(std::initializer_list<G::Ptr> entries) { return G::List_::make(entries); }

// Runs f and expects the exception E naming `name`.
template <class E, class F>
void expectRefused(F&& f, std::string const& name) {
  try {
    f();
    ADD_FAILURE() << "no exception, expected one naming " << name;
  } catch (E const& e) {
    EXPECT_EQ(e.name(), name) << e.what();
  }
}

template <class T>
T value(G::Ptr const& p) {
  EXPECT_TRUE(p);
  return Zyn::fromGeneric<T>(*p, "test");
}

}  // namespace reflectkit
