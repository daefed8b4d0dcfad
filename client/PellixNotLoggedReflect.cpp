// The reflection of the client unit: the mount-complete poller, the client and
// the directory of clients in the type registry and the generic interface.
#include "pellix/PellixNotLogged.h"
#include "zyn/reflect/Reflect.h"

// Describes three types to the Zyn type registry and wires their generic interfaces: a poller
// driven by a clock, the client that holds it, and the directory that holds clients by agent id.
// The macros here map generic attribute names to attribute ids, four of which belong to the base
// QuorlClient::Client. Further down, one function per type builds a static TypeSpec from member
// pointers, ids and flag words, with small access structs standing between the registry and the
// collections. The registration at the end takes the three resulting pointers.
ZYN_GENERIC_IF_CLASS(Pellix::MdioMountCompletePoller, GenericIfPtrInterface)
ZYN_GENERIC_IF_CLASS(Pellix::Client, GenericIfEntity)
ZYN_GENERIC_IF_ADAPTER(Pellix::Client, ZYN_FORWARD_SCALAR(WatchdogPuncher, QuorlClient::Client::watchdogPuncherId)
                       ZYN_FORWARD_SCALAR(NextXid, QuorlClient::Client::nextXidId)
                       ZYN_FORWARD_SCALAR(LastNonEmptyRequestQueueTime,
                                          QuorlClient::Client::lastNonEmptyRequestQueueTimeId)
                       ZYN_FORWARD_SCALAR(LastResponseTime, QuorlClient::Client::lastResponseTimeId)
                       ZYN_FORWARD_SCALAR(Config, Pellix::Client::configId)
                       ZYN_FORWARD_SCALAR(Status, Pellix::Client::statusId)
                       ZYN_FORWARD_SCALAR(MountCompletePoller, Pellix::Client::mountCompletePollerId)
                       ZYN_FORWARD_SCALAR(StatusReactor, Pellix::Client::statusReactorId)
                       ZYN_FORWARD_SCALAR(MdioDir, Pellix::Client::mdioDirId)
                       ZYN_FORWARD_COLLECTION(PendingRequest, std::uint32_t, Pellix::Client::pendingRequestId))
ZYN_GENERIC_IF_CLASS(Pellix::MdioDir, GenericIfEntity)
ZYN_GENERIC_IF_ADAPTER(Pellix::MdioDir,
                       ZYN_FORWARD_COLLECTION(Pellix, Hardware::QuorlAgentId, Pellix::MdioDir::pellixId))

