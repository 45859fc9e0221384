#include <fontconfig/fontconfig.h>

#include "platform/fonts.h"

namespace ombrax::platform {

std::vector<std::string> installed_font_families(const std::vector<std::string>& families) {
  std::vector<std::string> found;
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
  if (objects == nullptr) return found;
  for (const std::string& family : families) {
    FcPattern* pattern = FcPatternCreate();
    if (pattern == nullptr) continue;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    // Listing applies no configured substitutions: only faces that carry the family's name.
    if (FcFontSet* faces = FcFontList(nullptr, pattern, objects)) {
      if (faces->nfont > 0) found.push_back(family);
      FcFontSetDestroy(faces);
    }
    FcPatternDestroy(pattern);
  }
  FcObjectSetDestroy(objects);
  return found;
}

}  // namespace ombrax::platform
