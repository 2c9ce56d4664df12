// Text handling of a unit body: indentation, the instruction comments, labels
// and the trap call.

#include "tools/unitgen/body_writer.h"

#include <cassert>
#include <cstdio>
#include <sstream>

namespace unitgen {
namespace {

constexpr size_t kCommentColumn = 52;
constexpr char kLabelMarker = '\x01';  // a label line, kept only when jumped to

std::string address_text(uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", address);
  return text;
}

}  // namespace

std::string BodyWriter::read(uint32_t index) {
  if (index == 0) return "0u";
  const std::string context = "ctx.gpr[" + std::to_string(index) + "]";
  if (!cache_on_) return context;
  const std::string local = "r" + std::to_string(index);
  if ((loaded_ & (1u << index)) == 0) {
    code(local + " = " + context + ";");
    loaded_ |= 1u << index;
    used_ |= 1u << index;
  }
  return local;
}

std::string BodyWriter::write(uint32_t index) {
  assert(index != 0);
  if (!cache_on_) return "ctx.gpr[" + std::to_string(index) + "]";
  loaded_ |= 1u << index;
  dirty_ |= 1u << index;
  used_ |= 1u << index;
  return "r" + std::to_string(index);
}

std::string BodyWriter::flush_text() const {
  std::string text;
  for (uint32_t index = 1; index < 32; ++index) {
    if ((dirty_ & (1u << index)) == 0) continue;
    if (!text.empty()) text += ' ';
    text += "ctx.gpr[" + std::to_string(index) + "] = r" + std::to_string(index) + ";";
  }
  return text;
}

void BodyWriter::flush() {
  if (dirty_ == 0) return;
  code(flush_text());
  dirty_ = 0;
}

void BodyWriter::forget() {
  assert(dirty_ == 0);
  loaded_ = 0;
}

std::string BodyWriter::local_declarations() const {
  std::string names;
  for (uint32_t index = 1; index < 32; ++index) {
    if ((used_ & (1u << index)) == 0) continue;
    names += names.empty() ? "" : ", ";
    names += "r" + std::to_string(index) + " = 0";
  }
  return names.empty() ? "" : "  uint32_t " + names + ";  // general registers within a block\n";
}

std::string BodyWriter::hex(uint32_t value) { return address_text(value) + "u"; }

void BodyWriter::write_line(const std::string& code, const std::string& comment) {
  std::string line(static_cast<size_t>(depth_) * 2 + 2, ' ');
  line += code;
  if (!comment.empty()) {
    if (line.size() < kCommentColumn) line.resize(kCommentColumn, ' ');
    else line += ' ';
    line += "// " + comment;
  }
  text_ += line;
  text_ += '\n';
}

void BodyWriter::statement(const std::string& code, const Instruction& i) {
  write_line(code, address_text(i.address) + "  " + disassemble(i));
}

void BodyWriter::code(const std::string& text) { write_line(text, ""); }

void BodyWriter::no_code(const std::string& note, const Instruction& i) {
  write_line("", address_text(i.address) + "  " + disassemble(i) + ": " + note);
}

void BodyWriter::open_block(const std::string& head, const Instruction& i) {
  statement(head.empty() ? "{" : head + " {", i);
  ++depth_;
}

void BodyWriter::open(const std::string& head) {
  code(head + " {");
  ++depth_;
}

void BodyWriter::close_block() {
  --depth_;
  code("}");
}

std::string BodyWriter::label(uint32_t address) {
  used_labels_.insert(address);
  char text[16];
  std::snprintf(text, sizeof text, "L_%08X", address);
  return text;
}

void BodyWriter::place_label(uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", address);
  text_ += kLabelMarker;
  text_ += text;
  text_ += '\n';
}

void BodyWriter::place_case(uint16_t case_number, const ResumePoint& point) {
  text_ += "  case " + std::to_string(case_number) + ":  // " + address_text(point.address) +
           ", " + describe(point) + "\n";
  place_label(point.address);
}

void BodyWriter::trap(uint32_t pc, uint32_t word, const char* reason, const Instruction& at) {
  if (census_ != nullptr) ++(*census_)[reason];
  flush();
  write_line("trap_unsupported(*runtime, " + hex(pc) + ", " + hex(word) + ", \"" + reason + "\");",
             address_text(at.address) + "  " + disassemble(at));
  code("return 0;");
}

std::string BodyWriter::finish() const {
  std::istringstream in(text_);
  std::string result;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == kLabelMarker) {
      const uint32_t address = static_cast<uint32_t>(std::stoul(line.substr(1), nullptr, 16));
      if (used_labels_.count(address) == 0) continue;
      result += "  L_" + line.substr(1) + ":\n";
      continue;
    }
    result += line;
    result += '\n';
  }
  return result;
}

void lower_instruction(const Instruction& i, BodyWriter& out) {
  if (i.is_trap()) {
    out.trap(i.address, i.word, i.trap_reason, i);
    return;
  }
  if (lower_integer(i, out) || lower_memory(i, out) || lower_fpu(i, out)) return;
  // Every decoded operation belongs to one of the families above.
  out.trap(i.address, i.word, "unknown not lowered yet", i);
}

}  // namespace unitgen
