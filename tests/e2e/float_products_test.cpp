// MUL.S in translated code where a product may go unchecked and where it
// may not: each word the guest stores is compared with the instruction's
// definition (infinity times zero gives 0x7FC00000, anything else the IEEE
// product).

#include <gtest/gtest.h>

#include "e2e_float_products/program.h"
#include "runtime/error.h"
#include "tests/e2e/guest_run.h"

namespace {

const e2e::GuestProgram kProgram{"float_products",
                                 E2E_GUEST_BUILD_DIR "/float_products/float_products.prx",
                                 e2e_float_products::register_program,
                                 e2e_float_products::kEntryPoint};

TEST(FloatProducts, ResultsFollowTheDefinitionOfMulS) {
  struct Case {
    uint32_t expected;
    const char* what;
  };
  const Case cases[] = {
      {0x7F800000, "+infinity x itself"},
      {0x00000000, "-0.0 x itself"},
      {0xFFC00000, "a NaN x itself keeps the NaN"},
      {0x7FC00000, "0 x +infinity"},
      {0x7FC00000, "that NaN x 0"},
      {0x7FC00000, "that NaN x 0 again, into the shared operand"},
      {0x7F800000, "+infinity x 2 x +infinity x +infinity"},
      {0x00000000, "-0 x (-0 x 5)"},
      {0xFFC00000, "(0 x NaN) x 0 keeps the NaN operand"},
      {0x7FC00000, "(+infinity x 2) x 0 from another register"},
      {0x7FC00000, "+infinity x 0 after the zero was moved in"},
      {0x7FC00000, "0 x +infinity after the zero was loaded"},
      {0x7FC00000, "0 x +infinity after a skipped product"},
      {0x7FC00000, "+infinity x 0 after a call in the page zeroed the operand"},
      {0x7FC00000, "0 x +infinity after a call into the next page zeroed it"},
  };
  e2e::for_each_chaining_mode([&] {
    e2e::GuestRun run(kProgram);
    ASSERT_EQ(e2e::kGuestReturned, run.run());
    const std::vector<uint32_t> results = run.words(e2e::kResultBlock, std::size(cases));
    for (size_t k = 0; k < std::size(cases); ++k) {
      SCOPED_TRACE(cases[k].what);
      EXPECT_EQ(tervalo::format_hex32(cases[k].expected), tervalo::format_hex32(results[k]))
          << "out[" << k << "]";
    }
  });
}

}  // namespace
