// A host that knows the library only by its file name and its type names: it
// loads libPellix.so.0 with the reactor active, finds the descriptor's and the
// access method's types, makes a directory and a descriptor in it, has the
// descriptor make its access method, reads the base address field by field and
// hands the access method a request of its own, all through the generic
// interface.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "hardware/Ids.h"
#include "hardware/Vorn.h"
#include "hardware/VornDesc.h"
#include "zyn/reflect/Reflect.h"

namespace {

using G = Zyn::GenericIf;

template <class T>
G::Ptr g(T const& v) {
  return Zyn::toGeneric(v, false);
}

std::vector<std::string> attributeNames(char const* type) {
  std::vector<std::string> out;
  if (auto const* t = Zyn::TypeRegistry::type(type))
    for (auto const& a : t->attrs) out.push_back(a->name());
  return out;
}

template <class T>
T read(G::Ptr const& on, char const* name) {
  G::Ptr v = on->attributeOp(on->attributeId(name), G::read);
  EXPECT_TRUE(v) << name;
  return Zyn::fromGeneric<T>(*v, name);
}

TEST(DescriptorHost, MakesAnAccessMethodThroughTheGenericInterface) {
  ::setenv("MDIO_AGENT_LOCAL", "1", 1);
  Zyn::IntrospectionReactor::global()->activeIs(true);
  void* library = ::dlopen(PELLIX_LIBRARY, RTLD_NOW | RTLD_GLOBAL);
  ASSERT_NE(library, nullptr) << ::dlerror();

  for (char const* name : {"MdioVorn::VornDesc", "MdioVorn::VornDir", "Mdio::VornAddress", "Mdio::Vorn"})
    EXPECT_TRUE(Zyn::TypeRegistry::type(name)) << name << " registered at load";
  EXPECT_EQ(attributeNames("MdioVorn::VornDir"),
            (std::vector<std::string>{"handleParent", "isNondestructing", "zynHasAttrLogInterface", "vornDesc"}));
  EXPECT_EQ(attributeNames("Mdio::VornAddress"), (std::vector<std::string>{"value", "agentId", "txnType", "accelId",
                                                                           "busId", "portAddr", "devAddr", "address"}));

  // A directory from its type object; a descriptor of an explicit route in it.
  G::Ptr dir = Zyn::genericIf(Zyn::ZynType::typeNode("MdioVorn::VornDir"), G::List_::make({g(Zyn::Name("devices"))}));
  std::uint32_t const clause22 = 0;
  G::Ptr clause = Zyn::genericIf(Zyn::ZynType::typeNode("Pellix::Clause"), &clause22, false);
  G::Ptr desc = dir->attributeOp(
      dir->attributeId("vornDesc"), G::write, nullptr,
      G::List_::make({g(Zyn::Name("phy0")), nullptr, g(Hardware::QuorlAccelId(5)), g(Hardware::Mdio::BusId(2)),
                      g(Hardware::Mdio::PortAddr(3)), clause, g(Hardware::QuorlAgentId(4))}));
  ASSERT_TRUE(desc);
  EXPECT_EQ(desc->typeShortName(), "VornDesc");
  EXPECT_EQ(Zyn::fromGeneric<std::uint32_t>(*dir->attributeOp(dir->attributeId("vornDesc"), G::count), "n"), 1u);

  // The access method, made by the descriptor and kept by its platform base.
  EXPECT_FALSE(desc->attributeOp(desc->attributeId("doMakeVorn"), G::read, G::List_::make()));
  auto* base = dynamic_cast<Hardware::VornDesc*>(desc->object());
  ASSERT_TRUE(base && base->vorn());
  G::Ptr vorn = Zyn::genericIfOf(base->vorn().ptr(), false);
  ASSERT_TRUE(vorn);
  EXPECT_EQ(vorn->typeShortName(), "Vorn");
  EXPECT_TRUE(read<bool>(vorn, "initialized"));
  G::Ptr address = vorn->attributeOp(vorn->attributeId("baseAddr"), G::read);
  EXPECT_EQ(read<std::uint8_t>(address, "agentId"), 4);
  EXPECT_EQ(read<U1>(address, "txnType").value(), 1u);
  EXPECT_EQ(read<std::uint8_t>(address, "accelId"), 5);
  EXPECT_EQ(read<std::uint8_t>(address, "busId"), 2);
  EXPECT_EQ(read<U5>(address, "portAddr").value(), 3u);

  // A request of the host's own, served by no access method of its own accord,
  // handed to this one generically.
  auto request = Hardware::VornRequest::VornRequestIs("req");
  auto op = request->doMakeReadOp(0x10, 1);
  request->stateIs(1);
  ASSERT_EQ(op->state(), Hardware::VornOp::idle_);
  vorn->attributeOp(vorn->attributeId("handleState"), G::read,
                    G::List_::make({Zyn::genericIfOf(request.ptr(), false)}));
  EXPECT_EQ(op->state(), Hardware::VornOp::issued_);

  // A new route takes effect with the next access method.
  desc->attributeOp(desc->attributeId("busId"), G::write, nullptr, g(Hardware::Mdio::BusId(9)));
  desc->attributeOp(desc->attributeId("doMakeVorn"), G::read, G::List_::make());
  G::Ptr next = Zyn::genericIfOf(base->vorn().ptr(), false);
  EXPECT_EQ(read<std::uint8_t>(next->attributeOp(next->attributeId("baseAddr"), G::read), "busId"), 9);
}

}  // namespace
