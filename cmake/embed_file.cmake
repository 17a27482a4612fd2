file(READ "${INPUT}" content HEX)
string(LENGTH "${content}" hex_length)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${content}")
math(EXPR length "${hex_length} / 2")
file(WRITE "${OUTPUT}"
  "#include <string_view>\n"
  "namespace korvalent::embedded {\n"
  "static const char ${SYMBOL}_bytes[] = {${bytes} '\\0'};\n"
  "extern const std::string_view ${SYMBOL}(${SYMBOL}_bytes, ${length});\n"
  "}\n")
