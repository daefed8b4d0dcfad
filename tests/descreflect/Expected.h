// What the registry must hold of the descriptor unit and the access-method unit:
// every type in registration order, its base, its constructor parameters and
// its own attributes (those after the copy of the base's), each with id, type
// name, both flag words, introspection marks, key and argument list.
#pragma once

#include <cstdint>
#include <vector>

#include "zyn/reflect/Registry.h"

namespace expected {

using Zyn::ArgDecl;
constexpr std::uint32_t none = Zyn::noIntrospectionFlags;
constexpr std::uint32_t fn = Zyn::isFunction;
constexpr std::uint32_t indep = Zyn::isIndependentDomainAttr;
constexpr std::uint32_t index = Zyn::hasInternalIndex;

struct Attr {
  char const* name;
  Zyn::AttributeId id;
  char const* type;
  std::uint32_t word1, word2, marks;
  char const* keyType = "";
  char const* keyAttr = "";
  std::vector<ArgDecl> args = {};
};

enum class Kind { value, entity };

struct Type {
  char const* fullName;
  char const* nameSpace;
  char const* base;  // "" for none
  Kind kind;
  std::vector<ArgDecl> ctorArgs;
  std::vector<Attr> attrs;  // own attributes, after the copy of the base's
  char const* valueAttr = "";
};

inline std::vector<ArgDecl> const descCtorArgs = {
    {"name", "Zyn::Name"},
    {"device", "Hardware::Mdio::Device"},
    {"quorlAccelId", "Hardware::QuorlAccelId"},
    {"busId", "Hardware::Mdio::BusId"},
    {"portAddr", "Hardware::Mdio::PortAddr"},
    {"clause", "Pellix::Clause"},
    {"mdioAgentId", "Hardware::QuorlAgentId"},
};

constexpr std::uint32_t route1 = 0x22214b, route2 = 0x1000400;

// The descriptor unit, in registration order.
inline std::vector<Type> const descUnit = {
    {"MdioVorn::VornDesc",
     "MdioVorn",
     "Hardware::VornDesc",
     Kind::entity,
     descCtorArgs,
     {
         {"zynHasAttrLogInterface", 154, "Zyn::Builtin<bool>", 0x22001, 0x400, fn},
         {"doMakeVorn", 259, "Zyn::Builtin<void*>", 0x22000, 0x400, fn},
         {"device", 386, "Hardware::Mdio::Device", 0x8220109, 0x40000400, indep},
         {"quorlAccelId", 387, "Hardware::QuorlAccelId", route1, route2, indep},
         {"busId", 388, "Hardware::Mdio::BusId", route1, route2, indep},
         {"portAddr", 389, "Hardware::Mdio::PortAddr", route1, route2, indep},
         {"clause", 390, "Pellix::Clause", route1, route2, indep},
         {"mdioAgentId", 391, "Hardware::QuorlAgentId", route1, route2, indep},
         {"fwkKey", 0, "Zyn::Name", 0x200001, 0x400, none},
     }},
    {"MdioVorn::VornDir",
     "MdioVorn",
     "Zyn::Entity",
     Kind::entity,
     {{"name", "Zyn::Name"}},
     {
         {"isNondestructing", 6, "Zyn::Builtin<bool>", 0x2043, 0x1000000, none},
         {"zynHasAttrLogInterface", 154, "Zyn::Builtin<bool>", 0x22001, 0x400, fn},
         {"vornDesc", 258, "MdioVorn::VornDesc", 0x9a20143, 0x11000400, index | indep, "Zyn::Name", "name",
          descCtorArgs},
     }},
};

constexpr std::uint32_t field1 = 0x220007, field2 = 0x400;

// The access-method unit, in registration order.
inline std::vector<Type> const vornUnit = {
    {"Mdio::VornAddress",
     "Mdio",
     "",
     Kind::value,
     {{"value", "U64"}},
     {
         {"value", 2, "Zyn::Builtin<unsigned long>", 0x22010f, 0x400, indep},
         {"agentId", 3, "Zyn::Builtin<unsigned char>", field1, field2, none},
         {"txnType", 4, "U1", field1, field2, none},
         {"accelId", 5, "Zyn::Builtin<unsigned char>", field1, field2, none},
         {"busId", 6, "Zyn::Builtin<unsigned char>", field1, field2, none},
         {"portAddr", 7, "U5", field1, field2, none},
         {"devAddr", 8, "U5", field1, field2, none},
         {"address", 9, "Zyn::Builtin<unsigned short>", field1, field2, none},
     },
     "value"},
    {"Mdio::Vorn",
     "Mdio",
     "Hardware::Vorn",
     Kind::entity,
     {{"name", "Zyn::Name"}, {"baseAddr", "Mdio::VornAddress"}},
     {
         {"handleState", 259, "Zyn::Builtin<void*>", 0x20001, 0x400, fn, "", "", {{"req", "Hardware::VornRequest"}}},
         {"baseAddr", 386, "Mdio::VornAddress", 0x220109, 0x40000400, indep},
         {"handleMdioOpCompletion",
          387,
          "Zyn::Builtin<void*>",
          0x20001,
          0x400,
          fn,
          "",
          "",
          {{"status", "QuorlClient::QuorlStatus"},
           {"data", "Zyn::String"},
           {"req", "Hardware::VornRequest"},
           {"op", "Hardware::VornOp"},
           {"generation", "U32"}}},
         {"initialized", 388, "Zyn::Builtin<bool>", 0x220143, 0x400, indep},
         {"handleInit", 389, "Zyn::Builtin<void*>", 0x20001, 0x400, fn},
     }},
};

}  // namespace expected
