// The client unit's type objects wrapping a reference text or a pointer, and the
// adapters of the client's and the directory's wrappers: later delivery by id,
// the hooks they pass on, notification switched both ways, zombies.
#include "reflect/ReflectKit.h"
#include "zyn/mount/Dir.h"
#include "zyn/mount/EntityRef.h"
#include "zyn/pattern/EntityCollections.h"

namespace {

using namespace reflectkit;
using Pellix::Client;
using Pellix::MdioDir;
using Poller = Pellix::MdioMountCompletePoller;

// Both tests and lookups here depend on names: the base fixture supplies `client` and `dir`, and
// SetUp hangs the directory into the global one so that the client can be found as "/clients/3".
// The tests then go two ways from there, from a text or pointer to a wrapper, and from a change in
// the entity through the adapter and wrapper to an observer.
class ReferenceAndAdapter : public clientkit::LocalFixture {
 protected:
  void SetUp() override {
    LocalFixture::SetUp();
    // Reference texts are resolved from the global directory, so without this entry "/clients/3"
    // would lead nowhere.
    Zyn::globalDir()->entityIs("clients", dir);
  }
  void TearDown() override {
    // Drops process-wide instances, such as the MdioDir singleton made below, before the base
    // fixture tears down its own objects.
    Zyn::Entity::singletonsDelAll();
    LocalFixture::TearDown();
  }
  // Turns the outcome into a string so that a mismatch prints the message. Only RangeException is
  // caught; another exception type leaves the helper and fails the test.
  static std::string rangeText(std::function<void()> const& f) {
    try {
      f();
    } catch (Zyn::RangeException const& e) {
      return e.what();
    }
    return "no exception";
  }
  // The cast is to a reference, so a wrapper that is not an entity wrapper throws std::bad_cast
  // instead of yielding null.
  static Zyn::GenericIfEntity& entityIf(G::Ptr const& p) { return dynamic_cast<Zyn::GenericIfEntity&>(*p); }
};

TEST_F(ReferenceAndAdapter, AReferenceTextFindsItsEntityByFullName) {
  // Pins the name that the handwritten texts in these tests spell out, so a changed fixture name
  // fails here first.
  ASSERT_EQ(Zyn::entityRefStrep(client), "Ptr('Pellix::Client', '/clients/3')");
  struct Case {
    Zyn::ZynType* type;
    Zyn::PtrInterface* expected;
    Zyn::String8 text;
  };
  // The third case asks through the base type while the text names the derived one. The fourth
  // shows that blanks around the tokens and double quotes are accepted.
  for (Case const& c : std::vector<Case>{{Client::_fwkType(), client.ptr(), Zyn::entityRefStrep(client)},
                                         {MdioDir::_fwkType(), dir.ptr(), Zyn::entityRefStrep(dir)},
                                         {QuorlClient::Client::_fwkType(), client.ptr(), Zyn::entityRefStrep(client)},
                                         {Client::_fwkType(), client.ptr(), " Ptr ( \"Pellix::Client\" , '/clients/3' ) "}}) {
    SCOPED_TRACE(c.text);
    for (bool isConst : {false, true}) {
      G::Ptr w = Zyn::genericIfOfStrep(c.type, c.text, isConst);
      ASSERT_TRUE(w);
      EXPECT_EQ(w->object(), c.expected);
      EXPECT_EQ(w->isConst(), isConst);
    }
    // The type object's text form reads it the same way.
    EXPECT_EQ(Zyn::genericIfFromText(c.type, c.text)->object(), c.expected);
  }
  // A process-wide instance is a root of its own.
  auto single = Zyn::Entity::singleton<MdioDir>();
  // The text form of the singleton must lead back to the same object, although it was never
  // entered under "clients".
  EXPECT_EQ(Zyn::genericIfOfStrep(MdioDir::_fwkType(), Zyn::entityRefStrep(single), false)->object(), single.ptr());
}

TEST_F(ReferenceAndAdapter, NoneOrAnUnknownNameRaisesNullValidPtrForTheClientAndTheDirectory) {
  for (Zyn::ZynType* t : {Client::_fwkType(), MdioDir::_fwkType()}) {
    SCOPED_TRACE(t->fullName());
    for (char const* text : {"None", " None ", "Ptr('Pellix::Client', '/clients/9')", "Ptr('Pellix::MdioDir', '/nowhere')",
                             "Ptr('Pellix::Client', '/clients//3')", "Ptr('Pellix::Client', 'clients/3')"}) {
      // A text naming one type is tried only with that type's object; crossed types are the next
      // test's subject. So the client's type gets five of the six texts, and the directory's gets
      // three.
      if (t == Client::_fwkType() && std::string(text).find("MdioDir") != std::string::npos) continue;
      if (t == MdioDir::_fwkType() && std::string(text).find("Client") != std::string::npos) continue;
      EXPECT_EQ(rangeText([&] { Zyn::genericIfOfStrep(t, text, false); }), "null ValidPtr") << text;
    }
    // From a pointer: none, or an object of another type.
    EXPECT_EQ(rangeText([&] { Zyn::genericIf(t, static_cast<Zyn::PtrInterface*>(nullptr), false); }), "null ValidPtr");
    // Picks the object of the opposite type. Passed as a pointer, the mismatch counts as null,
    // whereas the same mismatch in a text raises TypeException.
    Zyn::PtrInterface* other = t == Client::_fwkType() ? static_cast<Zyn::PtrInterface*>(dir.ptr()) : client.ptr();
    EXPECT_EQ(rangeText([&] { Zyn::genericIf(t, other, false); }), "null ValidPtr");
  }
  // The poller's type object wraps none.
  G::Ptr none = Zyn::genericIfOfStrep(Poller::_fwkType(), "None", false);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->object());
  EXPECT_FALSE(Zyn::genericIf(Poller::_fwkType(), static_cast<Zyn::PtrInterface*>(nullptr), false)->object());
}

