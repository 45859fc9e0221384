# Writes the table of Unicode's simple case folding (the C and S lines of CaseFolding.txt, from
# Debian's unicode-data) as C++ initialisers, one {code point, folded} pair a line, in code point order.
#   cmake -DINPUT=/usr/share/unicode/CaseFolding.txt -DOUTPUT=case_folding.inc -P case_folding.cmake
file(STRINGS "${INPUT}" lines REGEX "^[0-9A-F]+; [CS]; [0-9A-F]+;")
list(LENGTH lines count)
if(count LESS 1000)
  message(FATAL_ERROR "${INPUT} holds ${count} simple foldings; is it Unicode's CaseFolding.txt?")
endif()
set(out "// Generated from ${INPUT} by cmake/case_folding.cmake: Unicode simple case folding.\n")
foreach(line IN LISTS lines)
  string(REGEX MATCH "^([0-9A-F]+); [CS]; ([0-9A-F]+);" _ "${line}")
  string(APPEND out "{0x${CMAKE_MATCH_1}, 0x${CMAKE_MATCH_2}},\n")
endforeach()
file(WRITE "${OUTPUT}.tmp" "${out}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
