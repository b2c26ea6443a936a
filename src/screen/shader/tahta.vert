#version 330 core
// One triangle whose corners lie outside the viewport covers every pixel of it; no vertex
// buffers are bound. The picture's quarter turn is worked out here, once per draw rather than
// per pixel.

layout(std140) uniform Params {
    vec4 video_rect;
    vec2 window_size;
    float has_video;
    float cursor_count;
    vec4 background;    // w = clockwise quarter turns of the picture
    vec4 cursors[4];
};

// The source point of a picture point d (0..1 across the rectangle) is
// turn_base + d.x * turn_x + d.y * turn_y: d for no turn, (d.y, 1 - d.x) for one quarter turn,
// (1 - d.x, 1 - d.y) for two, (1 - d.y, d.x) for three, and d for any other value.
flat out vec2 turn_base;
flat out vec2 turn_x;
flat out vec2 turn_y;

void main() {
    const vec2 corners[3] = vec2[3](vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
    gl_Position = vec4(corners[gl_VertexID], 0.0, 1.0);
    int q = int(roundEven(background.w));
    turn_base = vec2(0.0, 0.0);
    turn_x = vec2(1.0, 0.0);
    turn_y = vec2(0.0, 1.0);
    if (q == 1) {
        turn_base = vec2(0.0, 1.0);
        turn_x = vec2(0.0, -1.0);
        turn_y = vec2(1.0, 0.0);
    } else if (q == 2) {
        turn_base = vec2(1.0, 1.0);
        turn_x = vec2(-1.0, 0.0);
        turn_y = vec2(0.0, -1.0);
    } else if (q == 3) {
        turn_base = vec2(1.0, 0.0);
        turn_x = vec2(0.0, 1.0);
        turn_y = vec2(-1.0, 0.0);
    }
}
