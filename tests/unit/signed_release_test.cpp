// The launcher update's signed trusted comment must name the offered version and this system.
#include <gtest/gtest.h>

#include "shell/self_update.h"

namespace ombrax {
namespace {

TEST(SignedRelease, CommentMustNameTheOfferAndTheTargetExactly) {
  struct Case {
    const char* comment;
    bool ok;
  };
  const Case cases[] = {
      // As `ombrax-publish launcher` writes it.
      {"timestamp:1700000000\tfile:ombrax-launcher\tversion:0.5.0\ttarget:linux-x86_64", true},
      {"target:linux-x86_64\tversion:0.5.0", true},
      {"timestamp:1700000000\tfile:ombrax-launcher", false},  // minisign's own comment only
      {"timestamp:1\tversion:0.3.0\ttarget:linux-x86_64", false},
      {"version:0.5.0\ttarget:windows-x86_64", false},
      {"version:0.5.0", false},
      {"target:linux-x86_64", false},
      {"version:0.5.0x\ttarget:linux-x86_64", false},
      {"version:0.5.0 \ttarget:linux-x86_64", false},
      {"version:0.5\ttarget:linux-x86_64", false},
      {"version:0.5.0\ttarget:linux-x86_64-musl", false},
      {"version:0.5.0\ttarget:linux-x86_64\tversion:0.5.0", false},  // said twice
      {"version: 0.5.0\ttarget:linux-x86_64", false},
      {"file:version:0.5.0\ttarget:linux-x86_64", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_signed_release(c.comment, "0.5.0", "linux-x86_64").ok(), c.ok) << c.comment;
  }
}

}  // namespace
}  // namespace ombrax
