// The reflection of the writer unit: the writer with its three enumerations,
// the creator and the root in the type registry and the generic interface.
#include "mdio/MdioBlobWriter.h"
#include "zyn/reflect/Reflect.h"

// Ties the names and ids of the writer's, creator's and root's attributes to pointers to their
// member functions, for the registry and the generic interface to work from. Each class has a
// function that builds its description on the first call and hands out the same object afterwards;
// the registration at the end calls them, enumerations first. The descriptions form a chain: the
// root's entry instantiates creators and the creator's entry instantiates writers. Both levels
// share the argument lists declared near the top, so a changed constructor signature must be
// carried into those lists.
ZYN_GENERIC_IF_CLASS(Mdio::BlobWriter, GenericIfPtrInterface)
ZYN_GENERIC_IF_CLASS(Mdio::BlobWriterCreator, GenericIfEntity)
ZYN_GENERIC_IF_ADAPTER(Mdio::BlobWriterCreator,
                       ZYN_FORWARD_SCALAR(IsNondestructing, Zyn::Entity::isNondestructingId)
                           ZYN_FORWARD_SCALAR(BlobWriter, Mdio::BlobWriterCreator::blobWriterId)
                               ZYN_FORWARD_SCALAR(Initialized, Mdio::BlobWriterCreator::initializedId))
ZYN_GENERIC_IF_CLASS(Mdio::BlobWriterRoot, GenericIfEntity)

