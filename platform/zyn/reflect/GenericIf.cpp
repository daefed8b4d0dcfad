/*
 * Finds the description of a type at run time and carries out generic reads, writes, iteration and
 * construction through it. Descriptions enter one shared map by typeSpecIs(), keyed by type
 * object; the wrapping functions look them up there, and each wrapper then answers from its own
 * description and, failing that, from the bases of it. A description therefore has to be stored
 * before an object is wrapped, or the object gets the wrapper of a described parent or a plain
 * one. Refusals leave as exceptions that carry a bare name beside the message, and the renaming
 * step for mistyped values compares that name.
 */
#include "zyn/reflect/GenericIf.h"

#include <map>

#include "zyn/reflect/Reflect.h"
#include "zyn/reflect/Registry.h"

namespace Zyn {

// ---- exceptions -------------------------------------------------------------------

void throwConstException() {
  throw ConstException("attempting to modify a const instance", String8());
}
// The second argument is the bare name, which renameMistyped() compares with attribute and
// argument names; keep the message text out of it.
void throwTypeException(String8 const& name) { throw TypeException("missing or mistyped: " + name, name); }
void throwBadIndexAttrException(String8 const& name) {
  throw BadIndexAttrException("attribute takes no index: " + name, name);
}
void throwOpNotSupportedException(String8 const& name, int code) {
  // The name is appended after formatting, so a percent sign in it is never taken for a directive.
  throw OpNotSupportedException(format("operation %d not supported by ", code) + name, name, code);
}
void throwUnknownArgException(String8 const& name) { throw UnknownArgException("surplus argument to " + name, name); }
void throwUnknownAttrException(String8 const& name, String8 const& what) {
  throw UnknownAttrException(name + " has no attribute " + what, name);
}

// ---- descriptions ----------------------------------------------------------------------

namespace {
std::map<ZynType const*, TypeSpec const*>& specs() {
  // Made on first use, since units store descriptions during static initialisation, and never
  // deleted, so lookups still work while static objects are destroyed.
  static auto* m = new std::map<ZynType const*, TypeSpec const*>();
  return *m;
}
}  // namespace

void typeSpecIs(TypeSpec const* spec) {
  // A description without a type object is passed over silently. A second one for the same type
  // object replaces the first.
  if (ZynType const* t = spec->type()) specs()[t] = spec;
}

TypeSpec const* typeSpec(ZynType const* type) {
  auto it = specs().find(type);
  return it == specs().end() ? nullptr : it->second;
}

String8 shortNameOf(String8 const& fullName) {
  // The part after the last "::" outside angle brackets.
  int depth = 0;
  // For "Zyn::GenericIf::List_" start moves to 5 and then to 16, which leaves "List_". For
  // "Zyn::Builtin<Zyn::Name>" the second "::" lies at depth 1 and is skipped, which leaves
  // "Builtin<Zyn::Name>". Without any "::" start stays 0 and the whole name is returned.
  std::size_t start = 0;
  for (std::size_t i = 0; i < fullName.size(); ++i) {
    char c = fullName[i];
    if (c == '<') ++depth;
    if (c == '>') --depth;
    if (depth == 0 && c == ':' && i + 1 < fullName.size() && fullName[i + 1] == ':') start = i + 2;
  }
  return fullName.substr(start);
}

String8 nameSpaceOf(String8 const& fullName) {
  String8 shortName = shortNameOf(fullName);
  // Sizes are unsigned, so this test must precede the subtraction: "U16" has 3 characters, 3 + 2
  // exceeds 3, and the namespace is empty. "Zyn::Name" gives 9 - 4 - 2 = 3 characters, "Zyn".
  if (shortName.size() + 2 > fullName.size()) return String8();
  return fullName.substr(0, fullName.size() - shortName.size() - 2);
}

ZynType* TypeSpec::type() const {
  // A type function takes precedence, then a fixed type object. The search by name is repeated on
  // each call, so a type node made later is still found.
  if (typeFn) return typeFn();
  return typeObject ? typeObject : ZynType::typeNode(fullName);
}

String8 TypeSpec::shortName() const {
  if (ZynType const* t = type(); t && !t->name().empty()) return t->name();
  return shortNameOf(fullName);
}

AttrSpec const* TypeSpec::served(AttributeId id) const {
  // Entries without an operation are skipped. In an enumeration an enumerator numbered 1 has the
  // same id as "value", and this test is what lets "value" answer.
  for (auto const& a : attrs)
    if (a.id == id && a.op) return &a;
  return nullptr;
}

AttrSpec const* TypeSpec::attr(String8 const& name) const {
  for (auto const& a : attrs)
    if (a.name == name) return &a;
  return nullptr;
}

TypeSpec const* builtinSpec(String8 const& registeredName) {
  // One description per name, kept for the life of the program, so callers may hold the pointer
  // and repeated calls return the same one.
  static auto* m = new std::map<String8, TypeSpec*>();
  auto it = m->find(registeredName);
  if (it != m->end()) return it->second;
  auto* s = new TypeSpec();
  s->fullName = registeredName;
  s->nameSpace = nameSpaceOf(registeredName);
  s->kind = TypeKind::value;
  // The type object has to be settled before typeSpecIs() below, which drops a description that
  // has none.
  s->typeObject = ZynType::typeNode(registeredName);
  if (!s->typeObject) s->typeObject = makeTypeObject<ZynType>(registeredName, nullptr, shortNameOf(registeredName), nullptr);
  (*m)[registeredName] = s;
  typeSpecIs(s);
  return s;
}

TypeSpec makeEnumSpec(EnumDescriptor const& d, GenericIf::Ptr (*wrap)(std::uint32_t, bool)) {
  TypeSpec s;
  s.kind = TypeKind::enumeration;
  s.fullName = d.fullName;
  // The namespace: the full name less the name within the namespace.
  String8 const full = d.fullName, inNs = d.nameInNamespace;
  // For an enumeration "A::B::E" whose name within the namespace is "B::E", 7 - 4 - 2 = 1
  // character remains, "A". nameSpaceOf() would give "A::B", counting the enclosing class as a
  // namespace.
  s.nameSpace = full.size() > inNs.size() + 2 ? full.substr(0, full.size() - inNs.size() - 2) : nameSpaceOf(full);
  s.size = 4;
  s.typeObject = ZynType::typeNode(d.fullName);
  s.valueAttr = "value";
  // Enumerators get no operation: they can be looked up by name in the description, but
  // attributeOp() passes them by.
  for (std::size_t i = 0; i < d.count; ++i) {
    AttrSpec a;
    a.name = d.entries[i].name;
    a.id = AttributeId(d.entries[i].value);
    a.typeName = d.fullName;
    a.flags1 = AttrKind::enumerator.word1;
    a.flags2 = AttrKind::enumerator.word2;
    a.introspection = AttrKind::enumerator.marks;
    s.attrs.push_back(std::move(a));
  }
  // "value": whatever the code, a new wrapper of the value, as const as the
  // reader; an enumeration without the const check answers a plain one.
  AttrSpec value;
  value.name = "value";
  // Must stay equal to the id that GenericIf::attributeId() returns for valueAttr.
  value.id = 1;
  value.typeName = d.fullName;
  value.registered = false;
  value.op = [wrap](GenericIf& self, int, GenericIf::PtrConst const&, GenericIf::Ptr const&) {
    // constChecked is read at each call, not captured, because specWithoutConstCheck() clears it
    // after the description has been made.
    bool const isConst = self.isConst() && self.spec()->constChecked;
    return wrap(static_cast<EnumGenericIfBase&>(self).number(), isConst);
  };
  s.attrs.push_back(std::move(value));
  // The storage is read as a 32-bit number, in line with the size of 4 above. A null pointer gives
  // the number 0, whether or not an enumerator has it.
  s.wrapRaw = [wrap](TypeSpec const*, void const* raw, bool c) {
    return wrap(raw ? *static_cast<std::uint32_t const*>(raw) : 0u, c);
  };
  return s;
}

namespace {
// A type refusal of an operation or constructor: when it names the attribute or
// an argument whose value was given, the value was of another type, and its
// own type is named instead.
[[noreturn]] void renameMistyped(TypeException const& e, String8 const& attr, std::vector<ArgDecl> const& args,
                                 GenericIf const* value) {
  // Suppose the argument "name" was refused. If the list holds a wrapper at that position, the
  // exception names that wrapper's type; if the list is too short or the entry is null, the
  // argument was missing and the exception keeps "name". A value that is not a list is compared
  // with the attribute's name instead.
  if (value) {
    if (auto const* list = dynamic_cast<GenericIf::List_ const*>(value)) {
      for (std::size_t i = 0; i < args.size() && i < list->size(); ++i)
        if (args[i].name == e.name() && list->entries()[i]) throwTypeException(list->entries()[i]->typeShortName());
    } else if (e.name() == attr) {
      throwTypeException(value->typeShortName());
    }
  }
  throw e;
}
}  // namespace

// Call this once the attributes and constructor arguments are complete: the wrapped functions keep
// copies of the names and argument lists, and later changes to the description do not reach them.
void namingMistypedValues(TypeSpec& spec) {
  for (auto& a : spec.attrs) {
    // An empty operation must stay empty, since wrapping it would make served() offer an attribute
    // that cannot answer.
    if (!a.op) continue;
    a.op = [inner = a.op, name = a.name, args = a.args](GenericIf& self, int code, GenericIf::PtrConst const& key,
                                                          GenericIf::Ptr const& value) {
      try {
        return inner(self, code, key, value);
      } catch (TypeException const& e) {
        renameMistyped(e, name, args, value.ptr());
      }
    };
  }
  if (spec.construct)
    spec.construct = [inner = spec.construct, args = spec.ctorArgs](GenericIf::List_ const& list) {
      try {
        return inner(list);
      } catch (TypeException const& e) {
        // The value is always a list here, so only the argument names are compared and the
        // attribute name plays no part.
        renameMistyped(e, String8(), args, &list);
      }
    };
}

// ---- the generic interface -----------------------------------------------------------------

GenericIf::~GenericIf() = default;
// Defined out of line so that the class has one home for its virtual table and type information,
// which the dynamic_cast in enumNumber() relies on.
EnumGenericIfBase::~EnumGenericIfBase() = default;

std::uint32_t enumNumber(GenericIf const& g) {
  auto const* e = dynamic_cast<EnumGenericIfBase const*>(&g);
  if (!e) throwTypeException(g.typeShortName());
  return e->number();
}

ZynType* GenericIf::type() const { return spec_ ? spec_->type() : nullptr; }

String8 GenericIf::typeShortName() const { return spec_ ? spec_->shortName() : String8("GenericIf"); }

GenericIf::Ptr GenericIf::attributeOp(AttributeOp const& op, PtrConst const& key, Ptr const& value) {
  // The const check comes before the lookup, so a modifying code on a const wrapper raises
  // ConstException even for an unknown id. A wrapper without a description counts as checked, and
  // only the wrapper's own description is asked, not its bases.
  if (modifies(op.code) && isConst() && (!spec_ || spec_->constChecked)) throwConstException();
  // The search starts at the most derived description, so an id served there hides the same id in
  // a base.
  for (TypeSpec const* s = spec_; s; s = s->base())
    if (AttrSpec const* a = s->served(op.id)) return a->op(*this, op.code, key, value);
  throwUnknownAttrException(typeShortName(), format("%d", op.id));
}

AttributeId GenericIf::attributeId(String8 const& name) const {
  // Names are resolved through the registry while operations go by the descriptions. Until a type
  // is registered its attributes cannot be found by name here, though attributeOp() already serves
  // their ids.
  for (TypeSpec const* s = spec_; s; s = s->base()) {
    // An enumeration's enumerators are no attributes of its values.
    if (s->kind == TypeKind::enumeration) {
      if (name == s->valueAttr) return 1;
      // Leaves the loop for the exception below; the bases of an enumeration are not searched.
      break;
    }
    if (RegisteredType const* r = TypeRegistry::type(s->type()))
      if (ZynAttr::Ptr a = r->attr(name)) return a->id();
  }
  throwUnknownAttrException(typeShortName(), name);
}

String8 GenericIf::attributeString(AttributeId id) const {
  // Unlike attributeId(), an id that nothing serves gives an empty name and no exception.
  for (TypeSpec const* s = spec_; s; s = s->base())
    if (AttrSpec const* a = s->served(id)) return a->name;
  return String8();
}

Ptr<GenericIf::Iterator> GenericIf::attributeIteratorConst(AttributeId id) const {
  // A null key pointer tells the iterator function that no key was given. The keyed variant below
  // passes the address of its key, so even a null key remains distinguishable from none.
  for (TypeSpec const* s = spec_; s; s = s->base())
    for (auto const& a : s->attrs)
      if (a.id == id && a.iterator) return a.iterator(*this, nullptr);
  throwUnknownAttrException(typeShortName(), format("%d", id));
}

Ptr<GenericIf::Iterator> GenericIf::attributeIteratorKeyConst(AttributeId id, PtrConst const& key) const {
  for (TypeSpec const* s = spec_; s; s = s->base())
    for (auto const& a : s->attrs)
      if (a.id == id && a.iterator) return a.iterator(*this, &key);
  throwUnknownAttrException(typeShortName(), format("%d", id));
}

// These helpers accept a null iterator, which counts as exhausted: nonNull is false, and the
// object, key and clone are null.
void GenericIf::attributeIterator_iterInc(Zyn::Ptr<Iterator> const& it) {
  if (it) it->inc();
}
GenericIf::Ptr GenericIf::attributeIterator_iterObj(Zyn::Ptr<Iterator> const& it) { return it ? it->obj() : nullptr; }
GenericIf::Ptr GenericIf::attributeIterator_iterKey(Zyn::Ptr<Iterator> const& it) { return it ? it->key() : nullptr; }
Ptr<GenericIf::Iterator> GenericIf::attributeIterator_iterClone(Zyn::Ptr<Iterator> const& it) {
  return it ? it->clone() : nullptr;
}
bool GenericIf::attributeIterator_nonNull(Zyn::Ptr<Iterator> const& it) { return it && it->nonNull(); }
// Clears the caller's own reference, hence the non-const parameter; an iterator that is still
// referenced elsewhere lives on.
void GenericIf::attributeIterator_iterDel(Zyn::Ptr<Iterator>& it) { it = nullptr; }

Zyn::Ptr<PtrInterface> GenericIf::cast(ZynType const* t) const {
  // A wrapper that holds an object casts to that object, any other casts to itself.
  PtrInterface* self = object() ? object() : const_cast<GenericIf*>(this);
  // A held object is always a Zyn::PtrInterface, so this type is accepted even if the chain of
  // descriptions does not lead to it. Other types must occur in the chain, and a null type is
  // refused.
  if (t && (t == ZynType::typeNode("Zyn::PtrInterface") && object())) return Zyn::Ptr<PtrInterface>(self);
  for (TypeSpec const* s = spec_; s; s = s->base())
    if (t && s->type() == t) return Zyn::Ptr<PtrInterface>(self);
  throwTypeException(typeShortName());
}

void GenericIf::onAttribute(AttributeId id, PtrConst const& key) {
  if (observer_) observer_(id, key);
}

GenericIf::List_::List_() : GenericIf(builtinSpec("Zyn::GenericIf::List_"), false) {}
GenericIf::List_::List_(std::vector<GenericIf::Ptr> entries)
    : GenericIf(builtinSpec("Zyn::GenericIf::List_"), false), entries_(std::move(entries)) {}

GenericIf::List_ const& argList(GenericIf const* g) {
  // A null argument ends in the same exception as a wrong type, because dynamic_cast of null is
  // null. The reference returned is valid only as long as g is.
  auto const* l = dynamic_cast<GenericIf::List_ const*>(g);
  if (!l) throwTypeException("Zyn::GenericIf::List_");
  return *l;
}

GenericIf::Ptr GenericIfPtrInterface::clone() const {
  // Going through the description gives the clone the wrapper class chosen for that type; the
  // plain wrapper is the fallback when there is none.
  if (spec() && spec()->wrap) return spec()->wrap(spec(), object(), isConst());
  return GenericIf::Ptr(new GenericIfPtrInterface(spec(), object_, isConst()));
}

// ---- the adapter of an entity's wrapper -------------------------------------------------------

GenericIfEntity::~GenericIfEntity() { adapterIs(nullptr); }

// Also run by the destructor with null, because the adapter is counted and may outlive this
// wrapper. The old adapter is let go completely before the new one is attached.
void GenericIfEntity::adapterIs(Zyn::Ptr<PtrInterface::NotifieeConst> const& adapter) {
  if (adapter_) {
    // The link back is cleared before the adapter leaves its notifier, so whatever the detaching
    // sets off finds no target any more.
    if (auto* link = dynamic_cast<GenericAdapterLink*>(adapter_.ptr())) link->target_ = nullptr;
    adapter_->notifierIs(nullptr);
  }
  adapter_ = adapter;
  if (adapter_) {
    adapter_->notifierIs(Zyn::Ptr<PtrInterface const>(object()));
    adapter_->isRegisteredNotifieeIs(true);
  }
}

void GenericIfEntity::objectIs(Zyn::Ptr<PtrInterface> const& object) {
  // The base stores the new object first, so object() already returns it when the adapter is
  // pointed at it.
  GenericIfPtrInterface::objectIs(object);
  if (adapter_) adapter_->notifierIs(Zyn::Ptr<PtrInterface const>(object.ptr()));
}

void GenericIfEntity::hasNotificationActiveIs(bool on) {
  // The state is remembered even without an adapter, and an unchanged value does not reach the
  // adapter.
  if (on == notificationActive_) return;
  notificationActive_ = on;
  if (adapter_) adapter_->hasNotificationActiveIs(on);
}

void GenericIfEntity::handleNotification(AttributeId id) {
  // Only an adapter that is also a GenericAdapterLink is told. Without an adapter the cast gives
  // null and nothing happens.
  if (auto* link = dynamic_cast<GenericAdapterLink*>(adapter_.ptr())) link->handleNotification(id);
}

void GenericIfEntity::zynDoZombieReactors(bool zombie) {
  // The marks are set before activity is switched, so both wrapper and adapter already show the
  // new state when the adapter's list changes. The adapter is addressed directly, and
  // notificationActive_ keeps its value.
  zynMarkedForDeletionIs(zombie);
  if (adapter_) {
    adapter_->zynMarkedForDeletionIs(zombie);
    adapter_->hasNotificationActiveIs(!zombie);
  }
}

// ---- wrapping ----------------------------------------------------------------------------------

GenericIf::Ptr genericIfOf(PtrInterface const* object, bool isConst) {
  // No object gives no wrapper, so callers must expect null.
  if (!object) return nullptr;
  // Constness is carried by the isConst flag from here on, and attributeOp() enforces it; pass
  // true for an object that must not change.
  auto* o = const_cast<PtrInterface*>(object);
  // The nearest described type wins: an object of an undescribed type whose parent is described
  // gets the parent's wrapper and attributes.
  for (ZynType const* t = o->fwkType(); t; t = t->parentType())
    if (TypeSpec const* s = typeSpec(t); s && s->wrap) return s->wrap(s, o, isConst);
  // A counted object without a type object of its own: by its class name.
  if (TypeSpec const* s = typeSpecNamed(demangle(typeid(*o).name())); s && s->wrap) return s->wrap(s, o, isConst);
  // Not described: the framework's wrapper of an entity or of a counted object.
  if (dynamic_cast<Entity*>(o)) {
    // The description may still be null if nothing has been stored for the type; the wrapper then
    // has no attributes and refuses each operation.
    TypeSpec const* s = typeSpec(Entity::_fwkType());
    return GenericIf::Ptr(new GenericIfEntity(s, Ptr<PtrInterface>(o), isConst));
  }
  return GenericIf::Ptr(new GenericIfPtrInterface(typeSpec(ZynType::typeNode("Zyn::PtrInterface")),
                                                  Ptr<PtrInterface>(o), isConst));
}

GenericIf::Ptr genericIf(ZynType const* type, PtrInterface* object, bool isConst) {
  TypeSpec const* s = typeSpec(type);
  // The refusal names the type and carries the code read; the constructing overload below reports
  // write instead.
  if (!s || !s->wrap) throwOpNotSupportedException(type ? type->name() : String8("genericIf"), GenericIf::read);
  GenericIf::Ptr g = s->wrap(s, object, isConst);
  // Tested after wrapping, on what the wrapper really holds. A caller thus never receives null,
  // and a type that refuses none never yields a wrapper without an object.
  if (!g || (s->refusesNone && !g->object())) throwRangeException("null ValidPtr");
  return g;
}

GenericIf::Ptr genericIf(ZynType const* type, void const* raw, bool isConst) {
  TypeSpec const* s = typeSpec(type);
  // The storage behind raw must match the described type, since the pointer itself carries no type
  // to check.
  if (!s || !s->wrapRaw) throwOpNotSupportedException(type ? type->name() : String8("genericIf"), GenericIf::read);
  return s->wrapRaw(s, raw, isConst);
}

GenericIf::Ptr genericIf(ZynType const* type, GenericIf::PtrConst const& args) {
  TypeSpec const* s = typeSpec(type);
  // Whether the type can be constructed is settled before the arguments are looked at, so an
  // argument list of the wrong kind is reported only for a type that has a constructor.
  if (!s || !s->construct) throwOpNotSupportedException(type ? type->name() : String8("genericIf"), GenericIf::write);
  return s->construct(argList(args.ptr()));
}

namespace {
// Null until a reader is set; genericIfFromText() then refuses types that have no text reader of
// their own.
EntityRefReader entityRefReader_ = nullptr;
}  // namespace

void entityRefReaderIs(EntityRefReader reader) { entityRefReader_ = reader; }

GenericIf::Ptr genericIfFromText(ZynType const* type, String8 const& text) {
  TypeSpec const* s = typeSpec(type);
  // A type's own fromText takes precedence. The reference reader serves only types that can wrap
  // an object and have no fromText, and anything else falls through to the refusal below.
  if (s && !s->fromText && s->wrap && entityRefReader_) return entityRefReader_(type, text, false);
  if (!s || !s->fromText) throwOpNotSupportedException(type ? type->name() : String8("genericIf"), GenericIf::read);
  return s->fromText(text);
}

}  // namespace Zyn
