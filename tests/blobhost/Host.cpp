// A host that knows the library only by its file name and its type names: it
// loads libPellix.so.0, builds a blob model, an access method, a request, a
// writer root, its creator and its writer through type objects and generic
// operations by name, drives the writer through init and started, and follows
// the blob to the simulated agent bloblet by bloblet on the test clock.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/AgentProcess.h"
#include "hardware/Ids.h"
#include "hardware/Vorn.h"
#include "units/Units.h"
#include "zyn/reflect/Reflect.h"
#include "zyn/runtime/Clock.h"

namespace {

using G = Zyn::GenericIf;

template <class T>
G::Ptr g(T const& v) {
  return Zyn::toGeneric(v, false);
}
G::Ptr str(char const* s) { return g(Zyn::String8(s)); }
G::Ptr list(std::vector<G::Ptr> entries) { return G::List_::make(std::move(entries)); }

Zyn::ZynType* type(char const* fullName) {
  Zyn::ZynType* t = Zyn::ZynType::typeNode(fullName);
  EXPECT_NE(t, nullptr) << fullName;
  return t;
}

// The library, loaded once with the introspection reactor active.
void loadLibrary() {
  static void* const library = [] {
    Zyn::IntrospectionReactor::global()->activeIs(true);
    return ::dlopen(PELLIX_LIBRARY, RTLD_NOW | RTLD_GLOBAL);
  }();
  ASSERT_NE(library, nullptr) << ::dlerror();
}

// Generic access by attribute name.
G::Ptr op(G::Ptr const& w, char const* attr, int code, G::PtrConst const& key = nullptr, G::Ptr const& value = nullptr) {
  return w->attributeOp(w->attributeId(attr), code, key, value);
}
template <class T>
T read(G::Ptr const& w, char const* attr) {
  G::Ptr v = op(w, attr, G::read);
  EXPECT_TRUE(v) << attr;
  return v ? Zyn::fromGeneric<T>(*v, attr) : T();
}
// An enumerator by its registered name, and the enumerator name of a value.
G::Ptr enumerator(char const* enumType, char const* name) {
  Zyn::ZynAttr::Ptr a = Zyn::ZynAttr::attr(type(enumType), name);
  EXPECT_TRUE(a) << enumType << "::" << name;
  std::uint32_t const raw = a ? std::uint32_t(a->id()) : 0;
  return Zyn::genericIf(type(enumType), &raw, false);
}
std::string enumeratorName(G::Ptr const& v) {
  auto const* e = dynamic_cast<Zyn::EnumGenericIfBase const*>(v.ptr());
  if (!e) return "not an enumeration";
  for (auto const& a : Zyn::TypeRegistry::type(v->type())->attrs)
    if (std::uint32_t(a->id()) == e->number()) return a->name();
  return "unnamed";
}

// Each hand-over of the request: the paths of its bloblet operations.
class HandOvers : public Hardware::VornRequest::NotifieeConst {
public:
  std::vector<std::string> paths;
  void onState() override {
    if (notifier()->state() != 1) return;
    for (auto it = notifier()->opqIterator(); it.nonNull(); ++it) paths.push_back(it->blobletPath());
  }
};

struct Step {
  std::uint32_t opKey, addr, data;
};

class BlobHost : public e2e::AgentFixture {
protected:
  void SetUp() override { loadLibrary(); }
  void TearDown() override {
    // The client of agent 0 goes before its agent does.
    if (Zyn::Ptr<Zyn::Entity> clients = Zyn::Entity::singletonExists("Pellix::MdioDir")) {
      G::Ptr dir = Zyn::genericIfOf(clients.ptr(), false);
      op(dir, "pellix", G::remove, g(Hardware::QuorlAgentId(0)));
    }
    AgentFixture::TearDown();
  }

  // Blob "blob7" of group "grpA" in file "fw-1.bin", three bloblets with two
  // operations each and settle times 0.5, 0.25 and 0.
  G::Ptr makeBlob(G::Ptr const& dir) {
    G::Ptr group = op(dir, "blobGroup", G::write, nullptr, list({str("grpA"), str("fw-1.bin")}));
    G::Ptr blob = op(group, "blob", G::write, nullptr, list({str("blob7"), str("v1")}));
    double const settle[] = {0.5, 0.25, 0.0};
    for (std::uint32_t k = 0; k < 3; ++k) {
      G::Ptr bloblet = op(blob, "bloblet", G::write, nullptr, list({g(k)}));
      op(bloblet, "settleTime", G::write, nullptr, g(settle[k]));
      for (std::uint32_t i = 0; i < 2; ++i) {
        G::Ptr mdioOp = Zyn::genericIf(type("Mdio::MdioOp"), list({g(i)}));
        op(mdioOp, "addr", G::write, nullptr, g(U21(0x1000 * k + i)));
        op(mdioOp, "data", G::write, nullptr, g(std::uint16_t(0xab00 + i)));
        op(bloblet, "op", G::write, nullptr, mdioOp);
      }
      EXPECT_EQ(Zyn::fromGeneric<std::uint32_t>(*op(bloblet, "op", G::count), "count"), 2u);
    }
    return blob;
  }