namespace Mdio {

namespace {

using namespace Zyn::AttrKind;
using Zyn::TypeKind;
using W = BlobWriter;

// Flag words of this unit that the kinds do not give.
constexpr Zyn::KindFlags fwkActivity{0x8000001, 0x400, Zyn::noIntrospectionFlags};
// Given to the writer's clock and request. The writer's blob, and the creator's blob and request,
// use ctorReference instead.
constexpr Zyn::KindFlags reactorReference{0x8220149, 0x400, Zyn::isIndependentDomainAttr};
// Used for handleTimeout alone; the other handlers are registered without a flag argument of their
// own.
constexpr Zyn::KindFlags timeout{0x22001, 0x400, Zyn::isFunction};
// Flags of the creator's blobWriter entry. They differ from creatorObject only in the first word,
// by one bit: 0x8220143 against 0x8220103, which is 0x40.
constexpr Zyn::KindFlags writerObject{0x8220143, 0x10000400, Zyn::isIndependentDomainAttr};
// The root's isNondestructing has its own flags, while the creator registers the same attribute
// with plainNondestructing.
constexpr Zyn::KindFlags rootNondestructing{0x2003, 0, Zyn::noIntrospectionFlags};
constexpr Zyn::KindFlags creatorObject{0x8220103, 0x10000400, Zyn::isIndependentDomainAttr};

// Serves both as the writer's own constructor arguments and as those of the creator's blobWriter
// entry, which also passes the size, here 4. The name is a Zyn::String here but a Zyn::Name in the
// list below.
std::vector<Zyn::ArgDecl> const writerArgs = {
    {"name", "Zyn::String"}, {"blob", "Mdio::Blob"}, {"clock", "Zyn::Clock"}, {"request", "Hardware::VornRequest"}};
// Shared in the same way by the creator's description and the root's writerCreator entry, with a
// size of 3.
std::vector<Zyn::ArgDecl> const creatorArgs = {
    {"name", "Zyn::Name"}, {"blob", "Mdio::Blob"}, {"request", "Hardware::VornRequest"}};


// An enumeration's type node comes first: its description is found by it. The
// writer's enumerations have no const check on "value".
template <class E, Zyn::ZynType* (*TypeNode)()>
Zyn::TypeSpec const* enumSpec() {
  // Called for its effect alone; the node it returns is dropped.
  TypeNode();
  return Zyn::EnumGenericIf<E>::specWithoutConstCheck();
}

// The member pointers are checked by the compiler, but the quoted attribute and type names are
// not, so a renamed member needs its string changed by hand. The count given to handledBefore
// matches the three enumerations registered ahead of the writer and has to follow if one is added
// or removed. Entries made with registeredOnly carry no member pointer, just a name, an id (0 for
// those here), a type and flags.
Zyn::TypeSpec const* writerSpec() {
  static Zyn::TypeSpec const s =
      Zyn::Describe<W>(TypeKind::object, "Mdio::BlobWriter", "Mdio")
          .mistypedNamesValue()
          .argsInValue()
          // Announced before the three enumerations, its attributes after them.
          .handledBefore(3)
          .ctorArgs(writerArgs)
          .registeredOnly("zynFwkActivity", 0, "Zyn::ActivityConfig", fwkActivity)
          .constructor<&W::name>("name", W::nameId)
          .mutableAttr<&W::state, &W::stateIs>("state", W::stateId)
          .function<&W::handleState>("handleState", W::handleStateId, {{"oldState", "Mdio::BlobWriter::State"}})
          .function<&W::doInit>("doInit", W::doInitId)
          .function<&W::doStarted>("doStarted", W::doStartedId)
          .function<&W::doCancelled>("doCancelled", W::doCancelledId)
          .mutableAttr<&W::status, &W::statusIs>("status", W::statusId)
          .mutableAttr<&W::reason, &W::reasonIs>("reason", W::reasonId)
          .function<&W::handleStatus>("handleStatus", W::handleStatusId)
          .constructor<&W::blob>("blob", W::blobId, ctorReference)
          .readOnlyResult()
          .constructor<&W::clock>("clock", W::clockId, reactorReference)
          .readOnlyResult()
          .function<&W::handleTimeout>("handleTimeout", W::handleTimeoutId, {}, 0, timeout)
          .constructor<&W::request>("request", W::requestId, reactorReference)
          .function<&W::handleRequest>("handleRequest", W::handleRequestId)
          .mutableAttr<&W::actualInternalState, &W::actualInternalStateIs>("actualInternalState",
                                                                           W::actualInternalStateId)
          .function<&W::handleActualInternalState>("handleActualInternalState", W::handleActualInternalStateId)
          .mutableAttr<&W::nextInternalState, &W::nextInternalStateIs>("nextInternalState", W::nextInternalStateId)
          .function<&W::handleNextInternalState>("handleNextInternalState", W::handleNextInternalStateId)
          .mutableAttr<&W::singleStepping, &W::singleSteppingIs>("singleStepping", W::singleSteppingId)
          .mutableAttr<&W::currentBlobletIdx, &W::currentBlobletIdxIs>("currentBlobletIdx", W::currentBlobletIdxId)
          .mutableAttr<&W::blobletSettleTime, &W::blobletSettleTimeIs>("blobletSettleTime", W::blobletSettleTimeId)
          .function<&W::doWriteNextBloblet>("doWriteNextBloblet", W::doWriteNextBlobletId)
          .function<&W::doDone>("doDone", W::doDoneId)
          .function<&W::doBlobWriteFailed>("doBlobWriteFailed", W::doBlobWriteFailedId)
          .registeredOnly("hasNotificationActiveIs", 0, Zyn::functionTypeName(), reactorFunction,
                          {{"hasNotificationActiveIs", "bool"}})
          .registeredOnly("zynDoZombieReactors", 0, Zyn::functionTypeName(), reactorFunction, {{"on", "bool"}})
          .genericIf<W::GenericIf_>()
          .constructWith<&blobWriterFactory>()
          .spec();
  // The description is a function-local static, so this address stays valid after the return and
  // is the same on every call.
  return &s;
}

// Unlike the writer and the root, the creator names no factory through constructWith; it appears
// as the type that the root's writerCreator entry instantiates. Its genericIf also takes an
// adapter, the one for which the top of the file forwards three scalars.
Zyn::TypeSpec const* creatorSpec() {
  static Zyn::TypeSpec const s =
      Zyn::Describe<BlobWriterCreator>(TypeKind::entity, "Mdio::BlobWriterCreator", "Mdio", &Zyn::entitySpec)
          .mistypedNamesValue()
          .argsInValue()
          .ctorArgs(creatorArgs)
          .registeredOnly("isNondestructing", Zyn::Entity::isNondestructingId, "Zyn::Builtin<bool>",
                          plainNondestructing)
          .constructor<&BlobWriterCreator::blob>("blob", BlobWriterCreator::blobId, ctorReference)
          .readOnlyResult()
          .constructor<&BlobWriterCreator::request>("request", BlobWriterCreator::requestId, ctorReference)
          .instantiating<&BlobWriterCreator::blobWriter, &BlobWriterCreator::blobWriterIs,
                         &BlobWriterCreator::blobWriterDel>("blobWriter", BlobWriterCreator::blobWriterId, writerArgs,
                                                            writerObject, writerArgs.size())
          .function<&BlobWriterCreator::handleInitialized>("handleInitialized",
                                                           BlobWriterCreator::handleInitializedId)
          .mutableAttr<&BlobWriterCreator::initialized, &BlobWriterCreator::initializedIs>(
              "initialized", BlobWriterCreator::initializedId)
          .genericIf<BlobWriterCreator::GenericIf_, BlobWriterCreator::GenericIf_::GenericIf_Adapter_>()
          .spec();
  return &s;
}

// The name is the sole constructor argument, and argsInValue is not set here although the writer
// and the creator both set it.
Zyn::TypeSpec const* rootSpec() {
  static Zyn::TypeSpec const s =
      Zyn::Describe<BlobWriterRoot>(TypeKind::entity, "Mdio::BlobWriterRoot", "Mdio", &Zyn::entitySpec)
          .mistypedNamesValue()
          .ctorArgs({{"name", "Zyn::Name"}})
          .registeredOnly("isNondestructing", Zyn::Entity::isNondestructingId, "Zyn::Builtin<bool>",
                          rootNondestructing)
          .instantiating<&BlobWriterRoot::writerCreator, &BlobWriterRoot::writerCreatorIs,
                         &BlobWriterRoot::writerCreatorDel>("writerCreator", BlobWriterRoot::writerCreatorId,
                                                            creatorArgs, creatorObject, creatorArgs.size())
          .genericIf<BlobWriterRoot::GenericIf_>()
          .constructWith<&blobWriterRootFactory>()
          .spec();
  return &s;
}

// One string holds all six names, separated by \0, with the literal's own terminator closing the
// last. They stand in the same order as the descriptions in the registration below. A digit
// directly after \0 within a literal would be read as part of the octal escape, so a name must not
// start with one there.
ZYN_TYPE_SECTION(mdioBlobWriterUnit,
                 "Mdio::BlobWriter::State\0Mdio::BlobWriter::Status\0Mdio::BlobWriter::InternalState\0"
                 "Mdio::BlobWriter\0Mdio::BlobWriterCreator\0Mdio::BlobWriterRoot")

}  // namespace

// The extra parentheses keep the comma between the template arguments from splitting each enumSpec
// call into two macro arguments. The three enumerations must stay ahead of writerSpec() to agree
// with its handledBefore(3).
ZYN_REFLECT_UNIT(registerMdioBlobWriterTypes, (enumSpec<W::State, &W::_fwkType_State>()),
                 (enumSpec<W::Status, &W::_fwkType_Status>()),
                 (enumSpec<W::InternalState, &W::_fwkType_InternalState>()), writerSpec(), creatorSpec(), rootSpec())

}  // namespace Mdio
