// Unicode's simple case folding, the comparison behind names that differ only in letter case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ombrax {

// The code point's simple case folding (CaseFolding.txt, statuses C and S); itself when it has none.
uint32_t fold_code_point(uint32_t cp);

// Valid UTF-8 text with every code point simply case folded ("Été" and "ÉTÉ" give "été"). Bytes that
// are not UTF-8 stay as they are.
std::string fold_case(std::string_view utf8);

}  // namespace ombrax
