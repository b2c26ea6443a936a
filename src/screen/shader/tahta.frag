#version 330 core
// The board's whole composition, per window pixel: background, the YUV 4:2:0 picture inside
// its rectangle, ink, eraser rings, interface layer.

// Window pixels with the origin at the top left, so that p is the same pixel centre the CPU
// canvases use.
layout(origin_upper_left) in vec4 gl_FragCoord;

layout(std140) uniform Params {
    vec4 video_rect;    // x0, y0, x1, y1 in window pixels
    vec2 window_size;
    float has_video;
    float cursor_count;
    vec4 background;    // rgb; w = clockwise quarter turns of the picture
    vec4 cursors[4];    // x, y, radius, 0
};

uniform sampler2D tex_y;
uniform sampler2D tex_u;
uniform sampler2D tex_v;
uniform sampler2D tex_overlay;
uniform sampler2D tex_ink;

// Where uv comes from, per quarter turn of the picture (the vertex shader works it out once).
flat in vec2 turn_base;
flat in vec2 turn_x;
flat in vec2 turn_y;

out vec4 frag_colour;

// The renderer builds one program per combination of READ_INK and READ_OVERLAY and leaves a
// layer out while all of it is transparent: mixing in a texel of alpha 0 changes nothing, and
// the reads of a window-sized layer are most of a frame's cost on a software rasteriser. The
// rings likewise (DRAW_RINGS, in one program with both layers) while there are none: the
// rasteriser runs the unrolled body of their loop for every pixel whatever cursor_count says.

// Layers can be smaller than the window for a frame or two after a resize: what lies outside
// them is transparent rather than whatever the driver returns for an out-of-range fetch.
vec4 layer_texel(sampler2D layer, ivec2 at) {
    ivec2 size = textureSize(layer, 0);
    if (any(lessThan(at, ivec2(0))) || any(greaterThanEqual(at, size))) {
        return vec4(0.0);
    }
    return texelFetch(layer, at, 0);
}

void main() {
    vec2 p = gl_FragCoord.xy;

    // Sampled at every pixel and chosen afterwards: a branch around the texture reads costs the
    // software rasteriser more than the reads it would save.
    bool inside = has_video > 0.5 && p.x >= video_rect.x && p.x < video_rect.z && p.y >= video_rect.y &&
                  p.y < video_rect.w;
    vec2 d = (p - video_rect.xy) / (video_rect.zw - video_rect.xy);
    // The turn as base + d.x * turn_x + d.y * turn_y with 0 and ±1 weights: the same uv to the
    // bit as writing out each quarter turn.
    vec2 uv = turn_base + d.x * turn_x + d.y * turn_y;
    // Explicit level 0: no derivatives needed.
    float luma = textureLod(tex_y, uv, 0.0).r;
    float cb = textureLod(tex_u, uv, 0.0).r;
    float cr = textureLod(tex_v, uv, 0.0).r;
    // BT.601 limited range with the exact 8-bit centre and black level: 0.5 and 0.0625 would
    // tint every frame, and the tint compounds when the board mirrors its own screen.
    float u = cb - 128.0 / 255.0;
    float v = cr - 128.0 / 255.0;
    float c = 1.164 * (luma - 16.0 / 255.0);
    vec3 picture = clamp(vec3(c + 1.596 * v, c - 0.392 * u - 0.813 * v, c + 2.017 * u), 0.0, 1.0);
    vec3 rgb = inside ? picture : background.rgb;

    ivec2 pixel = ivec2(floor(p));
#ifdef READ_INK
    vec4 ink = layer_texel(tex_ink, pixel);
    rgb = rgb * (1.0 - ink.a) + ink.rgb * ink.a;
#endif

#ifdef DRAW_RINGS
    for (int i = 0; i < 4; ++i) {
        if (float(i) >= cursor_count) {
            break;
        }
        float e = abs(distance(p, cursors[i].xy) - cursors[i].z);
        if (e < 1.5) {
            rgb = vec3(1.0);
        } else if (e < 3.0) {
            rgb = mix(rgb, vec3(0.0), 0.7);
        }
    }
#endif

#ifdef READ_OVERLAY
    vec4 overlay = layer_texel(tex_overlay, pixel);
    rgb = rgb * (1.0 - overlay.a) + overlay.rgb * overlay.a;
#endif
    frag_colour = vec4(rgb, 1.0);
}
