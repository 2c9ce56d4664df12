// Lowering of the VFPU instructions: one call per instruction with constant
// register numbers. The inline forms (translated/vfpu.h) take the size as
// template argument and all operands fixed through vfpu_fixed
// (translated/unit_support.h); the helpers (translated/vfpu_helpers.h) take
// them as arguments, for example
//   vfpu_fixed<vfpu_vadd<4>, 0x08, 0x00, 0x04>(ctx);  // vadd.q C200, C000, C100
//   vfpu_min_max(ctx, 0x08, 0x00, 0x04, 4, true);     // vmax.q C200, C000, C100
// vmmul and vtfm take size and registers as template arguments, so that
// their host-vector forms gather their elements at compile time:
//   vfpu_vmmul_fixed<4, 0x08, 0x00, 0x04>(ctx);       // vmmul.q M200, M000, M100
// The inline forms test the prefix words themselves and reset them after
// their write; the loads, stores, transfers and prefix instructions leave
// them alone.
//
// Register cache: only mfv, mtv, mfvc, mtvc and the address of a load or
// store touch general registers. Calls that may throw (guest memory off the
// fast path, the two helpers with errors) run with the context exact.

#include <cstdio>
#include <vector>

#include "tools/unitgen/body_writer.h"

namespace unitgen {
namespace {

std::string reg(uint32_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

std::string n_text(uint32_t size) { return std::to_string(size); }

// The effective address of a VFPU load or store: rs + the offset with its
// two low bits (part of the register number) cleared.
std::string address_of(const Instruction& i, BodyWriter& out) {
  const int32_t offset = i.vmem_offset();
  if (i.rs() == 0) return BodyWriter::hex(static_cast<uint32_t>(offset));
  const std::string base = out.read(i.rs());
  if (offset == 0) return base;
  if (offset < 0) return base + " - " + std::to_string(-static_cast<int64_t>(offset)) + "u";
  return base + " + " + std::to_string(offset) + "u";
}

// An inline form with all its operands fixed: vfpu_fixed<form, operands...>.
std::string fixed(const std::string& form, const std::vector<std::string>& operands) {
  std::string text = "vfpu_fixed<" + form;
  for (const std::string& operand : operands) text += ", " + operand;
  return text + ">(ctx);";
}

std::string sized(const char* name, const Instruction& i) {
  return std::string(name) + "<" + n_text(i.vsize()) + ">";
}

// The forms that take the size and the registers as template arguments:
// form<n, vd, vs, vt>(ctx).
std::string registers_fixed(const char* name, const Instruction& i) {
  return std::string(name) + "<" + n_text(i.vsize()) + ", " + reg(i.vd()) + ", " + reg(i.vs()) +
         ", " + reg(i.vt()) + ">(ctx);";
}

// vd = f(vs, vt), vd = f(vs) and vd = f() of the inline forms.
std::string inline3(const char* name, const Instruction& i) {
  return fixed(sized(name, i), {reg(i.vd()), reg(i.vs()), reg(i.vt())});
}
std::string inline2(const char* name, const Instruction& i) {
  return fixed(sized(name, i), {reg(i.vd()), reg(i.vs())});
}
std::string inline1(const char* name, const Instruction& i) {
  return fixed(sized(name, i), {reg(i.vd())});
}
// The 5-bit field at bits 16..20 (scale of the conversions, vcst index).
uint32_t field16(const Instruction& i) { return (i.word >> 16) & 31; }

std::string scaled(const char* name, const Instruction& i) {
  return fixed(sized(name, i), {reg(i.vd()), reg(i.vs()), std::to_string(field16(i))});
}

std::string helper(const char* name, const std::string& arguments) {
  return std::string(name) + "(ctx, " + arguments + ");";
}

bool lower_memory_form(const Instruction& i, BodyWriter& out) {
  const char* name = nullptr;
  bool quad = true;
  switch (i.op) {
    case Op::kLvS: name = "vfpu_lv_s"; quad = false; break;
    case Op::kSvS: name = "vfpu_sv_s"; quad = false; break;
    case Op::kLvQ: name = "vfpu_lv_q"; break;
    case Op::kSvQ: name = "vfpu_sv_q"; break;
    case Op::kLvlQ: case Op::kLvrQ: case Op::kSvlQ: case Op::kSvrQ: break;
    default: return false;
  }
  const std::string address = address_of(i, out);
  const std::string v = reg(quad ? i.vmem_q() : i.vmem_s());
  if (name != nullptr) {
    // Inline for RAM; off it the accessors, which may throw: the context
    // is made exact in that branch only.
    const bool load = i.op == Op::kLvS || i.op == Op::kLvQ;
    const std::string test = quad ? (load ? "vfpu_quad_in_ram(a, kFastLimit32)" : "vfpu_quad_in_ram_below(a, store_end32)")
                                  : (load ? "in_ram(a, kFastLimit32)" : "in_ram_below(a, store_end32)");
    out.statement("if (const uint32_t a = " + address + "; " + test + ") [[likely]] " + name +
                      "_ram<" + v + ">(ctx, ram_at(ram_origin, a));",
                  i);
    const std::string flush = out.has_unflushed() ? out.flush_text() + " " : "";
    out.code("else { " + flush + name + "_slow(ctx, mem, " + v + ", " + address + "); }");
    return true;
  }
  out.flush();  // the partial quads always call the accessors, which may throw
  const bool right = i.op == Op::kLvrQ || i.op == Op::kSvrQ;
  const bool store = i.op == Op::kSvlQ || i.op == Op::kSvrQ;
  out.statement("vfpu_partial_quad(mem.runtime->memory, ctx, " + address + ", " + v + ", " +
                    (right ? "true" : "false") + ", " + (store ? "true" : "false") + ");",
                i);
  return true;
}

bool lower_transfer_form(const Instruction& i, BodyWriter& out) {
  const uint32_t element = i.word & 0x7F;
  const std::string control = "ctx.vfpu_control[" + std::to_string((i.word & 0xFF) - 128) + "]";
  switch (i.op) {
    case Op::kMfv:
    case Op::kMfvc:
      if (i.rt() == 0) {
        out.no_code("writes zero, no effect", i);
      } else {
        const std::string value = i.op == Op::kMfv ? "vfpu_mfv(ctx, " + reg(element) + ")" : control;
        out.statement(out.write(i.rt()) + " = " + value + ";", i);
      }
      return true;
    case Op::kMtv:
      out.statement("vfpu_mtv(ctx, " + reg(element) + ", " + out.read(i.rt()) + ");", i);
      return true;
    case Op::kMtvc:
      out.statement(control + " = " + out.read(i.rt()) + ";", i);
      return true;
    case Op::kVpfxs: out.statement("vfpu_vpfxs(ctx, " + BodyWriter::hex(i.word) + ");", i); return true;
    case Op::kVpfxt: out.statement("vfpu_vpfxt(ctx, " + BodyWriter::hex(i.word) + ");", i); return true;
    case Op::kVpfxd: out.statement("vfpu_vpfxd(ctx, " + BodyWriter::hex(i.word) + ");", i); return true;
    case Op::kViim:
      out.statement(fixed("vfpu_viim", {reg(i.vt()), std::to_string(i.simm())}), i);
      return true;
    case Op::kVfim:
      out.statement(fixed("vfpu_vfim", {reg(i.vt()), std::to_string(i.imm())}), i);
      return true;
    case Op::kVnop: out.no_code("no effect", i); return true;
    default: return false;
  }
}

}  // namespace

bool lower_vfpu(const Instruction& i, BodyWriter& out) {
  if (!is_vfpu(i.op)) return false;
  if (lower_memory_form(i, out) || lower_transfer_form(i, out)) return true;
  const uint32_t n = i.vsize();
  const std::string d = reg(i.vd());
  const std::string s = reg(i.vs());
  const std::string t = reg(i.vt());
  const std::string size = n_text(n);
  const std::string operation = std::to_string(field16(i));
  switch (i.op) {
    case Op::kVadd: out.statement(inline3("vfpu_vadd", i), i); return true;
    case Op::kVsub: out.statement(inline3("vfpu_vsub", i), i); return true;
    case Op::kVdiv: out.statement(inline3("vfpu_vdiv", i), i); return true;
    case Op::kVmul: out.statement(inline3("vfpu_vmul", i), i); return true;
    case Op::kVdot: out.statement(inline3("vfpu_vdot", i), i); return true;
    case Op::kVscl: out.statement(inline3("vfpu_vscl", i), i); return true;
    case Op::kVmmul: out.statement(registers_fixed("vfpu_vmmul_fixed", i), i); return true;
    case Op::kVtfm: out.statement(registers_fixed("vfpu_vtfm_fixed", i), i); return true;
    case Op::kVcmp:
      out.statement(fixed(sized("vfpu_vcmp", i), {std::to_string(i.word & 15), s, t}), i);
      return true;
    case Op::kVmov: out.statement(inline2("vfpu_vmov", i), i); return true;
    case Op::kVabs: out.statement(inline2("vfpu_vabs", i), i); return true;
    case Op::kVneg: out.statement(inline2("vfpu_vneg", i), i); return true;
    case Op::kVrcp: out.statement(inline2("vfpu_vrcp", i), i); return true;
    case Op::kVrsq: out.statement(inline2("vfpu_vrsq", i), i); return true;
    case Op::kVsin: out.statement(inline2("vfpu_vsin", i), i); return true;
    case Op::kVcos: out.statement(inline2("vfpu_vcos", i), i); return true;
    case Op::kVsqrt: out.statement(inline2("vfpu_vsqrt", i), i); return true;
    case Op::kVasin: out.statement(inline2("vfpu_vasin", i), i); return true;
    case Op::kVidt: out.statement(inline1("vfpu_vidt", i), i); return true;
    case Op::kVzero: out.statement(inline1("vfpu_vzero", i), i); return true;
    case Op::kVone: out.statement(inline1("vfpu_vone", i), i); return true;
    case Op::kVcst: out.statement(fixed(sized("vfpu_vcst", i), {d, operation}), i); return true;
    case Op::kVf2in: out.statement(scaled("vfpu_vf2in", i), i); return true;
    case Op::kVf2iz: out.statement(scaled("vfpu_vf2iz", i), i); return true;
    case Op::kVi2f: out.statement(scaled("vfpu_vi2f", i), i); return true;
    case Op::kVf2iu: case Op::kVf2id:
      out.statement(fixed(sized("vfpu_vf2i", i),
                          {d, s, operation,
                           i.op == Op::kVf2iu ? "VfpuRounding::kUp" : "VfpuRounding::kDown"}),
                    i);
      return true;
    // The helpers: register numbers, size and selector, nothing else.
    case Op::kVfad: case Op::kVavg:
      out.statement(helper("vfpu_sum_lanes", d + ", " + s + ", " + size + ", " +
                                                 (i.op == Op::kVavg ? "true" : "false")),
                    i);
      return true;
    case Op::kVhdp:
      out.statement(helper("vfpu_homogeneous_dot", d + ", " + s + ", " + t + ", " + size), i);
      return true;
    case Op::kVocp: out.statement(helper("vfpu_one_complement", d + ", " + s + ", " + size), i); return true;
    case Op::kVmin: case Op::kVmax:
      out.statement(helper("vfpu_min_max", d + ", " + s + ", " + t + ", " + size + ", " +
                                               (i.op == Op::kVmax ? "true" : "false")),
                    i);
      return true;
    case Op::kVscmp: case Op::kVsge: case Op::kVslt:
      out.statement(helper("vfpu_compare_select", d + ", " + s + ", " + t + ", " + size + ", " +
                                                      std::to_string((i.word >> 23) & 7)),
                    i);
      return true;
    case Op::kVsrt1: case Op::kVsrt2: case Op::kVsrt3: case Op::kVsrt4: case Op::kVsgn:
      out.flush();  // throws for a size it does not sort
      out.statement(helper("vfpu_sort_sign", d + ", " + s + ", " + size + ", " + operation), i);
      return true;
    case Op::kVcrsp:
      out.statement(helper("vfpu_cross_product", d + ", " + s + ", " + t + ", " + size), i);
      return true;
    case Op::kVmidt: case Op::kVmzero: case Op::kVmone:
      out.statement(helper("vfpu_matrix_fill", d + ", " + size + ", " + operation), i);
      return true;
    case Op::kVmmov: out.statement(helper("vfpu_matrix_move", d + ", " + s + ", " + size), i); return true;
    case Op::kVi2uc: case Op::kVi2c: case Op::kVi2us: case Op::kVi2s:
      out.flush();  // throws for a size it does not pack
      out.statement(helper("vfpu_pack_int", d + ", " + s + ", " + size + ", " + operation), i);
      return true;
    case Op::kVuc2i: case Op::kVc2i: case Op::kVus2i: case Op::kVs2i:
      out.statement(helper("vfpu_unpack_int", d + ", " + s + ", " + size + ", " +
                                                  std::to_string(field16(i) - 24)),
                    i);
      return true;
    default: return false;
  }
}

}  // namespace unitgen
