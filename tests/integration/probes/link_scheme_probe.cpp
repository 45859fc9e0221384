// Registers a link scheme as the launcher does at start, in a process of its own, so the desktop
// folders it writes to come from the environment it is given (GLib reads them once per process).
//   link_scheme_probe APP-ID SCHEME EXECUTABLE [ICON-FILE]
#include <cstdio>

#include "platform/link_scheme.h"

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: link_scheme_probe APP-ID SCHEME EXECUTABLE [ICON-FILE]\n");
    return 2;
  }
  ombrax::Status st = ombrax::platform::register_link_scheme(argv[1], argv[2], argv[3], argc == 5 ? argv[4] : "");
  if (!st) {
    std::fprintf(stderr, "%s\n", st.error().c_str());
    return 1;
  }
  return 0;
}
