// The generic interface of the client unit: the client, the directory of
// clients and the mount-complete poller, on a client in local mode.
#include "reflect/ReflectKit.h"

namespace {

using namespace reflectkit;
using clientkit::RecordingCallback;
using Pellix::Client;

// Reaches the client, the directory and the poller by attribute number through generic wrappers
// and compares the outcome with the typed objects behind them. Tests wrap their arguments in a
// list, pass it to attributeOp with an operation code, and then look at the returned wrapper, the
// exception or the fixture's client, config and dir. A list of valid request arguments serves as
// the base that tests shorten, extend or spoil in one place. Tests that take the config away from
// the client put it back before they end.
constexpr Zyn::AttributeId doNewRequestId = Client::doNewRequestId;

G::Ptr clause(Pellix::Clause c) { return g(c); }

// The eleven arguments of doNewRequest for a clause 22 read, the first n.
std::vector<G::Ptr> readArgs(QuorlClient::Callback::Ptr const& cb, std::size_t n = 11) {
  // The position in the list decides which argument an entry is, so tests replace entries by
  // index: 6 is the data, 7 the count, 8 the bloblet path, 9 the write flag and 10 the callback.
  std::vector<G::Ptr> v = {clause(Pellix::clause22),
                           g(Hardware::QuorlAccelId(1)),
                           g(Hardware::Mdio::BusId(2)),
                           g(Hardware::Mdio::PortAddr(3)),
                           g(U5(4)),
                           g(std::uint16_t(0x10)),
                           str(""),
                           g(std::uint16_t(1)),
                           str(""),
                           g(false),
                           Zyn::genericIfOf(cb.ptr(), false)};
  // Cuts from the end: n = 7 keeps the clause through the data and makes the count the first one
  // missing.
  v.resize(n);
  return v;
}

// Keeps two wrappers of the same client, one that may change it and one that is const, to compare
// what each allows.
class ClientGeneric : public clientkit::LocalFixture {
 protected:
  void SetUp() override {
    LocalFixture::SetUp();
    gc = Zyn::genericIfOf(client.ptr(), false);
    constClient = Zyn::genericIfOf(client.ptr(), true);
  }
  void TearDown() override {
    // Both wrappers are dropped ahead of the base tear-down, so neither still refers to the client
    // while that runs.
    gc = nullptr;
    constClient = nullptr;
    LocalFixture::TearDown();
  }
  // Operations are invoked with the read code, and their argument list goes where an indexed
  // attribute takes its key.
  G::Ptr call(Zyn::AttributeId id, std::vector<G::Ptr> args) { return gc->attributeOp(id, G::read, G::List_::make(args)); }

