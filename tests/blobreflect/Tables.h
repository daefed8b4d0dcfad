// What the type registry must hold of the blob model and the writer unit: every
// type in registration order with its names, base, kind and constructor
// parameters, and every attribute with id, registered type, both flag words,
// introspection marks, key and argument list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace blobReflectTest {

// Registered names of the framework's builtin types.
inline char const* const u32 = "Zyn::Builtin<unsigned int>";
// These registered names are what typeName() and keyTypeName() answer. Argument lists use other
// spellings for the same types, such as "U16" style names, so the constants do not fit there.
inline char const* const u16 = "Zyn::Builtin<unsigned short>";
inline char const* const str = "Zyn::Builtin<Zyn::String8>";
inline char const* const boolean = "Zyn::Builtin<bool>";
inline char const* const dbl = "Zyn::Builtin<double>";
// The function rows below have this type whatever their parameters are; the parameters stand in
// the row's args.
inline char const* const fn = "Zyn::Builtin<void*>";

// Introspection marks, by name.
enum Marks : unsigned { none = 0, function = 1, independent = 2, internalIndex = 4 };

// The type name is the parameter's spelling in the argument list, not the registered name:
// blobletKey is "U32" as an argument but "Zyn::Builtin<unsigned int>" as an attribute.
struct Arg {
  std::string name, typeName;
};

// Rows are brace-initialized by position, here and in expectedAttrs, so the field order is part of
// the tables' format. The last three fields have defaults, which lets a plain attribute's row end
// with its marks.
struct AttrRow {
  std::string name;
  // Not unique within a type: zynFwkActivity, hasNotificationActiveIs and zynDoZombieReactors of
  // the writer all have id 0.
  int id;
  std::string typeName;
  std::uint32_t word1, word2;
  // An OR of Marks values. For example, internalIndex | independent is 4 | 2 = 6.
  unsigned marks;
  // Registered name of the key's type; it stays empty for an attribute that takes no key.
  std::string keyType = "";
  // The attribute of the element that supplies its key, such as blobletKey for the bloblets of a
  // blob. It is empty for blobLoadRequest, whose bool elements have no attributes to take a key
  // from.
  std::string keyAttr = "";
  // For a function, its parameters; for an instantiating attribute, the values that a generic
  // write passes in its list. These may be fewer than the constructor's: the bloblet attribute
  // lists blobletKey, while Bloblet's constructor also has a name.
  std::vector<Arg> args = {};
};

// The kind decides which of isValue and isEntity expectRegistered wants to be true. Enumerations
// are described by EnumRow and checked by a test of their own.
enum class Kind { enumeration, value, entity, object };

// One registered type. The order of the rows within attrs matters, since the check compares
// attributes position by position.
struct TypeRow {
  std::string fullName;
  std::string shortName;
  std::string base;  // "" for none
  Kind kind;
  std::vector<Arg> ctorArgs;
  // When true, expectedAttrs puts the base's registered attributes in front of attrs, leaving out
  // those that attrs names again. A row with an empty base has to keep this false, as the base is
  // looked up by name.
  bool copiesBase;  // the base's attributes come first
  std::vector<AttrRow> attrs;
};

// ---- the blob model --------------------------------------------------------------------