  // Everything through type objects and generic operations; the request is the
  // platform's own, on the access method the library's type object makes.
  void build() {
    dir = Zyn::genericIf(type("Mdio::BlobDir"), list({g(Zyn::Name("blobs"))}));
    blob = makeBlob(dir);
    Zyn::Ptr<Zyn::Entity> method = type("Mdio::Vorn")->newEntity("vorn");
    ASSERT_TRUE(method);
    vorn = Zyn::ptr_cast<Hardware::Vorn>(method);
    ASSERT_TRUE(vorn);
    request = Hardware::VornRequest::VornRequestIs("req", vorn);
    handOvers->notifierIs(request);
    handOvers->isRegisteredNotifieeIs(true);
    root = Zyn::genericIf(type("Mdio::BlobWriterRoot"), list({g(Zyn::Name("writers"))}));
    creator = op(root, "writerCreator", G::write, nullptr,
                 list({g(Zyn::Name("fw-writer")), blob, Zyn::genericIfOf(request.ptr(), false)}));
    ASSERT_TRUE(creator);
    op(creator, "initialized", G::write, nullptr, g(true));
    writer = op(creator, "blobWriter", G::read);
    ASSERT_TRUE(writer);
    EXPECT_EQ(read<Zyn::String8>(writer, "name"), "fw-writer");
    EXPECT_EQ(enumeratorName(op(writer, "state", G::read)), "constructed");
  }

  // Serves the loop (the agent's answers, the mounts' poller on the test
  // clock) until done.
  bool serveUntil(std::function<bool()> const& done) {
    for (int turn = 0; turn < 2000; ++turn) {
      if (done()) return true;
      Zyn::activityManager()->runOnce(0.005);
      if (done()) return true;
      if (!settling) time.advance(0.05);
    }
    return done();
  }
  std::uint32_t index() { return read<std::uint32_t>(writer, "currentBlobletIdx"); }
  std::string status() { return enumeratorName(op(writer, "status", G::read)); }

  // init, then started, both as generic writes of state.
  void startWriter() {
    op(writer, "state", G::write, nullptr, enumerator("Mdio::BlobWriter::State", "init"));
    EXPECT_EQ(status(), "idle");
    op(writer, "state", G::write, nullptr, enumerator("Mdio::BlobWriter::State", "started"));
  }

  Zyn::ManualTime time;
  bool settling = false;
  G::Ptr dir, blob, root, creator, writer;
  Zyn::Ptr<Hardware::Vorn> vorn;
  Hardware::VornRequest::Ptr request;
  Zyn::Ptr<HandOvers> handOvers{new HandOvers};
};

TEST_F(BlobHost, ABlobReachesTheAgentBlobletByBlobletWithItsSettleTimes) {
  E2E_START_AGENT(0, {});
  build();
  startWriter();
  double const settle[] = {0.5, 0.25, 0.0};
  for (std::uint32_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    ASSERT_EQ(handOvers->paths.size(), k + 1);
    EXPECT_EQ(handOvers->paths[k], "fw-1.bin:grpA:blob7:" + std::to_string(k));
    // The agent's answer moves the index on; the next bloblet waits its settle time.
    ASSERT_TRUE(serveUntil([&] { return index() == k + 1; })) << status();
    // A settle time of 0 ends at the clock's next service, which may have come.
    if (settle[k] == 0) continue;
    settling = true;
    EXPECT_EQ(enumeratorName(op(writer, "actualInternalState", G::read)), "blobletSettling");
    time.advance(settle[k] - 0.001);
    EXPECT_EQ(handOvers->paths.size(), k + 1);
    time.advance(0.002);
    settling = false;
  }
  ASSERT_TRUE(serveUntil([&] { return status() != "idle"; }));
  EXPECT_EQ(status(), "succeeded");
  EXPECT_EQ(read<Zyn::String8>(writer, "reason"), "success");
  EXPECT_EQ(enumeratorName(op(writer, "state", G::read)), "finished");
  EXPECT_EQ(handOvers->paths.size(), 3u);
}

TEST_F(BlobHost, AFailingBlobletEndsTheWriteAsFailed) {
  E2E_START_AGENT(0, {"--fail-bloblet", "fw-1.bin:grpA:blob7:1"});
  build();
  startWriter();
  ASSERT_TRUE(serveUntil([&] { return index() == 1; }));
  settling = true;
  time.advance(0.499);
  EXPECT_EQ(handOvers->paths.size(), 1u);
  time.advance(0.002);
  settling = false;
  ASSERT_EQ(handOvers->paths.size(), 2u);
  EXPECT_EQ(handOvers->paths[1], "fw-1.bin:grpA:blob7:1");
  ASSERT_TRUE(serveUntil([&] { return status() != "idle"; }));
  EXPECT_EQ(status(), "failed");
  EXPECT_EQ(read<Zyn::String8>(writer, "reason"), "MDIO transaction failed");
  EXPECT_EQ(enumeratorName(op(writer, "state", G::read)), "finished");
  EXPECT_EQ(index(), 1u);
  time.advance(1.0);
  EXPECT_EQ(handOvers->paths.size(), 2u);
}

}  // namespace