namespace Pellix {

namespace {

using namespace Zyn::AttrKind;
using Zyn::CollectionKind;
using Zyn::TypeKind;
using Poller = MdioMountCompletePoller;

// Flag words of this unit's attributes that the kinds do not give.
constexpr Zyn::KindFlags fwkActivity{0x8200001, 0x400, Zyn::noIntrospectionFlags};
// Differs from fwkActivity only by the bit 0x20000 in the first word. It goes with the poller's
// clock, which is registered as a constructor attribute without a setter.
constexpr Zyn::KindFlags clockRef{0x8220001, 0x400, Zyn::noIntrospectionFlags};
// Used for the poller's delay alone. The words here that carry isIndependentDomainAttr go to
// attributes with a mutator or to the pending queue; those with noIntrospectionFlags go to
// attributes registered without one.
constexpr Zyn::KindFlags pollerDelay{0x220103, 0x400, Zyn::isIndependentDomainAttr};
constexpr Zyn::KindFlags constant{0x220001, 0x40000410, Zyn::noIntrospectionFlags};
// Shared by the client's config, status and mdioDir, so a change here alters all three
// registrations at once.
constexpr Zyn::KindFlags reference{0x8220143, 0x400, Zyn::isIndependentDomainAttr};
// Same first word as reference, but the second adds 0x10000000 to 0x400. Both instantiating
// attributes of the client, mountCompletePoller and statusReactor, use it.
constexpr Zyn::KindFlags reactor{0x8220143, 0x10000400, Zyn::isIndependentDomainAttr};
constexpr Zyn::KindFlags queue{0x5a20143, 0x400, Zyn::isIndependentDomainAttr};

// The generic interface changes the poller's clock as its notifier: only a clock
// (or none) is taken.
void pollerNotifierIs(Poller& p, Zyn::Ptr<Zyn::Clock> const& clock) { p.notifierIs(clock); }

// Gives the collection template in clientSpec a fixed set of static names and forwards each to the
// client's pendingRequest methods. Those names and signatures are what the template binds to, so
// renaming one means changing the shared contract, not just this struct.
struct PendingRequestAccess {
  // The result is a reference, so zynPendingRequestQueue must itself return something that
  // outlives the call; a queue returned by value would leave it dangling.
  static auto const& map(Client const& c) { return c.zynPendingRequestQueue(); }
  static Request get(Client const& c, std::uint32_t i) { return c.pendingRequest(i); }
  static void insert(Client& c, std::uint32_t i, Request const& r) { c.pendingRequestIs(i, r); }
  // Removal by index, in contrast to deq below, which takes no index and leaves the choice of
  // element to the client. Both hand the Request back to the caller.
  static Request remove(Client& c, std::uint32_t i) { return c.pendingRequestDel(i); }
  static void enq(Client& c, Request const& r) { c.pendingRequestEnq(r); }
  static Request deq(Client& c) { return c.pendingRequestDeq(); }
  static auto begin(Client const& c) { return c.pendingRequestIteratorConst(); }
  // Overload of the iterator call that starts from a given index, where begin passes none.
  static auto at(Client const& c, std::uint32_t i) { return c.pendingRequestIteratorConst(i); }
};

// Produces PellixAccess, the counterpart of PendingRequestAccess for the directory's pellix
// collection. It has to come before mdioDirSpec, which names it as a template argument.
ZYN_REFLECT_INSTANTIATING_COLLECTION_ACCESS(PellixAccess, MdioDir, pellix, Pellix)


Zyn::TypeSpec const* pollerSpec() {
  // A function-local static is built once, on the first call, and later calls return the same
  // address, so the pointer may be kept. Both clock and notifier read through Poller::clock, but
  // only notifier has a setter, which goes through pollerNotifierIs.
  static Zyn::TypeSpec const s =
      Zyn::Describe<Poller>(TypeKind::object, "Pellix::MdioMountCompletePoller", "Pellix", &Zyn::entityNotifieeSpec)
          .ctorArgs({{"notifier", "Zyn::Clock"}, {"client", "Pellix::Client"}})
          .registeredOnly("zynFwkActivity", 0, "Zyn::ActivityConfig", fwkActivity)
          .constructor<&Poller::clock>("clock", Poller::clockId, clockRef)
          .mutableAttr<&Poller::clock, &pollerNotifierIs>("notifier", Poller::notifierId)
          .unregistered()
          .constructor<&Poller::client>("client", Poller::clientId, Zyn::AttrKind::ctorReference)
          .mutableAttr<&Poller::delay, &Poller::delayIs>("delay", Poller::delayId, pollerDelay)
          .constructor<&Poller::maxDelay>("maxDelay", Poller::maxDelayId, constant)
          .function<&Poller::handleTime>("handleTime", Poller::handleTimeId)
          .registeredOnly("hasNotificationActiveIs", 0, "Zyn::Builtin<bool>", Zyn::AttrKind::reactorFunction,
                          {{"hasNotificationActiveIs", "bool"}})
          .registeredOnly("zynDoZombieReactors", 0, Zyn::functionTypeName(), Zyn::AttrKind::reactorFunction, {{"on", "bool"}})
          .genericIf<Poller::GenericIf_>()
          .spec();
  return &s;
}

// Builds the client's description on top of that of QuorlClient::Client. handleParent and
// handleResponse are registered under the ids of the base classes, not new ones, so they share the
// identity of the base entries. The trailing 10 on doNewRequest counts arguments: eleven are
// listed, and the first ten, clause to write, leave out only callback. Adding an argument before
// callback therefore means raising that number too.
Zyn::TypeSpec const* clientSpec() {
  static Zyn::TypeSpec const s =
      Zyn::Describe<Client>(TypeKind::entity, "Pellix::Client", "Pellix", &Zyn::baseSpec<QuorlClient::Client>)
          .ctorArgs({{"name", "Zyn::Name"},
                     {"sysname", "Zyn::String"},
                     {"dieOnDisconnect", "bool"},
                     {"clientName", "Zyn::Name"},
                     {"mdioAgentId", "Hardware::QuorlAgentId"}})
          .function<&Client::handleParent>("handleParent", Zyn::Entity::handleParentId, {{"oldParent", "Zyn::Entity"}})
          .function<&Client::handleResponse>("handleResponse", QuorlClient::Client::handleResponseId,
                                             {{"xid", "QuorlClient::Xid"}})
          .constructor<&Client::clientName>("clientName", Client::clientNameId)
          .constructor<&Client::mdioAgentId>("mdioAgentId", Client::mdioAgentIdId)
          .mutableAttr<&Client::config, &Client::configIs>("config", Client::configId, reference)
          .mutableAttr<&Client::status, &Client::statusIs>("status", Client::statusId, reference)
          .instantiating<&Client::mountCompletePoller, &Client::mountCompletePollerIs, &Client::mountCompletePollerDel>(
              "mountCompletePoller", Client::mountCompletePollerId,
              {{"notifier", "Zyn::Clock"}, {"client", "Pellix::Client"}}, reactor)
          .function<&Client::handleMountComplete>("handleMountComplete", Client::handleMountCompleteId)
          .instantiating<&Client::statusReactor, &Client::statusReactorIs, &Client::statusReactorDel>(
              "statusReactor", Client::statusReactorId,
              {{"notifier", "QuorlClient::Status"}, {"client", "QuorlClient::Client"}}, reactor)
          // Ten entries issue the request without a callback.
          .function<&Client::doNewRequest>("doNewRequest", Client::doNewRequestId,
                                           {{"clause", "Pellix::Clause"},
                                            {"accelId", "Hardware::QuorlAccelId"},
                                            {"busId", "Hardware::Mdio::BusId"},
                                            {"portAddr", "Hardware::Mdio::PortAddr"},
                                            {"devAddr", "U5"},
                                            {"address", "U16"},
                                            {"data", "Zyn::String"},
                                            {"count", "U16"},
                                            {"blobletPath", "Zyn::String"},
                                            {"write", "bool"},
                                            {"callback", "QuorlClient::Callback"}},
                                           10)
          .mutableAttr<&Client::mdioDir, &Client::mdioDirIs>("mdioDir", Client::mdioDirId, reference)
          .collection<PendingRequestAccess, std::uint32_t>(CollectionKind::queue, "pendingRequest",
                                                           Client::pendingRequestId, "Zyn::Builtin<unsigned int>",
                                                           "zyn_index", queue)
          .registeredOnly("fwkKey", Zyn::Entity::fwkKeyId, "Hardware::QuorlAgentId", fwkKey)
          .genericIf<Client::GenericIf_, Client::GenericIf_::GenericIf_Adapter_>()
          .noneRefused()
          .spec();
  return &s;
}

// Describes the directory, whose pellix collection is keyed by the client's mdioAgentId. The
// collection lists four arguments for a new element, while the client's own constructor list has
// five: name is the one left out here. Keep the two lists in step when the client's constructor
// changes. Directories themselves are created through mdioDirFactory.
Zyn::TypeSpec const* mdioDirSpec() {
  static Zyn::TypeSpec const s =
      Zyn::Describe<MdioDir>(TypeKind::entity, "Pellix::MdioDir", "Pellix", &Zyn::entitySpec)
          .ctorArgs({{"name", "Zyn::Name"}})
          .registeredOnly("isNondestructing", Zyn::Entity::isNondestructingId, "Zyn::Builtin<bool>",
                          Zyn::AttrKind::plainNondestructing)
          .collection<PellixAccess, Hardware::QuorlAgentId>(
              CollectionKind::instantiating, "pellix", MdioDir::pellixId, "Hardware::QuorlAgentId", "mdioAgentId",
              instantiatingCollection,
              {{"sysname", "Zyn::String"},
               {"dieOnDisconnect", "bool"},
               {"clientName", "Zyn::Name"},
               {"mdioAgentId", "Hardware::QuorlAgentId"}})
          .genericIf<MdioDir::GenericIf_, MdioDir::GenericIf_::GenericIf_Adapter_>()
          .noneRefused()
          .constructWith<&mdioDirFactory>()
          .spec();
  return &s;
}

// One literal holds three names separated by embedded zero bytes, so reading it as an ordinary C
// string would stop after the first. Each name matches the string passed to Describe above, and
// both places must change together.
ZYN_TYPE_SECTION(pellixClientUnit, "Pellix::MdioMountCompletePoller\0Pellix::Client\0Pellix::MdioDir")

}  // namespace

// Stands outside the unnamed namespace but inside Pellix, where the three spec functions are still
// visible by their plain names. The specs are given in the same order as the names in the type
// section.
ZYN_REFLECT_UNIT(registerPellixClientTypes, pollerSpec(), clientSpec(), mdioDirSpec())

}  // namespace Pellix
