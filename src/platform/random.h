// The operating system's cryptographically secure random generator.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ombrax::platform {

// Fills `out` with `size` random bytes. The system generator cannot fail on a working system, so
// a failure is a broken invariant and aborts the process.
void fill_random(uint8_t* out, size_t size);

}  // namespace ombrax::platform
