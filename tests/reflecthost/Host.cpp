// A host that knows the library only by its file name and its type names: it
// loads libPellix.so.0, finds the client's types in the type tree, lists their
// attributes from the registry, makes a client in local mode, issues a clause 22
// read with a callback of its own, walks the request table while the request is
// outstanding, answers as the agent would and sees its callback called.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "hardware/Ids.h"
#include "quorl/Client.h"
#include "units/Units.h"
#include "zyn/reflect/Reflect.h"

namespace {

using G = Zyn::GenericIf;

template <class T>
G::Ptr g(T const& v) {
  return Zyn::toGeneric(v, false);
}

class HostCallback : public QuorlClient::Callback {
 public:
  HostCallback() : Callback("host") {}
  void call(QuorlClient::QuorlStatus const& status, Zyn::String8 data) override {
    calls.push_back({status, data});
  }
  std::vector<std::pair<bool, std::string>> calls;
};

std::vector<std::string> attributeNames(char const* type) {
  std::vector<std::string> out;
  if (auto const* t = Zyn::TypeRegistry::type(type))
    for (auto const& a : t->attrs) out.push_back(a->name());
  return out;
}

Zyn::AttributeId registeredId(char const* type, char const* name) {
  Zyn::ZynAttr::Ptr a = Zyn::ZynAttr::attr(Zyn::ZynType::typeNode(type), name);
  EXPECT_TRUE(a) << type << "::" << name;
  return a ? a->id() : -1;
}

TEST(Host, ReachesTheLibraryThroughTheRegistryAlone) {
  ::setenv("MDIO_AGENT_LOCAL", "", 1);
  if (PELLIX_HOST_ACTIVE) Zyn::IntrospectionReactor::global()->activeIs(true);

  void* library = ::dlopen(PELLIX_LIBRARY, RTLD_NOW | RTLD_GLOBAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  Zyn::ZynType* dirType = Zyn::ZynType::typeNode("Pellix::MdioDir");
  ASSERT_NE(dirType, nullptr);
  ASSERT_NE(Zyn::ZynType::typeNode("Pellix::Client"), nullptr);

  if (!PELLIX_HOST_ACTIVE) {
    // Loaded while the reactor was inactive: type objects, no attributes.
    EXPECT_EQ(Zyn::TypeRegistry::type("Pellix::MdioDir"), nullptr);
    EXPECT_EQ(Zyn::TypeRegistry::type("Pellix::Client"), nullptr);
    Zyn::IntrospectionReactor::global()->activeIs(true);
    EXPECT_NE(Zyn::TypeRegistry::type("QuorlClient::Client"), nullptr);
    EXPECT_EQ(Zyn::TypeRegistry::type("Pellix::Client"), nullptr);
    Zyn::IntrospectionReactor::doRegisterAll();
  }

  auto const clientAttrs = attributeNames("Pellix::Client");
  EXPECT_EQ(clientAttrs.size(), 18u);
  for (char const* name : {"clientName", "mdioAgentId", "config", "status", "doNewRequest", "pendingRequest"})
    EXPECT_NE(std::find(clientAttrs.begin(), clientAttrs.end(), name), clientAttrs.end()) << name;
  EXPECT_EQ(attributeNames("Pellix::MdioDir"),
            (std::vector<std::string>{"handleParent", "isNondestructing", "pellix"}));
  auto const* doNew = Zyn::ZynAttr::attr(Zyn::ZynType::typeNode("Pellix::Client"), "doNewRequest").ptr();
  ASSERT_NE(doNew, nullptr);
  EXPECT_EQ(doNew->args().size(), 11u);
  EXPECT_EQ(doNew->args()[0].typeName, "Pellix::Clause");

  // A directory through the type object's constructor; a client in it.
  G::Ptr dir = Zyn::genericIf(dirType, G::List_::make({g(Zyn::Name("clients"))}));
  G::Ptr client = dir->attributeOp(registeredId("Pellix::MdioDir", "pellix"), G::write, nullptr,
                                   G::List_::make({g(Zyn::String8("host")), g(false), g(Zyn::Name("me")),
                                                   g(Hardware::QuorlAgentId(2))}));
  ASSERT_TRUE(client);
  EXPECT_EQ(client->typeShortName(), "Client");

  // A clause 22 read of one word at register 0x10, with the host's callback.
  std::uint32_t const clause22 = 0;
  G::Ptr clause = Zyn::genericIf(Zyn::ZynType::typeNode("Pellix::Clause"), &clause22, false);
  Zyn::Ptr<HostCallback> callback(new HostCallback);
  G::Ptr cb = Zyn::genericIf(Zyn::ZynType::typeNode("QuorlClient::Callback"), callback.ptr(), false);
  client->attributeOp(client->attributeId("doNewRequest"), G::read,
                      G::List_::make({clause, g(Hardware::QuorlAccelId(1)), g(Hardware::Mdio::BusId(0)),
                                      g(Hardware::Mdio::PortAddr(5)), g(U5(0)), g(std::uint16_t(0x10)),
                                      g(Zyn::String8("")), g(std::uint16_t(1)), g(Zyn::String8("")), g(false), cb}));

  // The request table, walked while the request is outstanding.
  G::Ptr table = client->attributeOp(client->attributeId("config"), G::read);
  ASSERT_TRUE(table);
  std::vector<std::uint32_t> xids;
  std::vector<std::uint16_t> addresses;
  for (auto it = table->attributeIteratorConst(table->attributeId("request")); it->nonNull(); it->inc()) {
    G::Ptr request = it->obj();
    xids.push_back(Zyn::fromGeneric<std::uint32_t>(*it->key(), "xid"));
    addresses.push_back(Zyn::fromGeneric<std::uint16_t>(
        *request->attributeOp(request->attributeId("address"), G::read), "address"));
  }
  EXPECT_EQ(xids, std::vector<std::uint32_t>{0});
  EXPECT_EQ(addresses, std::vector<std::uint16_t>{0x10});
  EXPECT_TRUE(callback->calls.empty());

  // The agent's answer in the bus status.
  G::Ptr status = client->attributeOp(client->attributeId("status"), G::read);
  QuorlClient::Response response(0);
  response.dataIs("\xbe\xef");
  status->attributeOp(status->attributeId("response"), G::write, nullptr, g(response));
  ASSERT_EQ(callback->calls.size(), 1u);
  EXPECT_TRUE(callback->calls[0].first);
  EXPECT_EQ(callback->calls[0].second, "\xbe\xef");
  EXPECT_EQ(Zyn::fromGeneric<std::uint32_t>(*table->attributeOp(table->attributeId("request"), G::count), "n"), 0u);

  // The client's reactors hold it: let them go.
  client->attributeOp(client->attributeId("statusReactor"), G::remove);
  client->attributeOp(client->attributeId("mountCompletePoller"), G::remove);
}

}  // namespace
