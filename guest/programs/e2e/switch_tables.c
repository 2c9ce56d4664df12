// Dense switch statements, which the compiler turns into jump tables: the
// case addresses reach the code only through the tables (relocations), so
// they must be entries of their units.

#include "guest/programs/e2e/compute.h"

static uint32_t opcode(uint32_t op, uint32_t a, uint32_t b) {
  switch (op) {
    case 0: return a + b;
    case 1: return a - b;
    case 2: return a * b;
    case 3: return a & b;
    case 4: return a | b;
    case 5: return a ^ b;
    case 6: return a << (b & 31);
    case 7: return a >> (b & 31);
    case 8: return ~a;
    case 9: return a == b;
    default: return 0xDEADu;
  }
}

static uint32_t classify(int32_t c) {
  switch (c) {
    case 'a': case 'e': case 'i': case 'o': case 'u': return 1;
    case 'x': return 2;
    case 'y': return 3;
    case 'z': return 4;
    case 'b': case 'c': case 'd': return 5;
    default: return 0;
  }
}

// A small state machine: the state is a switch inside a loop.
static uint32_t run_machine(const char* input) {
  uint32_t state = 0, value = 0;
  for (; *input != 0; ++input) {
    switch (state) {
      case 0: state = (*input == '(') ? 1 : 0; break;
      case 1: value = value * 10 + (uint32_t)(*input - '0'); state = (*input == ')') ? 3 : 2; break;
      case 2: value += (uint32_t)*input; state = (*input == ')') ? 3 : 1; break;
      case 3: state = 4; value ^= 0x5A5Au; break;
      case 4: state = 0; value = value * 3; break;
      default: state = 0; break;
    }
  }
  return value ^ state << 24;
}

void e2e_compute(uint32_t* out) {
  int k = 0;
  volatile uint32_t seed = 12345;
  for (uint32_t op = 0; op < 12; ++op) {
    out[k++] = opcode(op, seed + op * 77, 3 + op);
    out[k++] = opcode(11 - op, seed ^ op, op);
  }
  static const char letters[] = "abcdexyzqiou!";
  uint32_t classes = 0;
  for (int i = 0; letters[i] != 0; ++i) classes = classes * 7 + classify(letters[i]);
  out[k++] = classes;
  out[k++] = run_machine("(12)xy(3a)zz((77)q)");
  out[k++] = run_machine("((((9))))");
}
