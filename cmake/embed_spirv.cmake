# Writes a SPIR-V module as a C++ array of 32-bit words.
#   cmake -DINPUT=x.spv -DOUTPUT=x.cpp -DNAME=symbol -P embed_spirv.cmake
# The words keep the module's byte order (little-endian host).
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" length)
math(EXPR remainder "${length} % 8")
if(NOT remainder EQUAL 0)
  message(FATAL_ERROR "${INPUT} is not a whole number of 32-bit words")
endif()
string(REGEX REPLACE "(..)(..)(..)(..)" "0x\\4\\3\\2\\1u," words "${hex}")
string(REGEX REPLACE "((0x[0-9a-f]+u,){8})" "\\1\n  " words "${words}")
file(WRITE "${OUTPUT}"
  "// Generated from ${INPUT} by cmake/embed_spirv.cmake.\n"
  "#include <cstdint>\n#include <span>\n\nnamespace tervalo {\n"
  "namespace {\nconst uint32_t kWords[] = {\n  ${words}\n};\n}  // namespace\n"
  "std::span<const uint32_t> ${NAME}() { return kWords; }\n}  // namespace tervalo\n")
