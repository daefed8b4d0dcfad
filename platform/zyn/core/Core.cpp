/*
 * Runs the object core: notifiees that attach to a notifier, type objects found by full name,
 * parented entities and process-wide singletons. A notifiee sits in its notifier's list only while
 * it has a notifier, is registered and is active. Each setter of those three goes through join()
 * and leave(), and the entity setters then walk that list with notifyEach. Entities get their ids
 * from one shared counter. The formatter, the exception throwers and the bounds-checked byte
 * readers serve the rest.
 */
#include <cxxabi.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include "zyn/core/Entity.h"
#include "zyn/core/Nbo.h"

namespace Zyn {

// Formats in two passes, the first with no buffer just to learn the length. That pass uses up its
// va_list, so the second needs its own copy. An empty result or a formatting error gives an empty
// string.
String8 format(char const* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  va_copy(ap2, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  String8 out;
  if (n > 0) {
    out.resize(std::size_t(n));
    // The size passed counts the terminating NUL, which vsnprintf writes right behind the n
    // characters.
    std::vsnprintf(out.data(), std::size_t(n) + 1, fmt, ap2);
  }
  va_end(ap2);
  return out;
}

String8 demangle(char const* mangled) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> d(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  // A name that does not demangle is returned as it came, so callers always get some text.
  return status == 0 && d ? String8(d.get()) : String8(mangled);
}

void throwRangeException(String8 const& text) { throw RangeException(text); }
void throwInternalException(String8 const& text) { throw InternalException(text); }
void throwNameInUseException(String8 const& text) { throw NameInUseException(text); }

namespace {
InvariantHandler invariantHandler_ = nullptr;
}

// Returns the previous handler so that a caller can put it back later. Null removes the handler.
InvariantHandler invariantHandlerIs(InvariantHandler h) {
  auto old = invariantHandler_;
  invariantHandler_ = h;
  return old;
}

void invariantFailed(char const* condition, char const* file, int line) {
  // The handler runs before the message is printed, and returning from it does not stop the abort.
  if (invariantHandler_) invariantHandler_(condition, file, line);
  std::fprintf(stderr, "invariant failed: %s at %s:%d\n", condition, file, line);
  std::fflush(stderr);
  std::abort();
}

// ---- reference counting and notifiees --------------------------------------

PtrInterface::~PtrInterface() = default;
ZynType* PtrInterface::fwkType() const { return nullptr; }

// Erases the same index from both vectors, because casts_[i] must describe v_[i]. Erasing keeps
// the others in registration order, and an unknown entry is ignored.
void ListRaw::remove(Entry e) {
  for (std::size_t i = 0; i < v_.size(); ++i) {
    if (v_[i] == e) {
      v_.erase(v_.begin() + std::ptrdiff_t(i));
      casts_.erase(casts_.begin() + std::ptrdiff_t(i));
      return;
    }
  }
}

bool ListRaw::contains(Entry e) const {
  for (auto x : v_)
    if (x == e) return true;
  return false;
}

// Leaves here in the body, while the notifier_ member still holds the notifier whose list is
// edited.
PtrInterface::NotifieeConst::~NotifieeConst() { leave(); }

void PtrInterface::NotifieeConst::notifierStore(Ptr<PtrInterface const> const& n) {
  if (n == notifier_) return;
  // Must come before the assignment: leave() finds the list through notifier_, so the old notifier
  // would otherwise keep this entry.
  leave();
  notifier_ = n;
  join();
}

void PtrInterface::NotifieeConst::notifierIs(Ptr<PtrInterface const> const& n) { notifierStore(n); }

void PtrInterface::NotifieeConst::isRegisteredNotifieeIs(bool b) {
  if (b == registered_) return;
  // The flag is stored first because join() reads it.
  registered_ = b;
  if (b)
    join();
  else
    leave();
}

void PtrInterface::NotifieeConst::hasNotificationActiveIs(bool b) {
  if (b == active_) return;
  active_ = b;
  if (b)
    join();
  else
    leave();
}

// Enters the list only once every condition holds, so notifier, registration and activity may be
// set in any order. inList_ prevents a second entry, which would bring each notification twice.
void PtrInterface::NotifieeConst::join() {
  if (inList_ || !registered_ || !active_ || !notifier_) return;
  if (auto* l = notifier_->zynNotifieeList()) {
    l->append(this);
    inList_ = true;
  }
}

void PtrInterface::NotifieeConst::leave() {
  if (!inList_) return;
  // inList_ is true only while notifier_ is set, so no null check is needed. If the notifier has
  // already cleared its list, remove() finds nothing.
  if (auto* l = notifier_->zynNotifieeList()) l->remove(this);
  inList_ = false;
}

// ---- type objects ------------------------------------------------------------

namespace {
// Allocated on first use and never freed, so types can register during static initialization and
// be looked up during exit.
std::map<String8, ZynType*>& typeTree() {
  static auto* tree = new std::map<String8, ZynType*>();
  return *tree;
}
}  // namespace

ZynType::ZynType(String8 const& shortName, ZynType* parentType) : name_(shortName), parent_(parentType) {}

// Walks up the parent chain from this type itself, so a type is an A of itself. A null argument
// gives false.
bool ZynType::isA(ZynType const* other) const {
  for (auto* t = this; t; t = t->parent_)
    if (t == other) return true;
  return false;
}

Ptr<Entity> ZynType::newEntity(Name const&, Dir*) const {
  throwRangeException("type " + fullName_ + " cannot make an entity from a name");
}

Ptr<Entity> ZynType::newEntityFromLog(NboAttrLog::In& in, Dir* dir, NboAttrLog::Connection const*) const {
  // Takes the name from the log record, moving the reader past it, and then relies on the type's
  // own newEntity, whose base version throws.
  return newEntity(in.nextString(), dir);
}

Ptr<PtrInterface> ZynType::childAttrLogIs(String8 const&, Entity&, std::uint32_t, NboAttrLog::Connection*) const {
  return nullptr;
}

// Registering a name again replaces the earlier entry. A null type is stored too, and typeNode
// then answers null just as for an unknown name.
void ZynType::typeNodeIs(String8 const& fullName, ZynType* type) {
  if (type) type->fullName_ = fullName;
  typeTree()[fullName] = type;
}

ZynType* ZynType::typeNode(String8 const& fullName) {
  auto it = typeTree().find(fullName);
  return it == typeTree().end() ? nullptr : it->second;
}


// ---- entities ----------------------------------------------------------------

namespace {
EntityId nextEntityId_ = 2;  // 1 names the orphan announcement on the log
std::map<String8, Ptr<Entity>>& singletons() {
  static auto* s = new std::map<String8, Ptr<Entity>>();
  return *s;
}
}  // namespace

Entity::Entity(Name const& name) : name_(name), entityId_(nextEntityId_++) {}

Entity::~Entity() {
  // Notifiees that outlive the entity must not reach back into a freed list.
  notifiees_.clear();
}

void Entity::parentIs(Zyn::Ptr<Entity> const& p) {
  // Holds the old parent by a counted reference, since parent_ is a bare pointer and handleParent
  // still has to receive a live object.
  Zyn::Ptr<Entity> old(parent_);
  if (old == p) return;
  parent_ = p.ptr();
  handleParent(old);
}

String8 Entity::fullName() const {
  // A root with an empty name adds nothing to the path: its child "sys1" becomes "/sys1", whereas
  // under a root named "a" it becomes "/a/sys1".
  if (!parent_) return name_.empty() ? String8() : String8("/" + name_);
  String8 up = parent_->fullName();
  return up + "/" + name_;
}

String8 Entity::attributeString(AttributeId id) const {
  switch (id) {
    case fwkKeyId: return "fwkKey";
    case zeroReferencesId: return "zeroReferences";
    case isNondestructingId: return "isNondestructing";
    case handleParentId: return "handleParent";
    case zynHasAttrLogInterfaceId: return "zynHasAttrLogInterface";
    default: return String8();
  }
}

void Entity::isNondestructingIs(bool b) {
  if (b == isNondestructing()) return;
  // Stores the value before notifying, so callbacks that read the attribute see the new one.
  PtrInterface::isNondestructingIs(b);
  notifyEach<Entity::NotifieeConst>(notifiees_, isNondestructingId, [](auto& n) { n.onIsNondestructing(); });
}

void Entity::zeroReferencesIs(bool) {
  // Loops over the base notifiee interface, where onZeroReferences is declared, so notifiees that
  // are not entity notifiees are told as well. The argument is not used.
  notifyEach<PtrInterface::NotifieeConst>(notifiees_, zeroReferencesId, [](auto& n) { n.onZeroReferences(); });
}

ZynType* Entity::fwkType() const { return _fwkType(); }

ZynType* Entity::_fwkType() {
  static ZynType* t = makeTypeObject<ZynType>("Zyn::Entity", nullptr, "Entity", nullptr);
  return t;
}

ZynType* ptrInterfaceType() {
  static ZynType* t = makeTypeObject<ZynType>("Zyn::PtrInterface", nullptr, "PtrInterface", nullptr);
  return t;
}
ZynType* ptrInterfaceNotifieeType() {
  // Asking for the parent type here creates it first, whichever of the two is requested first.
  static ZynType* t = makeTypeObject<ZynType>("Zyn::PtrInterface::NotifieeConst", ptrInterfaceType(), "NotifieeConst",
                                              ptrInterfaceType());
  return t;
}
ZynType* entityNotifieeType() {
  static ZynType* t = makeTypeObject<ZynType>("Zyn::Entity::NotifieeConst", ptrInterfaceNotifieeType(),
                                              "NotifieeConst", ptrInterfaceNotifieeType());
  return t;
}

Zyn::Ptr<Entity> Entity::singletonExists(String8 const& name) {
  auto it = singletons().find(name);
  return it == singletons().end() ? Zyn::Ptr<Entity>() : it->second;
}

// Always makes a new entity and replaces one already stored under the name. The singleton()
// template avoids that by asking singletonExists first.
Zyn::Ptr<Entity> Entity::singletonIs(ZynType* type, String8 const& name) {
  auto e = validPtr(type->newEntity(Name(name)));
  singletons()[name] = e;
  return e;
}

// Drops only the map's references: an instance held elsewhere lives on, while the next singleton()
// call makes a different one.
void Entity::singletonsDelAll() { singletons().clear(); }

// ---- byte readers ------------------------------------------------------------

namespace NboAttrLog {

void In::truncated() { throwRangeException("truncated record"); }

bool In::nextbool() {
  auto b = nextU8();
  // Bytes other than 0 and 1 are refused rather than taken as true, so each value has a single
  // encoding.
  if (b > 1) throwRangeException(format("bad bool byte %u", unsigned(b)));
  return b == 1;
}

String8 In::nextString() {
  std::uint32_t n = nextU32();
  // Checked before the string is built, so a length of 10 with 3 bytes left throws without
  // allocating. The reader has already passed the length field by then.
  if (n > remaining()) throwRangeException("string length beyond record");
  String8 s(reinterpret_cast<char const*>(p_), n);
  p_ += n;
  return s;
}

}  // namespace NboAttrLog
}  // namespace Zyn
