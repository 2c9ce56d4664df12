# Writes a text file as a C++ function returning it as a string view.
#   cmake -DINPUT=x.hlsl -DOUTPUT=x.cpp -DNAME=symbol [-DWITH_NUL=1]
#         -P embed_text.cmake
# The bytes are kept as they are, followed by a NUL; WITH_NUL makes the view
# include that NUL.
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "(..)" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n  " bytes "${bytes}")
set(extra 1)
if(WITH_NUL)
  set(extra 0)
endif()
file(WRITE "${OUTPUT}"
  "// Generated from ${INPUT} by cmake/embed_text.cmake.\n"
  "#include <string_view>\n\nnamespace tervalo {\n"
  "namespace {\nconst char kText[] = {\n  ${bytes}0x00};\n}  // namespace\n"
  "std::string_view ${NAME}() { return {kText, sizeof(kText) - ${extra}}; }\n"
  "}  // namespace tervalo\n")