  Zyn::Ptr<RecordingCallback> cb{new RecordingCallback};
  G::Ptr gc, constClient;
};

TEST_F(ClientGeneric, IssuesARequestAndDeliversItsResponse) {
  EXPECT_EQ(call(doNewRequestId, readArgs(cb)), nullptr);
  // The client holds its config here, so the request goes straight into the config's table, under
  // xid 0.
  ASSERT_EQ(config->zynRequestMap().size(), 1u);
  Pellix::Request r = config->request(0);
  EXPECT_EQ(r.clause(), Pellix::clause22);
  EXPECT_EQ(r.devAddr(), U5(4));
  EXPECT_EQ(r.address(), 0x10);
  // The table, read through the client.
  G::Ptr table = gc->attributeOp(Client::configId, G::read);
  EXPECT_EQ(value<std::uint32_t>(table->attributeOp(258, G::count)), 1u);
  answer(0, 0, "\x12\x34");
  ASSERT_EQ(cb->calls.size(), 1u);
  EXPECT_TRUE(cb->calls[0].status);
  EXPECT_EQ(cb->calls[0].data, "\x12\x34");
  // The answer has also taken the request out of the table, so the count read through the same
  // wrapper falls from 1 to 0.
  EXPECT_EQ(value<std::uint32_t>(table->attributeOp(258, G::count)), 0u);
}

TEST_F(ClientGeneric, EveryMissingAndSurplusArgumentIsRefusedBeforeAnythingIsIssued) {
  // In list order, so with n entries given names[n] is the first one missing and the one the
  // exception must name.
  char const* names[] = {"clause", "accelId", "busId", "portAddr", "devAddr",
                         "address", "data",   "count", "blobletPath", "write"};
  // Stops at ten entries because the eleventh, the callback, may be left out as far as the
  // argument check goes.
  for (std::size_t n = 0; n < 10; ++n) {
    SCOPED_TRACE(n);
    expectRefused<Zyn::TypeException>([&] { call(doNewRequestId, readArgs(cb, n)); }, names[n]);
  }
  auto twelve = readArgs(cb);
  // No argument name fits a twelfth entry, so the refusal names the operation instead.
  twelve.push_back(g(true));
  expectRefused<Zyn::UnknownArgException>([&] { call(doNewRequestId, twelve); }, "doNewRequest");
  // A mistyped entry names its argument; a null one counts as given without a value.
  auto mistyped = readArgs(cb);
  // The count is expected as a 16-bit value. The same number in 32 bits is refused, not converted.
  mistyped[7] = g(std::uint32_t(1));
  expectRefused<Zyn::TypeException>([&] { call(doNewRequestId, mistyped); }, "count");
  auto nullWrite = readArgs(cb);
  nullWrite[9] = nullptr;
  expectRefused<Zyn::TypeException>([&] { call(doNewRequestId, nullWrite); }, "write");
  // Without a list there is no argument to name, so the text names the list type.
  expectRefused<Zyn::TypeException>([&] { gc->attributeOp(doNewRequestId, G::read); }, "Zyn::GenericIf::List_");
  // The arguments are valid here. The operation code alone causes the refusal.
  expectRefused<Zyn::OpNotSupportedException>(
      [&] { gc->attributeOp(doNewRequestId, G::write, G::List_::make(readArgs(cb))); }, "doNewRequest");
  // None of the refused calls may have used up an xid, stored a request or left a callback behind.
  EXPECT_EQ(client->nextXid(), 0u);
  EXPECT_EQ(config->zynRequestMap().size(), 0u);
  EXPECT_EQ(client->callbacks(), 0u);

  expectRefused<Zyn::TypeException>([&] { call(QuorlClient::Client::handleResponseId, {}); }, "xid");
  expectRefused<Zyn::UnknownArgException>(
      [&] { call(QuorlClient::Client::handleResponseId, {g(std::uint32_t(1)), g(true)}); }, "handleResponse");
  expectRefused<Zyn::UnknownArgException>([&] { call(Client::handleMountCompleteId, {g(true)}); },
                                          "handleMountComplete");
  // Built without a clock, since the argument checks are made before any clock is needed.
  auto poller = Zyn::Ptr<Pellix::MdioMountCompletePoller>(new Pellix::MdioMountCompletePoller(nullptr, client));
  G::Ptr gp = Zyn::genericIfOf(poller.ptr(), false);
  expectRefused<Zyn::UnknownArgException>(
      [&] { gp->attributeOp(Pellix::MdioMountCompletePoller::handleTimeId, G::read, list({g(true)})); }, "handleTime");
  expectRefused<Zyn::TypeException>([&] { gp->attributeOp(Pellix::MdioMountCompletePoller::handleTimeId, G::read); },
                                    "Zyn::GenericIf::List_");
  // The entries are null and still refused as surplus, so their number counts and not their
  // content.
  expectRefused<Zyn::UnknownArgException>(
      [&] { gc->attributeOp(Client::mountCompletePollerId, G::write, nullptr, list({nullptr, nullptr, nullptr})); },
      "mountCompletePoller");
  expectRefused<Zyn::TypeException>(
      [&] { gc->attributeOp(Client::mountCompletePollerId, G::write, nullptr, g(true)); }, "Zyn::GenericIf::List_");
  expectRefused<Zyn::UnknownArgException>(
      [&] { gc->attributeOp(Client::statusReactorId, G::write, nullptr, list({nullptr, nullptr, nullptr})); },
      "statusReactor");
}

// The typed operation's own checks hold for a generic caller.
TEST_F(ClientGeneric, TheTypedChecksHoldForGenericCallers) {
  auto bloblet = readArgs(cb);
  bloblet[6] = str("data");
  bloblet[8] = str("f:g:b:0");
  // Every entry has the right type, so the list passes the wrapper's checks. The exception comes
  // from the typed operation, which must throw before it takes an xid.
  EXPECT_THROW(call(doNewRequestId, bloblet), Zyn::RangeException);
  EXPECT_EQ(client->nextXid(), 0u);
  G::Ptr gd = Zyn::genericIfOf(dir.ptr(), false);
  EXPECT_THROW(gd->attributeOp(258, G::write, nullptr,
                               list({str("sys/1"), g(true), g(Zyn::Name("c")), g(Hardware::QuorlAgentId(9))})),
               Zyn::RangeException);
  // The refused creation must not leave an entry for agent 9 in the directory.
  EXPECT_EQ(dir->pellix(Hardware::QuorlAgentId(9)), nullptr);
  // The fixture's client already has the name 4711 and agent 3. Another sysname does not make the
  // creation acceptable.
  EXPECT_THROW(gd->attributeOp(258, G::write, nullptr,
                               list({str("sys2"), g(true), g(Zyn::Name("4711")), g(Hardware::QuorlAgentId(3))})),
               Zyn::NameInUseException);
}

// Ten entries reach doNewRequest without a callback; the client's own refusal
// of a request that nobody would hear holds, and nothing is issued.
TEST_F(ClientGeneric, TenArgumentsReachTheClientWithoutACallback) {
  EXPECT_THROW(call(doNewRequestId, readArgs(cb, 10)), Zyn::RangeException);
  EXPECT_EQ(config->zynRequestMap().size(), 0u);
  EXPECT_EQ(client->nextXid(), 0u);
  EXPECT_EQ(client->callbacks(), 0u);
  // A null eleventh entry is the same.
  EXPECT_THROW(call(doNewRequestId, [&] {
                 auto v = readArgs(cb);
                 v[10] = nullptr;
                 return v;
               }()),
               Zyn::RangeException);
  // The same arguments with a callback go through, which shows that its absence alone caused the
  // refusals above.
  call(doNewRequestId, readArgs(cb));
  EXPECT_EQ(config->zynRequestMap().size(), 1u);
}

TEST_F(ClientGeneric, ScalarsAndReferences) {
  EXPECT_EQ(value<Zyn::Name>(gc->attributeOp(gc->attributeId("clientName"), G::read)), "4711");
  EXPECT_EQ(value<Hardware::QuorlAgentId>(gc->attributeOp(Client::mdioAgentIdId, G::read)), Hardware::QuorlAgentId(3));
  // The wrapper is not const, so this refusal belongs to the attribute, which can be read but not
  // written.
  expectRefused<Zyn::OpNotSupportedException>(
      [&] { gc->attributeOp(Client::clientNameId, G::write, nullptr, g(Zyn::Name("x"))); }, "clientName");
  // A key on an attribute that has no index is an error and is not ignored.
  expectRefused<Zyn::BadIndexAttrException>([&] { gc->attributeOp(Client::clientNameId, G::read, g(true)); },
                                            "clientName");
  G::Ptr gconfig = gc->attributeOp(Client::configId, G::read);
  // The wrapper stands for the very config object the fixture holds, not for a copy.
  EXPECT_EQ(gconfig->object(), config.ptr());
  EXPECT_EQ(gconfig->typeShortName(), "Config");
  // What a const wrapper yields is const too.
  EXPECT_TRUE(constClient->attributeOp(Client::configId, G::read)->isConst());
  // gc wraps a client, so it has the wrong type for the config and the reference stays as it was.
  expectRefused<Zyn::TypeException>([&] { gc->attributeOp(Client::configId, G::write, nullptr, gc); }, "config");
  // A null value is a valid write for a reference and clears it. The wrapper read earlier then
  // serves to restore it.
  gc->attributeOp(Client::configId, G::write, nullptr, nullptr);
  EXPECT_EQ(client->config(), nullptr);
  gc->attributeOp(Client::configId, G::write, nullptr, gconfig);
  EXPECT_EQ(client->config(), config);

  // Constness is checked ahead of the attribute: clientName, which a non-const wrapper refuses as
  // unsupported, and the number 4242 give the same ConstException as config.
  for (int code : {128, 129, 131})
    for (Zyn::AttributeId id : {Client::clientNameId, Client::configId, 4242})
      expectRefused<Zyn::ConstException>([&] { constClient->attributeOp(id, code, nullptr, gconfig); }, "");
  EXPECT_EQ(client->config(), config);

  // 395 and unknown names go to the bus client's part, which has neither.
  expectRefused<Zyn::UnknownAttrException>([&] { gc->attributeOp(Client::pendingRequestMetadataId, G::read); },
                                           "Client");
  expectRefused<Zyn::UnknownAttrException>([&] { gc->attributeId("pendingRequestMetadata"); }, "Client");
  EXPECT_EQ(gc->attributeId("nextXid"), 261);
  EXPECT_EQ(value<std::uint32_t>(gc->attributeOp(261, G::read)), 0u);

  // A cast succeeds for the types the client derives from and yields the same object. An unrelated
  // type is refused, with the client's own type in the text.
  expectRefused<Zyn::TypeException>([&] { gc->cast(Zyn::Clock::_fwkType()); }, "Client");
  EXPECT_EQ(gc->cast(QuorlClient::Client::_fwkType()).ptr(), client.ptr());
  EXPECT_EQ(gc->cast(Zyn::Entity::_fwkType()).ptr(), client.ptr());
  EXPECT_EQ(gc->cast(Zyn::ZynType::typeNode("Zyn::PtrInterface")).ptr(), client.ptr());
}

TEST_F(ClientGeneric, ThePendingQueue) {
  client->configIs(nullptr);  // requests queue until both entities are held
  EXPECT_EQ(value<std::uint32_t>(gc->attributeOp(396, G::count)), 0u);
  EXPECT_EQ(value<std::uint32_t>(gc->attributeOp(396, G::count, g(std::uint32_t(9)))), 0u);
  // Taking from an empty queue gives a default request and does not throw.
  EXPECT_EQ(value<Pellix::Request>(gc->attributeOp(396, G::deq)), Pellix::Request());
  call(doNewRequestId, readArgs(cb));
  // The two requests get xids 0 and 1 and wait at indexes 0 and 1.
  call(doNewRequestId, readArgs(cb));
  EXPECT_EQ(value<std::uint32_t>(gc->attributeOp(396, G::count)), 2u);
  EXPECT_TRUE(value<bool>(gc->attributeOp(396, G::member, g(std::uint32_t(1)))));
  EXPECT_EQ(value<Pellix::Request>(gc->attributeOp(396, G::read, g(std::uint32_t(1)))).xid(), 1u);
  expectRefused<Zyn::TypeException>([&] { gc->attributeOp(396, G::read); }, "zyn_index");
  expectRefused<Zyn::TypeException>([&] { gc->attributeOp(396, G::enq); }, "pendingRequest");
  // Queued directly, past doNewRequest, so it lands at index 2 with an xid of its own, which tells
  // indexes and xids apart below.
  gc->attributeOp(396, G::enq, nullptr, g(Pellix::Request(77)));
  std::vector<std::uint32_t> keys, xids;
  // Starts at the given index, so the request at 0 is passed over and the keys are 1 and 2 with
  // xids 1 and 77.
  for (auto it = gc->attributeIteratorKeyConst(396, g(std::uint32_t(1))); it->nonNull(); it->inc()) {
    keys.push_back(value<std::uint32_t>(it->key()));
    xids.push_back(value<Pellix::Request>(it->obj()).xid());
  }
  EXPECT_EQ(keys, (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(xids, (std::vector<std::uint32_t>{1, 77}));
  EXPECT_EQ(value<Pellix::Request>(gc->attributeOp(396, G::deq)).xid(), 0u);
  // Taking the front one did not renumber the rest: 77 is still found at index 2.
  EXPECT_EQ(value<Pellix::Request>(gc->attributeOp(396, G::remove, g(std::uint32_t(2)))).xid(), 77u);
  expectRefused<Zyn::TypeException>([&] { gc->attributeIteratorKeyConst(396, nullptr); }, "zyn_index");
  client->configIs(config);
}

TEST_F(ClientGeneric, TheDirectory) {
  G::Ptr gd = Zyn::genericIfOf(dir.ptr(), false);
  EXPECT_EQ(value<std::uint32_t>(gd->attributeOp(258, G::count)), 1u);
  // For an agent without a client, reading and removing both give null instead of throwing, and
  // the membership test gives false.
  EXPECT_EQ(gd->attributeOp(258, G::read, g(Hardware::QuorlAgentId(8))), nullptr);
  EXPECT_EQ(gd->attributeOp(258, G::remove, g(Hardware::QuorlAgentId(8))), nullptr);
  EXPECT_FALSE(value<bool>(gd->attributeOp(258, G::member, g(Hardware::QuorlAgentId(8)))));
  expectRefused<Zyn::TypeException>([&] { gd->attributeOp(258, G::read); }, "mdioAgentId");
  auto args = [](std::size_t n) {
    // A write to this attribute creates a client, and the agent id that becomes its key is the
    // last of these arguments.
    std::vector<G::Ptr> v = {str("sys1"), g(true), g(Zyn::Name("9")), g(Hardware::QuorlAgentId(8))};
    v.resize(n);
    return G::List_::make(v);
  };
  char const* names[] = {"sysname", "dieOnDisconnect", "clientName", "mdioAgentId"};
  for (std::size_t n = 0; n < 4; ++n)
    expectRefused<Zyn::TypeException>([&] { gd->attributeOp(258, G::write, nullptr, args(n)); }, names[n]);
  auto five = args(4);
  five->push(g(true));
  expectRefused<Zyn::UnknownArgException>([&] { gd->attributeOp(258, G::write, nullptr, five); }, "pellix");
  // The key is refused even though it agrees with the agent id in the list.
  expectRefused<Zyn::BadIndexAttrException>(
      [&] { gd->attributeOp(258, G::write, g(Hardware::QuorlAgentId(8)), args(4)); }, "pellix");
  std::vector<std::pair<Zyn::AttributeId, bool>> seen;
  // Notes whether a key came with the notification, not its value. The creation must report once,
  // with a key.
  gd->observerIs([&](Zyn::AttributeId id, G::PtrConst const& key) { seen.push_back({id, bool(key)}); });
  G::Ptr made = gd->attributeOp(258, G::write, nullptr, args(4));
  EXPECT_EQ(made->object(), dir->pellix(Hardware::QuorlAgentId(8)).ptr());
  EXPECT_EQ(seen, (std::vector<std::pair<Zyn::AttributeId, bool>>{{258, true}}));
  std::vector<unsigned> keys;
  for (auto it = gd->attributeIteratorConst(258); it->nonNull(); it->inc())
    keys.push_back(value<Hardware::QuorlAgentId>(it->key()).value());
  // The fixture's client and the new one. Their order is not checked.
  EXPECT_EQ(keys.size(), 2u);
  auto at = gd->attributeIteratorKeyConst(258, g(Hardware::QuorlAgentId(8)));
  EXPECT_EQ(at->obj()->object(), made->object());
  // Removal hands back a wrapper of the client it took out, so the caller can still reach and
  // release it.
  G::Ptr removed = gd->attributeOp(258, G::remove, g(Hardware::QuorlAgentId(8)));
  EXPECT_EQ(removed->object(), made->object());
  release(Zyn::ptr_cast<Client>(Zyn::Ptr<Zyn::PtrInterface>(removed->object())));

  // The type object's generic constructor.
  auto* type = Pellix::MdioDir::_fwkType();
  G::Ptr other = Zyn::genericIf(type, list({g(Zyn::Name("other"))}));
  EXPECT_FALSE(other->isConst());
  EXPECT_NE(Zyn::ptr_cast<Pellix::MdioDir>(other->cast(type)), nullptr);
  // Exactly one name is wanted: an empty list and a null entry both name it as missing, two
  // entries are surplus, and no list at all names the list type.
  expectRefused<Zyn::TypeException>([&] { Zyn::genericIf(type, list({})); }, "name");
  expectRefused<Zyn::TypeException>([&] { Zyn::genericIf(type, list({nullptr})); }, "name");
  expectRefused<Zyn::UnknownArgException>(
      [&] { Zyn::genericIf(type, list({g(Zyn::Name("a")), g(Zyn::Name("b"))})); }, "MdioDir");
  expectRefused<Zyn::TypeException>([&] { Zyn::genericIf(type, G::PtrConst()); }, "Zyn::GenericIf::List_");
}

TEST_F(ClientGeneric, ThePoller) {
  Zyn::Ptr<Zyn::Clock> clock(new Zyn::Clock("c"));
  auto poller = Zyn::Ptr<Pellix::MdioMountCompletePoller>(new Pellix::MdioMountCompletePoller(clock, client));
  G::Ptr gp = Zyn::genericIfOf(poller.ptr(), false);
  EXPECT_EQ(gp->typeShortName(), "MdioMountCompletePoller");
  using P = Pellix::MdioMountCompletePoller;
  gp->attributeOp(P::delayId, G::write, nullptr, g(0.4));
  EXPECT_EQ(poller->delay(), 0.4);
  EXPECT_EQ(value<double>(gp->attributeOp(P::maxDelayId, G::read)), 5.0);
  // Unlike a reference, a number can't be cleared, so a write without a value is refused.
  expectRefused<Zyn::TypeException>([&] { gp->attributeOp(P::delayId, G::write); }, "delay");
  expectRefused<Zyn::OpNotSupportedException>([&] { gp->attributeOp(P::maxDelayId, G::write, nullptr, g(1.0)); },
                                              "maxDelay");
  // The clock can't be written under its own name. It changes through the notifier, as the write
  // further down shows.
  expectRefused<Zyn::OpNotSupportedException>([&] { gp->attributeOp(P::clockId, G::write, nullptr, nullptr); },
                                              "clock");
  EXPECT_EQ(gp->attributeOp(P::clientId, G::read)->object(), client.ptr());
  EXPECT_EQ(gp->attributeOp(P::clockId, G::read)->object(), clock.ptr());
  // notifier: served, not registered; a write without a value passes none.
  gp->attributeOp(P::notifierId, G::write);
  // The clock is the poller's notifier, so writing no notifier took it away.
  EXPECT_EQ(poller->clock(), nullptr);
  expectRefused<Zyn::UnknownAttrException>([&] { gp->attributeId("notifier"); }, "MdioMountCompletePoller");
  EXPECT_EQ(gp->attributeId("delay"), P::delayId);
  expectRefused<Zyn::TypeException>([&] { gp->cast(Zyn::Entity::_fwkType()); }, "MdioMountCompletePoller");
  for (char const* t : {"Zyn::Entity::NotifieeConst", "Zyn::PtrInterface::NotifieeConst", "Zyn::PtrInterface"})
    EXPECT_EQ(gp->cast(Zyn::ZynType::typeNode(t)).ptr(), poller.ptr()) << t;
  poller->zynDoZombieReactors(true);
}

TEST_F(ClientGeneric, TheClientsAdapterForwardsItsTable) {
  std::vector<std::pair<Zyn::AttributeId, bool>> seen;
  // The observer hangs on the wrapper, while most of the changes below are made on the typed
  // client, so hearing them shows that the wrapper passes them on.
  gc->observerIs([&](Zyn::AttributeId id, G::PtrConst const& key) { seen.push_back({id, bool(key)}); });
  client->mdioDirIs(nullptr);
  client->nextXidIs(5);
  client->configIs(nullptr);
  call(doNewRequestId, readArgs(cb));  // queued: pendingRequest with its index
  // Setting the metadata to what it already is adds no entry, and neither did clearing the config.
  client->pendingRequestMetadataIs(client->pendingRequestMetadata());
  // In order: the directory cleared, nextXid set to 5, nextXid moved on by the request, and the
  // request queued. Of these, the queue entry alone carries a key.
  EXPECT_EQ(seen, (std::vector<std::pair<Zyn::AttributeId, bool>>{{394, false}, {261, false}, {261, false},
                                                                     {396, true}}));
  client->configIs(config);
}

}  // namespace
