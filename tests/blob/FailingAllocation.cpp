// The test binary's global allocation, with one way to fail it on purpose: the
// next allocation of a chosen size throws std::bad_alloc. Everything else goes to
// malloc and free.
#include "FailingAllocation.h"

#include <cstdlib>
#include <new>

namespace blobTest {
namespace {
std::size_t failingSize = 0;
}
void failNextAllocationOf(std::size_t size) { failingSize = size; }
}  // namespace blobTest

void* operator new(std::size_t size) {
  if (blobTest::failingSize != 0 && size == blobTest::failingSize) {
    blobTest::failingSize = 0;
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
