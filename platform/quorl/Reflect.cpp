// The bus client's types in the registry and the generic interface.
#include "quorl/Client.h"
#include "zyn/reflect/Reflect.h"

namespace QuorlClient {

namespace {

using Zyn::AttrKind::function;
using Zyn::AttrKind::mutableAttr;

// The static is built on the first call, and later calls return the same object. callbackSpec
// passes the function itself to typeFn, not a finished type object.
Zyn::ZynType* callbackType() {
  static Zyn::ZynType* t =
      Zyn::makeTypeObject<Zyn::ZynType>("QuorlClient::Callback", nullptr, "Callback", nullptr);
  return t;
}
Zyn::ZynType* statusReactorType() {
  static Zyn::ZynType* t =
      Zyn::makeTypeObject<Zyn::ZynType>("QuorlClient::StatusReactor", nullptr, "StatusReactor", nullptr);
  return t;
}


// The static keeps the spec alive after the call, so the returned address stays good for the
// registration below. The attribute ids come from Client's own constants, which ties the registry
// to the numbers the class uses. watchdogPuncher gets a name, an id and a type text but no
// accessors, unlike nextXid. Xid is an alias of std::uint32_t, so the C++ type alone cannot tell
// the two apart; the typeName after nextXid supplies the name.
Zyn::TypeSpec const* clientSpec() {
  static Zyn::TypeSpec const s =
      Zyn::Describe<Client>(Zyn::TypeKind::entity, "QuorlClient::Client", "QuorlClient", &Zyn::entitySpec)
          .ctorArgs({{"name", "Zyn::Name"}, {"sysname", "Zyn::String"}, {"dieOnDisconnect", "bool"}})
          .registeredOnly("watchdogPuncher", Client::watchdogPuncherId, "Zyn::Clock::NotifieeConst",
                          Zyn::AttrKind::mutableAttr)
          .mutableAttr<&Client::nextXid, &Client::nextXidIs>("nextXid", Client::nextXidId)
          .typeName("QuorlClient::Xid")
          .function<&Client::handleResponse>("handleResponse", Client::handleResponseId, {{"xid", "QuorlClient::Xid"}})
          .mutableAttr<&Client::lastNonEmptyRequestQueueTime, &Client::lastNonEmptyRequestQueueTimeIs>(
              "lastNonEmptyRequestQueueTime", Client::lastNonEmptyRequestQueueTimeId)
          .mutableAttr<&Client::lastResponseTime, &Client::lastResponseTimeIs>("lastResponseTime",
                                                                              Client::lastResponseTimeId)
          .genericIf<Zyn::GenericIfEntity>()
          .spec();
  return &s;
}

// ResponseAccess is a template argument in statusSpec, so this line has to come before that
// function.
ZYN_REFLECT_VALUE_COLLECTION_ACCESS(ResponseAccess, Status, response, Response)

Zyn::TypeSpec const* responseSpec() {
  static Zyn::TypeSpec const s = Zyn::valueSpec<Response>("QuorlClient", "QuorlClient::Xid");
  return &s;
}

// The responses are described as a value map keyed by xid. constructWith names Status::StatusIs as
// the way to make a Status.
Zyn::TypeSpec const* statusSpec() {
  static Zyn::TypeSpec const s =
      Zyn::Describe<Status>(Zyn::TypeKind::entity, "QuorlClient::Status", "QuorlClient", &Zyn::entitySpec)
          .ctorArgs({{"name", "Zyn::Name"}})
          .collection<ResponseAccess, Xid>(Zyn::CollectionKind::valueMap, "response", 258, "QuorlClient::Xid", "xid",
                                           Zyn::AttrKind::valueCollection)
          .genericIf<Zyn::GenericIfEntity>()
          .constructWith<&Status::StatusIs>()
          .spec();
  return &s;
}

Zyn::TypeSpec const* callbackSpec() {
  static Zyn::TypeSpec const s =
      Zyn::Describe<Callback>(Zyn::TypeKind::object, "QuorlClient::Callback", "QuorlClient", &Zyn::ptrInterfaceSpec)
          .typeFn(&callbackType)
          .genericIf<Zyn::GenericIfPtrInterface>()
          .spec();
  return &s;
}

// Described as an object, not an entity, though its constructor takes two entities: first the
// Status that notifies it, then the Client.
Zyn::TypeSpec const* statusReactorSpec() {
  static Zyn::TypeSpec const s = Zyn::Describe<StatusReactor>(Zyn::TypeKind::object, "QuorlClient::StatusReactor",
                                                              "QuorlClient", &Zyn::entityNotifieeSpec)
                                     .ctorArgs({{"notifier", "QuorlClient::Status"}, {"client", "QuorlClient::Client"}})
                                     .typeFn(&statusReactorType)
                                     .genericIf<Zyn::GenericIfPtrInterface>()
                                     .spec();
  return &s;
}

}  // namespace

// Xid goes in as a builtin under its own name; the specs above refer to it by that text, so the
// spellings must agree.
ZYN_REFLECT_PLATFORM_UNIT(registerQuorlClientTypes, Zyn::describeBuiltin<Xid>("QuorlClient::Xid"),
                          Zyn::describeBuiltin<QuorlStatus>("QuorlClient::QuorlStatus"), responseSpec(),
                          callbackSpec(), statusSpec(), statusReactorSpec(), clientSpec())

}  // namespace QuorlClient