inline std::vector<TypeRow> const& blobModelTypes() {
  // In these rows a type's own numbering starts at 2 for the value type MdioOp and at 258 for the
  // entities. The renewed isNondestructing keeps id 6, and fwkKey has id 0. A fwkKey row has the
  // type of the entity's key: a number for Bloblet, a text for Blob and BlobGroup.
  static std::vector<TypeRow> const rows = {
      {"Mdio::MdioOp", "MdioOp", "", Kind::value, {{"opKey", "U32"}}, false,
       {
           {"opKey", 2, u32, 0x220109, 0x40000400, independent},
           {"addr", 3, "U21", 0x220107, 0x400, independent},
           {"data", 4, u16, 0x220107, 0x400, independent},
       }},
      {"Mdio::Bloblet", "Bloblet", "Zyn::Entity", Kind::entity, {{"name", "Zyn::Name"}, {"blobletKey", "U32"}}, true,
       {
           {"isNondestructing", 6, boolean, 0x2043, 0, none},
           {"blobletKey", 258, u32, 0x220109, 0x40000400, independent},
           {"op", 259, "Mdio::MdioOp", 0x1a20143, 0x400, internalIndex | independent, u32, "opKey"},
           {"settleTime", 260, dbl, 0x220143, 0x400, independent},
           {"fwkKey", 0, u32, 0x200001, 0x400, none},
       }},
      {"Mdio::Blob", "Blob", "Zyn::Entity", Kind::entity, {{"blobKey", "Zyn::String"}, {"version", "Zyn::String"}},
       true,
       {
           {"isNondestructing", 6, boolean, 0x2043, 0, none},
           {"blobKey", 258, str, 0x220109, 0x40000400, independent},
           {"version", 259, str, 0x220109, 0x40000400, independent},
           {"bloblet", 260, "Mdio::Bloblet", 0x9a20143, 0x10000400, internalIndex | independent, u32, "blobletKey",
            {{"blobletKey", "U32"}}},
           {"fwkKey", 0, str, 0x200001, 0x400, none},
       }},
      {"Mdio::BlobGroup", "BlobGroup", "Zyn::Entity", Kind::entity,
       {{"group", "Zyn::String"}, {"filename", "Zyn::String"}}, true,
       {
           {"isNondestructing", 6, boolean, 0x2043, 0, none},
           {"group", 258, str, 0x220109, 0x40000400, independent},
           {"filename", 259, str, 0x220109, 0x40000400, independent},
           {"blob", 260, "Mdio::Blob", 0x9a20143, 0x10000400, internalIndex | independent, str, "blobKey",
            {{"blobKey", "Zyn::String"}, {"version", "Zyn::String"}}},
           {"fwkKey", 0, str, 0x200001, 0x400, none},
       }},
      {"Mdio::BlobDir", "BlobDir", "Zyn::Entity", Kind::entity, {{"name", "Zyn::Name"}}, true,
       {
           {"isNondestructing", 6, boolean, 0x2043, 0, none},
           // A map from a text to a bool: a key type, no key attribute.
           {"blobLoadRequest", 258, boolean, 0x1a20143, 0x400, independent, str, ""},
           {"blobGroup", 259, "Mdio::BlobGroup", 0x9a20143, 0x10000400, internalIndex | independent, str, "group",
            {{"group", "Zyn::String"}, {"filename", "Zyn::String"}}},
       }},
  };
  return rows;
}

// ---- the writer unit ---------------------------------------------------------------------

struct EnumRow {
  std::string fullName;
  std::string shortName;
  // Name and value in registration order. The value doubles as the id of the enumerator's
  // attribute.
  std::vector<std::pair<std::string, std::uint32_t>> enumerators;
};

inline std::vector<EnumRow> const& writerEnums() {
  // The values must agree with the C++ enumerations, since the generic tests wrap raw numbers and
  // expect the matching enumerator, as 0 for constructed.
  static std::vector<EnumRow> const rows = {
      {"Mdio::BlobWriter::State",
       "State",
       {{"constructed", 0}, {"init", 1}, {"started", 2}, {"cancelled", 3}, {"finished", 4}}},
      {"Mdio::BlobWriter::Status",
       "Status",
       {{"idle", 0}, {"running", 1}, {"failed", 2}, {"succeeded", 3}, {"aborted", 4}}},
      {"Mdio::BlobWriter::InternalState",
       "InternalState",
       {{"stalled", 0},
        {"readyForNextBloblet", 1},
        {"blobletInFlight", 2},
        {"blobletSettling", 3},
        {"blobDone", 4},
        {"blobWriteFailed", 5}}},
  };
  return rows;
}

// Shared by the writer's constructor and the creator's blobWriter attribute, so that both rows
// follow one change. The name is a Zyn::String here, and generic callers pass str("w").
inline std::vector<Arg> const writerArgs = {
    {"name", "Zyn::String"}, {"blob", "Mdio::Blob"}, {"clock", "Zyn::Clock"}, {"request", "Hardware::VornRequest"}};
// Shared by the creator's constructor and the root's writerCreator attribute. The name is a
// Zyn::Name here, unlike the writer's, so generic callers pass name("cr").
inline std::vector<Arg> const creatorArgs = {
    {"name", "Zyn::Name"}, {"blob", "Mdio::Blob"}, {"request", "Hardware::VornRequest"}};

