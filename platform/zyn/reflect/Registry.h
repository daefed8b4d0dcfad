// The type registry and its introspection reactor. A type is found by its full
// name; its attributes are listed in registration order, each with id, name,
// type name, both flag words, introspection marks, key and argument list.
//
// Registration runs only while the reactor is active. Each unit hands its
// registration function to the platform at load; activating the reactor
// registers the platform's own types, and doRegisterAll() runs every handed-in
// function (each runs at most once per process), for a host that activates the
// reactor after the library was loaded.
#pragma once

#include <cstdint>
#include <vector>

#include "zyn/reflect/TypeSpec.h"

namespace Zyn {

// One registered attribute of one type.
class ZYN_REFLECT_VISIBLE ZynAttr : public PtrInterface {
public:
  using Ptr = Zyn::Ptr<ZynAttr>;
  // The two 32-bit words; stored, not interpreted.
  struct AttrFlags {
    std::uint32_t word1 = 0;
    std::uint32_t word2 = 0;
    bool operator==(AttrFlags const&) const = default;
  };

  ZynAttr(String8 const& name, String8 const& typeName, AttrFlags flags, std::uint32_t introspection,
          AttributeId id)
      : name_(name), typeName_(typeName), flags_(flags), introspection_(introspection), id_(id) {}

  String8 const& name() const { return name_; }
  String8 const& typeName() const { return typeName_; }
  AttrFlags flags() const { return flags_; }
  std::uint32_t introspection() const { return introspection_; }
  AttributeId id() const { return id_; }
  String8 const& keyTypeName() const { return keyTypeName_; }
  String8 const& keyAttrName() const { return keyAttrName_; }
  std::vector<ArgDecl> const& args() const { return args_; }

  void keyIs(String8 const& typeName, String8 const& attrName) {
    keyTypeName_ = typeName;
    keyAttrName_ = attrName;
  }
  void argQEnq(ArgDecl const& arg) { args_.push_back(arg); }

  // On a registered type: its attribute of that name (null when none); a new
  // attribute (queued with IntrospectionReactor::handleAttr); removal by name.
  static Ptr attr(ZynType const* type, String8 const& name);
  static Ptr attrIs(String8 const& name, String8 const& typeName, AttrFlags flags, std::uint32_t introspection,
                    AttributeId id);
  static void attrDel(ZynType const* type, String8 const& name);

private:
  String8 name_;
  String8 typeName_;
  AttrFlags flags_;
  std::uint32_t introspection_;
  AttributeId id_;
  String8 keyTypeName_;
  String8 keyAttrName_;
  std::vector<ArgDecl> args_;
};

// What the registry holds of one type.
struct RegisteredType {
  ZynType* type = nullptr;
  String8 fullName;
  String8 nameSpace;
  ZynType* base = nullptr;
  std::size_t size = 0;
  bool isValue = false;
  bool isEnumType = false;
  bool isEntity = false;
  bool hasGenericIfSupport = false;
  std::vector<String8> ctorArgNames;
  std::vector<String8> ctorArgTypes;
  std::vector<ZynAttr::Ptr> attrs;
  String8 valueAttr;
  ZynAttr::Ptr attr(String8 const& name) const;
};

class ZYN_REFLECT_VISIBLE TypeRegistry {
public:
  // A registered type by full name or by type object; null when not registered.
  static RegisteredType const* type(String8 const& fullName);
  static RegisteredType const* type(ZynType const* type);
  // Full names of the registered types, in registration order.
  static std::vector<String8> typeNames();
};

class ZYN_REFLECT_VISIBLE IntrospectionReactor {
public:
  using RegistrationFunction = void (*)();

  // The process's reactor; it exists from load, inactive.
  static IntrospectionReactor* global();
  bool active() const { return active_; }
  // Activating registers the platform's own types (once).
  void activeIs(bool b);

  // Registration calls of a unit's registration function.
  void handleNameSpace(String8 const& name);
  void handleNameSpaceContextExit();
  void handleType(ZynType* type, ZynType* base = nullptr);
  // Opens an already handled type again, as it stands, to add attributes.
  void handleTypeAgain(ZynType* type);
  void sizeIs(std::size_t size);
  void isValueIs(bool b);
  void isEnumTypeIs(bool b);
  void isEntityIs(bool b);
  void hasGenericIfSupportIs(bool b);
  void constructorArgNameQEnq(String8 const& name);
  void constructorArgTypeQEnq(String8 const& typeName);
  // A copy of every attribute of the open type's base, each announced.
  void baseAttributesCopy();
  // An attribute without arguments, queued on the open type.
  ZynAttr::Ptr defNoninstantiatingAttr(String8 const& name, String8 const& typeName, std::uint32_t word1,
                                       std::uint32_t word2, std::uint32_t introspection, AttributeId id);
  void valueAttrIs(String8 const& name);
  // Queues the attribute on the open type; one of the same name goes first.
  void handleAttr(ZynAttr::Ptr const& attr);
  void handleAttrContextExit() {}
  void handleTypeContextExit();

  // The registration functions handed in at load; the platform's run when the
  // reactor is activated, all of them in doRegisterAll, by rank (the
  // framework's own 0, the rest of the platform 1, the library's 2) and then in
  // the order they were handed in.
  enum Rank { framework = 0, platform = 1, library = 2 };
  static void registrationFunctionIs(RegistrationFunction fn, Rank rank = library);
  static void doRegisterAll();

private:
  bool active_ = false;
  String8 nameSpace_;
  RegisteredType* open_ = nullptr;
};

// The unit pattern of a registration function: at most once per process, and
// only while the reactor is active (tried again on the next call otherwise);
// the types in order, each as its description says.
void registerTypes(bool& done, std::vector<TypeSpec const*> const& specs);

}  // namespace Zyn
