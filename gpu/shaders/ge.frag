// The fragment stage of every GE draw of the Vulkan renderer (entry PSMain):
// texture function, fog, alpha test and the framebuffer format's
// quantisation, in that order.
#version 450

layout(location = 0) in vec4 COLOR;
layout(location = 1) in vec2 TEXCOORD0;
layout(location = 2) in float FOG;
layout(location = 3) in float TEXCOORD1;

layout(location = 0) out vec4 out_color;

layout(set = 0, binding = 0) uniform texture2D tex;
layout(set = 0, binding = 1) uniform sampler samp;

layout(push_constant) uniform Push {
  vec4 row0;
  vec4 row1;
  vec4 row2;
  vec4 row3;
  vec4 uv;
  uvec4 control;
  vec4 fog;
  uvec4 flags;
} pc;

bool alpha_passes(float alpha, uint word) {
  uint a8 = uint(floor(clamp(alpha, 0.0, 1.0) * 255.0 + 0.5));
  uint mask = (word >> 24) & 0xFFu;
  uint value = a8 & mask;
  uint reference = ((word >> 16) & 0xFFu) & mask;
  switch ((word >> 8) & 0xFFu) {
    case 0u: return false;
    case 1u: return true;
    case 2u: return value == reference;
    case 3u: return value != reference;
    case 4u: return value < reference;
    case 5u: return value <= reference;
    case 6u: return value > reference;
    default: return value >= reference;
  }
}

void main() {
  vec4 c = clamp(COLOR, 0.0, 1.0);
  if (pc.flags.x != 0u) {
    float q = abs(TEXCOORD1) > 1e-12 ? TEXCOORD1 : 1.0;
    vec4 t = texture(sampler2D(tex, samp), TEXCOORD0 / q);
    uint w = pc.control.y;
    bool alpha_on = (w & 0x100u) != 0u;
    float modulated_alpha = alpha_on ? c.a * t.a : c.a;
    switch (w & 0xFFu) {
      case 0u: c = vec4(c.rgb * t.rgb, modulated_alpha); break;
      case 1u: c = vec4(alpha_on ? c.rgb * (1.0 - t.a) + t.rgb * t.a : t.rgb, c.a); break;
      case 2u: c = vec4(c.rgb * (1.0 - t.rgb) + pc.fog.rgb * t.rgb, modulated_alpha); break;
      case 3u: c = vec4(t.rgb, alpha_on ? t.a : c.a); break;
      case 4u: c = vec4(c.rgb + t.rgb, modulated_alpha); break;
      default: break;
    }
    if ((w & 0x10000u) != 0u) c.rgb *= 2.0;
  }
  if (pc.flags.y != 0u) {
    uint fc = pc.control.z;
    vec3 fog_color = vec3(float(fc & 0xFFu), float((fc >> 8) & 0xFFu), float((fc >> 16) & 0xFFu)) / 255.0;
    float f = clamp(FOG, 0.0, 1.0);
    if (pc.flags.z != 0u) f = f * f * (3.0 - 2.0 * f);
    c.rgb = fog_color * (1.0 - f) + c.rgb * f;
  }
  if ((pc.control.x & 0xFFu) != 0u && !alpha_passes(c.a, pc.control.x)) discard;
  c = clamp(c, 0.0, 1.0);
  switch (pc.control.w) {
    case 0u:
      c.rgb = floor(c.rgb * vec3(31.0, 63.0, 31.0) + 0.5) / vec3(31.0, 63.0, 31.0);
      c.a = 1.0;
      break;
    case 1u:
      c.rgb = floor(c.rgb * 31.0 + 0.5) / 31.0;
      c.a = c.a >= 0.5 ? 1.0 : 0.0;
      break;
    case 2u:
      c = floor(c * 15.0 + 0.5) / 15.0;
      break;
    default:
      break;
  }
  out_color = c;
}