TEST_F(ReferenceAndAdapter, AReferenceOfAnotherTypeOrMalformedTextIsRefusedClearly) {
  struct Case {
    Zyn::ZynType* type;
    Zyn::String8 text;
    char const* name;
  };
  // The entity, or the type the text names, is not of the type object's type.
  for (Case const& c : std::vector<Case>{{MdioDir::_fwkType(), Zyn::entityRefStrep(client), "MdioDir"},
                                         {Client::_fwkType(), Zyn::entityRefStrep(dir), "Client"},
                                         {Client::_fwkType(), "Ptr('Pellix::Client', '/clients')", "Client"},
                                         {Client::_fwkType(), "Ptr('No::Such', '/clients/3')", "Client"},
                                         {Client::_fwkType(), "Ptr('QuorlClient::Client', '/clients/3')", "Client"}}) {
    SCOPED_TRACE(c.text);
    expectRefused<Zyn::TypeException>([&] { Zyn::genericIfOfStrep(c.type, c.text, false); }, c.name);
  }
  // Syntax errors raise RangeException, not TypeException. The last text reaches the parser as the
  // single byte 0xff, because a char pointer ends at the first NUL.
  for (char const* text : {"", "Ptr", "Ptr(", "Ptr('Pellix::Client' '/clients/3')", "Ptr('Pellix::Client', '/clients/3'",
                           "Ptr('Pellix::Client', '/clients/3') x", "None None", "Nonesuch", "ptr('a', 'b')",
                           "Ptr('Pellix::Client\\", "\xff\x00"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(Zyn::genericIfOfStrep(Client::_fwkType(), text, false), Zyn::RangeException);
  }
}

TEST_F(ReferenceAndAdapter, ALaterDeliveryIsDispatchedByIdAndAllAttributesGoInTableOrder) {
  G::Ptr gc = Zyn::genericIfOf(client.ptr(), false);
  G::Ptr gd = Zyn::genericIfOf(dir.ptr(), false);
  std::vector<std::pair<Zyn::AttributeId, bool>> seen;
  // Keeps only whether a key came along; every expected pair has false, even for the collections
  // 396 and 258.
  auto record = [&](Zyn::AttributeId id, G::PtrConst const& key) { seen.push_back({id, bool(key)}); };
  gc->observerIs(record);
  gd->observerIs(record);
  using P = std::vector<std::pair<Zyn::AttributeId, bool>>;
  struct Case {
    G::Ptr wrapper;
    Zyn::AttributeId id;
    P expected;
  };
  constexpr Zyn::AttributeId all = Zyn::GenericIfEntity::allAttributes;
  // The ten ids expected for `all` follow the order of the client's registration table, leaving
  // out the rows that are not forwarded. The directory has just 258 to forward.
  for (Case const& c : std::vector<Case>{
           {gc, Client::configId, {{388, false}}},
           {gc, Client::pendingRequestId, {{396, false}}},
           {gc, 261, {{261, false}}},
           // Not forwarded: the framework flag, the metadata, constructor and function attributes.
           {gc, 6, {}},
           {gc, 395, {}},
           {gc, Client::clientNameId, {}},
           {gc, Client::mdioAgentIdId, {}},
           {gc, Client::doNewRequestId, {}},
           {gc, all,
            {{260, false}, {261, false}, {264, false}, {265, false}, {388, false}, {389, false}, {390, false},
             {392, false}, {394, false}, {396, false}}},
           {gd, MdioDir::pellixId, {{258, false}}},
           {gd, 6, {}},
           {gd, all, {{258, false}}}}) {
    SCOPED_TRACE(c.id);
    seen.clear();
    // The hook is called by hand, so the entity stays unchanged and only the dispatch by id is
    // tested.
    entityIf(c.wrapper).handleNotification(c.id);
    EXPECT_EQ(seen, c.expected);
  }
  // Nothing is delivered while the wrapper's notification is off.
  seen.clear();
  entityIf(gc).hasNotificationActiveIs(false);
  entityIf(gc).handleNotification(all);
  EXPECT_EQ(seen, P{});
}

TEST_F(ReferenceAndAdapter, TheAdapterPassesOnItsHooksAndFollowsItsWrapper) {
  G::Ptr gc = Zyn::genericIfOf(client.ptr(), false);
  auto& w = entityIf(gc);
  auto* adapter = w.adapter();
  ASSERT_TRUE(adapter);
  std::vector<Zyn::AttributeId> seen;
  gc->observerIs([&](Zyn::AttributeId id, G::PtrConst const&) {
    // Recorded before the throw, so a failing delivery still shows up in `seen`.
    seen.push_back(id);
    if (id == Client::nextXidId) throw std::runtime_error("observer fails");
  });

  // A callback's exception reaches the wrapper with the attribute's id.
  client->nextXidIs(client->nextXid() + 1);
  EXPECT_EQ(w.exceptions(), 1u);
  EXPECT_EQ(w.lastExceptionId(), Client::nextXidId);

  // Switched off and on from either side.
  w.hasNotificationActiveIs(false);
  EXPECT_FALSE(adapter->hasNotificationActive());
  adapter->hasNotificationActiveIs(true);
  EXPECT_TRUE(w.hasNotificationActive());
  adapter->hasNotificationActiveIs(false);
  EXPECT_FALSE(w.hasNotificationActive());
  seen.clear();
  // Attribute 394 is among the forwarded ones, so the silence comes from the switch and not from
  // the choice of attribute.
  client->mdioDirIs(nullptr);
  EXPECT_TRUE(seen.empty());
  w.hasNotificationActiveIs(true);
  EXPECT_TRUE(adapter->hasNotificationActive());
  client->nextXidIs(client->nextXid() + 1);
  EXPECT_EQ(seen, std::vector<Zyn::AttributeId>{Client::nextXidId});

  // A zombie wrapper makes a zombie adapter, which forwards nothing.
  w.zynDoZombieReactors(true);
  EXPECT_TRUE(adapter->zynMarkedForDeletion());
  EXPECT_FALSE(adapter->hasNotificationActive());
  seen.clear();
  client->nextXidIs(client->nextXid() + 1);
  EXPECT_TRUE(seen.empty());
  // The mark is reversible: clearing it on the wrapper also revives the adapter and its
  // notification.
  w.zynDoZombieReactors(false);
  EXPECT_FALSE(adapter->zynMarkedForDeletion());
  EXPECT_TRUE(adapter->hasNotificationActive());

  // The zero-references notice reaches the wrapper; then the adapter is off.
  client->zeroReferencesIs(true);
  EXPECT_EQ(w.zeroReferences(), 1u);
  EXPECT_FALSE(adapter->hasNotificationActive());
  EXPECT_FALSE(w.hasNotificationActive());
  seen.clear();
  client->nextXidIs(client->nextXid() + 1);
  EXPECT_TRUE(seen.empty());
}

}  // namespace
