# cmake -DOUT=<file.cpp> -DREGULAR=<Kalam-Regular.ttf> -DBOLD=<Kalam-Bold.ttf> -P embed_fonts.cmake
# Writes the two font files as byte arrays, so the fonts are part of the program image.
function(font_array name path out_var)
  file(READ ${path} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
  set(${out_var} "extern const unsigned char ${name}[] = {\n${bytes}\n};\nextern const size_t ${name}_size = ${size};\n"
      PARENT_SCOPE)
endfunction()

font_array(kalam_regular ${REGULAR} regular)
font_array(kalam_bold ${BOLD} bold)
file(WRITE ${OUT}.tmp "// Generated from assets/fonts/ by src/screen/embed_fonts.cmake; do not edit.\n#include <cstddef>\n\nnamespace vorlana::embedded_fonts {\n${regular}\n${bold}}  // namespace vorlana::embedded_fonts\n")
file(RENAME ${OUT}.tmp ${OUT})
