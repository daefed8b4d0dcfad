// The framework's own types in the registry and the generic interface: the
// counted-object and entity bases, their notifiee bases, the clock and the
// builtins. They are described at load and registered when
// the introspection reactor is activated.
#include "zyn/runtime/Clock.h"
#include "zyn/reflect/Reflect.h"

namespace Zyn {

namespace {

// Returns the type object already known under fullName if there is one, so that a name never gets
// a second one from here. In that case shortName and parent are ignored, and the existing object
// keeps its own.
ZynType* namedType(char const* fullName, char const* shortName, ZynType* parent) {
  if (ZynType* t = ZynType::typeNode(fullName)) return t;
  return makeTypeObject<ZynType>(fullName, parent, shortName, parent);
}

// The parent given here is the type object that entityNotifieeSpec() describes, so the chain of
// type objects matches the chain of bases in clockNotifieeSpec(). Keep the two in step:
// genericIfOf() climbs the first and attributeOp() the second.
ZynType* clockNotifieeType() {
  static ZynType* t = namedType("Zyn::Clock::NotifieeConst", "NotifieeConst", entityNotifieeType());
  return t;
}
ZynType* activityConfigType() {
  static ZynType* t = namedType("Zyn::ActivityConfig", "ActivityConfig", nullptr);
  return t;
}

TypeSpec const* ptrNotifieeSpec();

// A counted object's description: its type object and base; wrapped as such.
TypeSpec objectSpec(char const* fullName, ZynType* (*type)(), TypeSpec const* (*base)()) {
  // The type and the base are passed as functions, not as pointers, so each is obtained through a
  // call and does not depend on which static was initialised first. A null base marks the root of
  // a chain.
  return Describe<PtrInterface>(TypeKind::object, fullName, "Zyn", base)
      .typeFn(type)
      .genericIf<GenericIfPtrInterface>()
      .spec();
}

}  // namespace

TypeSpec const* ptrInterfaceSpec() {
  // A function static is built on first call and keeps its address from then on. typeSpecIs()
  // stores that address, so a description must never be a temporary.
  static TypeSpec const s = objectSpec("Zyn::PtrInterface", &ptrInterfaceType, nullptr);
  return &s;
}

namespace {
TypeSpec const* ptrNotifieeSpec() {
  static TypeSpec const s = objectSpec("Zyn::PtrInterface::NotifieeConst", &ptrInterfaceNotifieeType, &ptrInterfaceSpec);
  return &s;
}
}  // namespace

TypeSpec const* entityNotifieeSpec() {
  static TypeSpec const s = objectSpec("Zyn::Entity::NotifieeConst", &entityNotifieeType, &ptrNotifieeSpec);
  return &s;
}

namespace {
TypeSpec const* clockNotifieeSpec() {
  static TypeSpec const s = objectSpec("Zyn::Clock::NotifieeConst", &clockNotifieeType, &entityNotifieeSpec);
  return &s;
}

// Every entity: isNondestructing and handleParent.
void entityHandleParent(Entity& e, Ptr<Entity> const& oldParent) { e.handleParent(oldParent); }
void entityNondestructingIs(Entity& e, bool b) { e.isNondestructingIs(b); }
bool entityNondestructing(Entity const& e) { return e.isNondestructing(); }

}  // namespace

TypeSpec const* entitySpec() {
  // These attributes serve every entity type whose chain of bases leads here, because a lookup
  // that fails in the derived description goes on to its base.
  static TypeSpec const s = Describe<Entity>(TypeKind::entity, "Zyn::Entity", "Zyn", &ptrInterfaceSpec)
                                .ctorArgs({{"name", "Zyn::Name"}})
                                .mutableAttr<&entityNondestructing, &entityNondestructingIs>(
                                    "isNondestructing", Entity::isNondestructingId, AttrKind::nondestructing)
                                .function<&entityHandleParent>("handleParent", Entity::handleParentId,
                                                               {{"oldParent", "Zyn::Entity"}})
                                .genericIf<GenericIfEntity>()
                                .spec();
  return &s;
}

namespace {

TypeSpec const* clockSpec() {
  // Clock adds no attributes of its own; a lookup on a clock's wrapper continues in entitySpec().
  static TypeSpec const s = Describe<Clock>(TypeKind::entity, "Zyn::Clock", "Zyn", &entitySpec)
                                .ctorArgs({{"name", "Zyn::Name"}})
                                .genericIf<GenericIfEntity>()
                                .spec();
  return &s;
}

TypeSpec const* activityConfigSpec() {
  static TypeSpec const s = objectSpec("Zyn::ActivityConfig", &activityConfigType, &ptrInterfaceSpec);
  return &s;
}

// Builtins and the names by which argument lists name them.
std::vector<TypeSpec const*> const& builtins() {
  // One C++ type may stand here under several names: String8 is also Zyn::String, and bool is also
  // plain bool. The last entry goes through builtinSpec(), which keeps one description per name,
  // so it is the very one that the List_ constructors use.
  static std::vector<TypeSpec const*> const v = {
      describeBuiltin<bool>(),
      describeBuiltin<unsigned char>(),
      describeBuiltin<unsigned short>(),
      describeBuiltin<unsigned int>(),
      describeBuiltin<unsigned long>(),
      describeBuiltin<unsigned long long>(),
      describeBuiltin<double>(),
      describeBuiltin<String8>(),
      describeBuiltin<void*>(),
      describeBuiltin<Name>(),
      describeBuiltin<String8>("Zyn::String"),
      describeBuiltin<bool>("bool"),
      describeBuiltin<std::uint16_t>("U16"),
      describeBuiltin<std::uint32_t>("U32"),
      describeBuiltin<std::uint64_t>("U64"),
      builtinSpec("Zyn::GenericIf::List_"),
  };
  return v;
}

std::vector<TypeSpec const*> const& specs() {
  static std::vector<TypeSpec const*> const v = [] {
    // Each description follows its base in this list; keep that order when adding one.
    std::vector<TypeSpec const*> out = {ptrInterfaceSpec(), ptrNotifieeSpec(), entityNotifieeSpec(), entitySpec(),
                                        clockSpec(),        clockNotifieeSpec(), activityConfigSpec()};
    for (auto const* b : builtins()) out.push_back(b);
    return out;
  }();
  return v;
}

// The flag is constant initialised, so it already holds false when the constructor of atLoad runs,
// and no later initialisation resets it.
bool registered = false;
void registerZynTypes() { registerTypes(registered, specs()); }

// The constructor runs while static objects are initialised. It works at that point because the
// descriptions, the builtins and the map behind typeSpecIs() are all made on first use.
struct AtLoad {
  AtLoad() { describeUnit(specs(), &registerZynTypes, IntrospectionReactor::framework); }
} atLoad;

}  // namespace

void describeUnit(std::vector<TypeSpec const*> const& specs, IntrospectionReactor::RegistrationFunction fn,
                  IntrospectionReactor::Rank rank) {
  // The descriptions are stored before fn can run, so a registration function finds all of its
  // unit's types by typeSpec(). Only the pointers are kept. A function of library rank runs at
  // once and is still handed on below, so it should allow for a further call.
  for (auto const* s : specs) typeSpecIs(s);
  if (rank == IntrospectionReactor::library) fn();
  IntrospectionReactor::registrationFunctionIs(fn, rank);
}

// An unknown name gives nullptr: no type node is found, and typeSpecIs() never stores a
// description under a null type.
TypeSpec const* typeSpecNamed(String8 const& fullName) { return typeSpec(ZynType::typeNode(fullName)); }

}  // namespace Zyn
