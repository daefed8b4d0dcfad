// The directory in the type registry and the generic interface.
#include "zyn/mount/Dir.h"
#include "zyn/reflect/Reflect.h"

namespace Zyn {

namespace {


TypeSpec const* dirSpec() {
  static TypeSpec const s = Describe<Dir>(TypeKind::entity, "Zyn::Dir", "Zyn", &Zyn::entitySpec)
                                .ctorArgs({{"name", "Zyn::Name"}})
                                .genericIf<GenericIfEntity>()
                                .spec();
  return &s;
}

}  // namespace

ZYN_REFLECT_PLATFORM_UNIT(registerDirTypes, dirSpec())

}  // namespace Zyn