inline std::vector<TypeRow> const& writerObjectTypes() {
  // Built on the first call, which comes from a running test, when the argument lists above are
  // already initialized. The writer's own ids run from 130 to 153, and WriterGenericTest.cpp uses
  // many of them as literals, so a renumbering has to be made there as well. The isNondestructing
  // rows of creator and root are not interchangeable: their first words are 0x2043 and 0x2003.
  static std::vector<TypeRow> const rows = {
      {"Mdio::BlobWriter", "BlobWriter", "", Kind::object, writerArgs, false,
       {
           {"zynFwkActivity", 0, "Zyn::ActivityConfig", 0x8000001, 0x400, none},
           {"name", 130, str, 0x220109, 0x40000400, independent},
           {"state", 131, "Mdio::BlobWriter::State", 0x220143, 0x400, independent},
           {"handleState", 132, fn, 0x20001, 0x400, function, "", "", {{"oldState", "Mdio::BlobWriter::State"}}},
           {"doInit", 133, fn, 0x20001, 0x400, function},
           {"doStarted", 134, fn, 0x20001, 0x400, function},
           {"doCancelled", 135, fn, 0x20001, 0x400, function},
           {"status", 136, "Mdio::BlobWriter::Status", 0x220143, 0x400, independent},
           {"reason", 137, str, 0x220143, 0x400, independent},
           {"handleStatus", 138, fn, 0x20001, 0x400, function},
           {"blob", 139, "Mdio::Blob", 0x8220109, 0x40000400, independent},
           {"clock", 140, "Zyn::Clock", 0x8220149, 0x400, independent},
           {"handleTimeout", 141, fn, 0x22001, 0x400, function},
           {"request", 142, "Hardware::VornRequest", 0x8220149, 0x400, independent},
           {"handleRequest", 143, fn, 0x20001, 0x400, function},
           {"actualInternalState", 144, "Mdio::BlobWriter::InternalState", 0x220143, 0x400, independent},
           {"handleActualInternalState", 145, fn, 0x20001, 0x400, function},
           {"nextInternalState", 146, "Mdio::BlobWriter::InternalState", 0x220143, 0x400, independent},
           {"handleNextInternalState", 147, fn, 0x20001, 0x400, function},
           {"singleStepping", 148, boolean, 0x220143, 0x400, independent},
           {"currentBlobletIdx", 149, u32, 0x220143, 0x400, independent},
           {"blobletSettleTime", 150, dbl, 0x220143, 0x400, independent},
           {"doWriteNextBloblet", 151, fn, 0x20001, 0x400, function},
           {"doDone", 152, fn, 0x20001, 0x400, function},
           {"doBlobWriteFailed", 153, fn, 0x20001, 0x400, function},
           {"hasNotificationActiveIs", 0, fn, 0x1, 0x400, function, "", "", {{"hasNotificationActiveIs", "bool"}}},
           {"zynDoZombieReactors", 0, fn, 0x1, 0x400, function, "", "", {{"on", "bool"}}},
       }},
      {"Mdio::BlobWriterCreator", "BlobWriterCreator", "Zyn::Entity", Kind::entity, creatorArgs, true,
       {
           {"isNondestructing", 6, boolean, 0x2043, 0, none},
           {"blob", 258, "Mdio::Blob", 0x8220109, 0x40000400, independent},
           {"request", 259, "Hardware::VornRequest", 0x8220109, 0x40000400, independent},
           {"blobWriter", 260, "Mdio::BlobWriter", 0x8220143, 0x10000400, independent, "", "", writerArgs},
           {"handleInitialized", 261, fn, 0x20001, 0x400, function},
           {"initialized", 262, boolean, 0x220143, 0x400, independent},
       }},
      {"Mdio::BlobWriterRoot", "BlobWriterRoot", "Zyn::Entity", Kind::entity, {{"name", "Zyn::Name"}}, true,
       {
           {"isNondestructing", 6, boolean, 0x2003, 0, none},
           {"writerCreator", 258, "Mdio::BlobWriterCreator", 0x8220103, 0x10000400, independent, "", "",
            creatorArgs},
       }},
  };
  return rows;
}

// The order of the writer unit's types in the registry: the writer is handled
// before the enumerations that its attributes use.
inline std::vector<std::string> const writerRegistryOrder = {
    "Mdio::BlobWriter",        "Mdio::BlobWriter::State", "Mdio::BlobWriter::Status",
    "Mdio::BlobWriter::InternalState", "Mdio::BlobWriterCreator",  "Mdio::BlobWriterRoot"};

}  // namespace blobReflectTest
