// The vertex stage of every GE draw of the Vulkan renderer (entry VSMain).
// Positions are clip-space, or PSP screen space when flags.w is set; the
// push constants carry the matrix rows that map them to clip space.
#version 450

layout(location = 0) in vec4 POSITION;
layout(location = 1) in vec4 COLOR;
layout(location = 2) in vec2 TEXCOORD0;
layout(location = 3) in float FOG;
layout(location = 4) in float TEXCOORD1;

layout(location = 0) out vec4 out_color;
layout(location = 1) out vec2 out_texcoord0;
layout(location = 2) out float out_fog;
layout(location = 3) out float out_texcoord1;

layout(push_constant) uniform Push {
  vec4 row0;
  vec4 row1;
  vec4 row2;
  vec4 row3;
  vec4 uv;        // (1 / texture width, 1 / texture height, offset u, offset v)
  uvec4 control;  // alpha-test word, texture-function word, fog colour, framebuffer format
  vec4 fog;       // environment colour (r, g, b) / 255
  uvec4 flags;    // textured, fogged, smooth fog, screen-space vertices
} pc;

void main() {
  vec4 p = POSITION;
  if (pc.flags.w != 0u) p = vec4(p.xyz * p.w, p.w);
  gl_Position = vec4(dot(pc.row0, p), dot(pc.row1, p), dot(pc.row2, p), dot(pc.row3, p));
  out_texcoord0 = TEXCOORD0 * pc.uv.xy + pc.uv.zw;
  out_color = COLOR;
  out_fog = FOG;
  out_texcoord1 = TEXCOORD1;
}
