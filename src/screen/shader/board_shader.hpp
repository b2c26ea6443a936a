#pragma once
// The board shader's GLSL 3.30 sources (tahta.vert, tahta.frag), built into the program.

namespace vorlana::shader {

extern const char kVertexSource[];
extern const char kFragmentSource[];

}  // namespace vorlana::shader
