#version 330 core
// One triangle whose corners lie outside the viewport covers every pixel of it; no vertex
// buffers are bound.

void main() {
    const vec2 corners[3] = vec2[3](vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
    gl_Position = vec4(corners[gl_VertexID], 0.0, 1.0);
}
