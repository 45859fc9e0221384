#include <errno.h>
#include <sys/random.h>

#include <cstdio>
#include <cstdlib>

#include "platform/random.h"

namespace ombrax::platform {

void fill_random(uint8_t* out, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = getrandom(out + done, size - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "getrandom failed: errno %d\n", errno);
      std::abort();
    }
    done += static_cast<size_t>(n);
  }
}

}  // namespace ombrax::platform
