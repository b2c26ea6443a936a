# cmake -DOUT=file.cpp -DVERT=tahta.vert -DFRAG=tahta.frag -P embed.cmake
# Writes the board shader's GLSL sources into a C++ file as two raw string literals.
file(READ ${VERT} vert)
file(READ ${FRAG} frag)
foreach(text vert frag)
  string(FIND "${${text}}" ")glsl\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${text}: the source holds the raw-string delimiter")
  endif()
endforeach()
file(WRITE ${OUT}
  "// Generated from src/screen/shader/ by embed.cmake; do not edit.\n"
  "#include \"screen/shader/board_shader.hpp\"\n\n"
  "namespace vorlana::shader {\n\n"
  "extern const char kVertexSource[] = R\"glsl(${vert})glsl\";\n\n"
  "extern const char kFragmentSource[] = R\"glsl(${frag})glsl\";\n\n"
  "}  // namespace vorlana::shader\n")
