/*
 * Carries out a guest printf with the host's snprintf. format_guest_printf copies literal text
 * and, for a conversion, parses the field, draws its value from GuestPrintfArgs and formats it
 * with a pattern rebuilt from the parsed parts, so the guest's own format never reaches the host
 * routine. Draws share one index, so their order matters: a '*' width, then a '*' precision, then
 * the value. Input beyond a bound or outside mapped memory throws an Error instead of being cut
 * short.
 */
#include "hle/guest_printf.h"

#include <bit>
#include <cstdio>
#include <string_view>

#include "runtime/runtime.h"

namespace marl {
namespace {

using tervalo::Error;

// One parsed conversion.
struct Conversion {
  std::string flags;
  uint32_t width = 0;
  // Kept apart from the value because a precision of 0 differs from none: "%.s" prints nothing of
  // its string, "%s" all of it.
  bool has_precision = false;
  uint32_t precision = 0;
  // Left out of rebuilt(), as guest and host sizes differ; format_integer adds the host's own
  // length.
  std::string length;
  char conversion = 0;

  // "%", the flags, the width when not 0, "." and the precision when given.
  std::string rebuilt() const {
    // Flags "-", width 8 and precision 3 give "%-8.3"; the caller appends the conversion.
    std::string text = "%" + flags;
    if (width != 0) text += std::to_string(width);
    if (has_precision) text += "." + std::to_string(precision);
    return text;
  }
};

// Formats one value with the host routine into the bounded buffer.
template <typename T>
std::string format_one(const std::string& pattern, T value) {
  // One byte more than the maximum, for the NUL. snprintf returns the length it needed, so a
  // larger result means the text was truncated. The pattern must fit T, as the compiler cannot
  // check it here.
  char buffer[kPrintfConversionMaximum + 1];
  const int written = std::snprintf(buffer, sizeof(buffer), pattern.c_str(), value);
  if (written < 0 || static_cast<size_t>(written) > kPrintfConversionMaximum) {
    throw Error("PSP printf formatting overflow");
  }
  return std::string(buffer, static_cast<size_t>(written));
}

// Reads the field after '%' up to and including the conversion character.
// `at` is the index after the '%'.
Conversion parse_conversion(std::string_view format, size_t& at, GuestPrintfArgs& args) {
  Conversion conv;
  while (at < format.size() && std::string_view("-+ #0").find(format[at]) != std::string_view::npos) {
    conv.flags += format[at++];
  }

  if (at < format.size() && format[at] == '*') {
    ++at;
    const auto value = static_cast<int32_t>(args.next());
    // A negative '*' width means left-justified: -8 becomes the flag '-' and width 8. INT32_MIN
    // has no positive counterpart in 32 bits, so it becomes a value that the check below rejects.
    if (value < 0) {
      conv.flags += '-';
      conv.width = value == INT32_MIN ? kPrintfFieldMaximum + 1 : static_cast<uint32_t>(-value);
    } else {
      conv.width = static_cast<uint32_t>(value);
    }
  } else {
    while (at < format.size() && format[at] >= '0' && format[at] <= '9') {
      conv.width = conv.width * 10 + static_cast<uint32_t>(format[at++] - '0');
      // Checked at every digit, before a long run of them can wrap around.
      if (conv.width > kPrintfFieldMaximum) throw Error("PSP printf width exceeds bound");
    }
  }

  if (at < format.size() && format[at] == '.') {
    ++at;
    conv.has_precision = true;
    if (at < format.size() && format[at] == '*') {
      ++at;
      const auto value = static_cast<int32_t>(args.next());
      // A negative '*' precision counts as none given.
      conv.has_precision = value >= 0;
      conv.precision = value >= 0 ? static_cast<uint32_t>(value) : 0;
    } else {
      while (at < format.size() && format[at] >= '0' && format[at] <= '9') {
        conv.precision = conv.precision * 10 + static_cast<uint32_t>(format[at++] - '0');
        if (conv.precision > kPrintfFieldMaximum) throw Error("PSP printf precision exceeds bound");
      }
    }
  }
  // Catches the values that came through '*'; written digits were checked as they were read.
  if (conv.width > kPrintfFieldMaximum || conv.precision > kPrintfFieldMaximum) {
    throw Error("PSP printf field too large");
  }

  while (at < format.size() && std::string_view("hljztL").find(format[at]) != std::string_view::npos) {
    conv.length += format[at++];
  }
  // Reached by a format that ends inside a field, such as "%5".
  if (at >= format.size()) throw Error("Missing PSP printf conversion");
  conv.conversion = format[at++];
  return conv;
}

std::string format_integer(const Conversion& conv, GuestPrintfArgs& args) {
  // Values are widened to 64 bits, so one host length fits them all. For "%hhx" the word 0x1FF is
  // cut to 0xFF and printed with "%llx" as "ff".
  const std::string pattern = conv.rebuilt() + "ll" + conv.conversion;
  const bool wide = conv.length == "ll" || conv.length == "j";
  const bool is_signed = conv.conversion == 'd' || conv.conversion == 'i';
  if (wide) {
    const uint64_t value = args.next64();
    if (is_signed) return format_one(pattern, static_cast<long long>(value));
    return format_one(pattern, static_cast<unsigned long long>(value));
  }
  // Other lengths, "l" and "z" included, take a single 32-bit word.
  const uint32_t word = args.next();
  if (is_signed) {
    long long value = static_cast<int32_t>(word);
    // Narrowing before widening restores the sign: "%hd" of 0x18000 keeps 0x8000 and prints
    // -32768.
    if (conv.length == "h") value = static_cast<int16_t>(word);
    if (conv.length == "hh") value = static_cast<int8_t>(word);
    return format_one(pattern, value);
  }
  // Zero-extended, so "%u" of 0xFFFFFFFF prints 4294967295 and not a 64-bit value.
  unsigned long long value = word;
  if (conv.length == "h") value = static_cast<uint16_t>(word);
  if (conv.length == "hh") value = static_cast<uint8_t>(word);
  return format_one(pattern, value);
}

// The guest string for %s: at most `precision` bytes when one is given, else
// up to a NUL within kPrintfStringMaximum bytes.
std::string read_string_argument(const tervalo::GuestMemory& memory, uint32_t address,
                                 const Conversion& conv) {
  // The precision still applies later in format_one: "%.3s" of a null pointer prints "(nu".
  if (address == 0) return "(null)";
  std::string text;
  for (uint32_t i = 0;; ++i) {
    // Tested before the byte is read, so a buffer of exactly `precision` bytes needs no NUL and
    // nothing past it has to be mapped.
    if (conv.has_precision && i >= conv.precision) break;
    if (!conv.has_precision && i >= kPrintfStringMaximum) {
      throw Error("Unterminated PSP printf string");
    }
    const uint32_t at = address + i;
    if (!memory.is_mapped(at, 1)) throw Error("printf string outside PSP memory");
    const char c = static_cast<char>(memory.read8(at));
    if (c == '\0') break;
    text += c;
  }
  return text;
}

void store_count(tervalo::GuestMemory& memory, uint32_t address, const std::string& length,
                 uint64_t count) {
  uint32_t bytes = 4;
  if (length == "hh") bytes = 1;
  if (length == "h") bytes = 2;
  if (length == "ll") bytes = 8;
  // The whole range is checked before the first write, so a failure stores nothing.
  if (!memory.is_mapped(address, bytes)) throw Error("printf count output outside PSP memory");
  for (uint32_t i = 0; i < bytes; ++i) {
    // Low byte first, with higher bits dropped: a count of 300 stored with "h" writes 0x2C, 0x01.
    memory.write8(address + i, static_cast<uint8_t>(count >> (8 * i)));
  }
}

}  // namespace

uint32_t GuestPrintfArgs::next() {
  const uint32_t index = index_++;
  // Indexes 0 to 7 are the eight registers from a0 on; index 8 is the word at sp, index 9 the one
  // at sp + 4. The sum is 64 bits wide so that a stack pointer near the top cannot wrap to a low
  // address.
  if (index < 8) return context_.gpr[tervalo::kA0 + index];
  const uint64_t address = uint64_t{context_.gpr[tervalo::kSp]} + 4 * uint64_t{index - 8};
  if (address > 0xFFFFFFFF || !runtime_.memory.is_mapped(static_cast<uint32_t>(address), 4)) {
    throw Error("printf argument outside PSP stack");
  }
  return runtime_.memory.read32(static_cast<uint32_t>(address));
}

uint64_t GuestPrintfArgs::next64() {
  // A 64-bit value starts at an even index: with index 1 next, that register is skipped and the
  // value comes from a2 (low) and a3 (high).
  if (index_ % 2 != 0) ++index_;
  const uint64_t low = next();
  const uint64_t high = next();
  return low | (high << 32);
}

std::string format_guest_printf(tervalo::Runtime& runtime, const tervalo::AllegrexContext& context) {
  const std::string format =
      runtime.memory.read_c_string(context.gpr[tervalo::kA0], kPrintfFormatMaximum);
  GuestPrintfArgs args(runtime, context);
  std::string out;
  auto append = [&out](std::string_view piece) {
    out += piece;
    if (out.size() > kPrintfOutputMaximum) throw Error("PSP printf output exceeds bound");
  };

  size_t at = 0;
  while (at < format.size()) {
    const char c = format[at++];
    if (c != '%') {
      append(std::string_view(&c, 1));
      continue;
    }
    if (at >= format.size()) throw Error("Truncated PSP printf format");
    if (format[at] == '%') {
      ++at;
      append("%");
      continue;
    }
    const Conversion conv = parse_conversion(format, at, args);
    switch (conv.conversion) {
      case 'd': case 'i': case 'u': case 'o': case 'x': case 'X':
        append(format_integer(conv, args));
        break;
      case 's': {
        const std::string text = read_string_argument(runtime.memory, args.next(), conv);
        append(format_one(conv.rebuilt() + "s", text.c_str()));
        break;
      }
      case 'c':
        // A zero character stays in the output, because format_one builds its string from the
        // returned length and not up to a NUL.
        append(format_one(conv.rebuilt() + "c", static_cast<int>(args.next() & 0xFF)));
        break;
      case 'p':
        // Flags, width and precision are ignored: 0x1234 prints as 0x00001234.
        append(format_one(std::string("0x%08x"), static_cast<unsigned>(args.next())));
        break;
      case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
        // C passes a float through variable arguments as a double, so two words are drawn whatever
        // the length says.
        append(format_one(conv.rebuilt() + conv.conversion, std::bit_cast<double>(args.next64())));
        break;
      case 'n':
        // Stores the number of bytes produced so far and prints nothing.
        store_count(runtime.memory, args.next(), conv.length, out.size());
        break;
      default:
        throw Error("Unsupported PSP printf conversion");
    }
  }
  return out;
}

}  // namespace marl
