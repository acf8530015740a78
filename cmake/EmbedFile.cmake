# Script mode: writes IN as a byte array named NAME into OUT.
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR size "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUT}.tmp" "// Generated from ${IN}; do not edit.\n#include <string_view>\nnamespace quindo::embedded {\nstatic const unsigned char ${NAME}_bytes[] = {\n${bytes}0x00};\nextern const std::string_view ${NAME}(reinterpret_cast<const char*>(${NAME}_bytes), ${size});\n}\n")
file(RENAME "${OUT}.tmp" "${OUT}")
