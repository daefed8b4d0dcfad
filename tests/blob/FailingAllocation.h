// Makes the next allocation of `size` bytes in this test binary throw
// std::bad_alloc (once).
#pragma once

#include <cstddef>

namespace blobTest {
void failNextAllocationOf(std::size_t size);
}  // namespace blobTest
