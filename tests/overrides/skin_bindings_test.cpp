// The skin bindings file: contents written by each case, read through the
// file reader.

#include "overrides/skin_bindings.h"

#include <gtest/gtest.h>

#include <limits>
#include <locale>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace kestrin::overrides {
namespace {

// Turns short texts into temporary files, reads them back through read_skin_bindings, and compares
// the success flag, message and records with what each case expects. A text is a keyword, a
// version, a count, then records of a node, a pose slot and sixteen matrix numbers in row-major
// order. file_of supplies the header and read_text the file, so most cases give only the part they
// vary. The SkinMatrix tests skip the file and call check_skin_matrix directly. One test swaps the
// process-wide locale and has to put it back before it can return.
const std::string kIdentity = "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1";

// The count is written as given and not derived from the records, so a case can make the two
// disagree: one record under a count of 2 gives "Missing skin binding integer".
std::string file_of(const std::string& records, uint32_t count = 1) {
  return "KV_SKIN_BINDINGS 1 " + std::to_string(count) + "\n" + records;
}

struct ReadResult {
  bool ok = false;
  std::string error;
  std::vector<SkinBinding> bindings;
};

// Runs one read on a fresh file and keeps the outcome. The temporary directory has to live until
// the read is over, so it is a local of this function.
ReadResult read_text(const std::string& text) {
  test_support::ScopedTempDir dir;
  ReadResult result;
  const SkinBinding sentinel{99, 99, {}};
  // No failing case names node 99, so finding this one record after a failure shows that the
  // reader neither cleared the output nor left part of a result in it.
  result.bindings = {sentinel};
  result.ok = read_skin_bindings(dir.write("model.bindings", text), &result.bindings, &result.error);
  if (!result.ok) {
    // Untouched on failure.
    EXPECT_EQ(1u, result.bindings.size());
    EXPECT_EQ(99u, result.bindings[0].node);
  }
  return result;
}

// One row of the table. An empty error means the text must read, and only then is the node list
// compared, so refused rows leave it at its default.
struct Case {
  std::string name;
  std::string text;
  std::string error;  // empty: reads
  std::vector<uint32_t> nodes = {};
};

TEST(SkinBindings, Cases) {
  // The last value is 1 so that the matrix stays affine. The row using it then fails on its zero
  // 3x3 part and not on the earlier affine check.
  const std::string zero_matrix = "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 1";
  // Rows with an embedded NUL pass an explicit length, because a string built from a plain literal
  // ends at the first NUL. Limits are probed at their edges: node 4294967295 is the largest 32-bit
  // value and reads, while 4294967296 is refused.
  const std::vector<Case> cases = {
      {"one identity record", file_of("7 0 " + kIdentity), "", {7}},
      {"spread over lines, tabs and carriage returns",
       "KV_SKIN_BINDINGS\r\n\t1\v2\f\n7 0\r\n1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\r\n\t3\n255 " + kIdentity + " \n\n",
       "",
       {7, 3}},
      {"matrix signs, zero and exponent forms", file_of("1 0 +1 -0 0e5 0 0 1.0 0 0 0 0 1 0 10e-1 2 3 1"), "", {1}},
      {"leading zeros", "KV_SKIN_BINDINGS 01 001 0007 00 " + kIdentity, "", {7}},
      {"lower-case keyword", "kv_skin_bindings 1 1 7 0 " + kIdentity, "Invalid skin binding header"},
      {"empty file", "", "Invalid skin binding header"},
      {"keyword with a NUL", std::string("KV_SKIN_BINDINGS\0 1 1", 22), "Invalid skin binding header"},
      {"binary bytes", std::string("\x01\xff\x80\x00\x7f", 5), "Invalid skin binding header"},
      {"version +1", "KV_SKIN_BINDINGS +1 1 7 0 " + kIdentity, "Invalid skin binding integer"},
      {"version 2", "KV_SKIN_BINDINGS 2 1 7 0 " + kIdentity, "Unsupported skin binding version"},
      {"version missing", "KV_SKIN_BINDINGS", "Missing skin binding integer"},
      {"count 0", file_of("", 0), "Invalid skin binding count"},
      {"count 4097", file_of("", 4097), "Invalid skin binding count"},
      {"count 2 with one record", file_of("7 0 " + kIdentity, 2), "Missing skin binding integer"},
      {"pose slot 256", file_of("7 256 " + kIdentity), "Skin pose slot exceeds limit"},
      {"node 4294967295", file_of("4294967295 0 " + kIdentity), "", {4294967295u}},
      {"node 4294967296", file_of("4294967296 0 " + kIdentity), "Invalid skin binding integer"},
      {"node -0", file_of("-0 0 " + kIdentity), "Invalid skin binding integer"},
      {"node with a NUL", file_of(std::string("7\0 0 ", 5) + kIdentity), "Invalid skin binding integer"},
      {"two records with node 3", file_of("3 0 " + kIdentity + " 3 1 " + kIdentity, 2), "Duplicate skin bone binding"},
      {"fifteen numbers", file_of("7 0 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0"), "Invalid skin binding matrix"},
      {"1e39 in a matrix", file_of("7 0 1e39 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1"), "Invalid skin binding matrix"},
      {"nan in a matrix", file_of("7 0 nan 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1"), "Invalid skin binding matrix"},
      {"inf in a matrix", file_of("7 0 inf 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1"), "Invalid skin binding matrix"},
      // Stream extraction reads the 0 and stops at x; "x1p0" cannot start a number.
      {"hexadecimal float", file_of("7 0 0x1p0 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1"), "Invalid skin binding matrix"},
      {"row 3 column 3 is 2", file_of("7 0 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 2"), "Skin matrix must be affine"},
      {"1e-4 in column 3", file_of("7 0 1 0 0 1e-4 0 1 0 0 0 0 1 0 0 0 0 1"), "Skin matrix must be affine"},
      {"3x3 part scaled by 0", file_of("7 0 " + zero_matrix), "Singular skin matrix"},
      {"a token after the last record", file_of("7 0 " + kIdentity + "\n8"), "Trailing skin binding data"},
      {"a number glued to the last value", file_of("7 0 " + kIdentity + "x"), "Trailing skin binding data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReadResult result = read_text(c.text);
    // Compared before the flag, so a wrong message is still reported when the assertion below ends
    // the test and skips the remaining rows.
    EXPECT_EQ(c.error, result.error);
    ASSERT_EQ(c.error.empty(), result.ok);
    if (!result.ok) continue;
    ASSERT_EQ(c.nodes.size(), result.bindings.size());
    // Records must come back in file order: the row with nodes 7 and 3 would fail if the reader
    // sorted them.
    for (size_t i = 0; i < c.nodes.size(); ++i) EXPECT_EQ(c.nodes[i], result.bindings[i].node);
  }
}

// The node and slot differ, as do the three scales, so swapped fields show up. A transposed read
// would put the 10 at index 3 instead of index 12.
TEST(SkinBindings, RecordFieldsAndTheRowMajorMatrix) {
  const ReadResult result = read_text(file_of("7 5 2 0 0 0 0 3 0 0 0 0 4 0 10 20 30 1"));
  ASSERT_TRUE(result.ok) << result.error;
  ASSERT_EQ(1u, result.bindings.size());
  EXPECT_EQ(7u, result.bindings[0].node);
  EXPECT_EQ(5u, result.bindings[0].pose_slot);
  const std::array<float, 16> expected{2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 10, 20, 30, 1};
  EXPECT_EQ(expected, result.bindings[0].matrix);
}

TEST(SkinBindings, FileSizeLimit) {
  // Padded with trailing spaces: exactly the limit parses, one byte more is refused.
  std::string text = file_of("7 0 " + kIdentity);
  // Trailing whitespace is valid after the last record, so the padding changes nothing but the
  // size, and the size alone decides both results here.
  text.resize(kSkinBindingMaxBytes, ' ');
  EXPECT_TRUE(read_text(text).ok);
  text.push_back(' ');
  EXPECT_EQ("Skin binding file exceeds limit", read_text(text).error);
}

TEST(SkinBindings, FourThousandNinetySixRecordsWithinTheLimit) {
  std::string records;
  // Nodes run from 0 to 4095 without a repeat, since a duplicate node is refused. Slots wrap at
  // 256, which keeps them at 255 or below and shows that several nodes may share one.
  for (uint32_t i = 0; i < kSkinBindingMaxCount; ++i) {
    // The long run of zeros makes each record bigger without changing its value of 1.
    records += std::to_string(i) + " " + std::to_string(i % 256) + " 1.00000000000000000000000000000 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1\n";
  }
  std::string text = file_of(records, kSkinBindingMaxCount);
  // Has to hold before the resize below, which would otherwise cut records off the end instead of
  // padding.
  ASSERT_LE(text.size(), kSkinBindingMaxBytes);
  text.resize(kSkinBindingMaxBytes, '\n');
  const ReadResult result = read_text(text);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(kSkinBindingMaxCount, result.bindings.size());
  EXPECT_EQ(4095u, result.bindings.back().node);
}

TEST(SkinBindings, MissingFileAndDirectory) {
  test_support::ScopedTempDir dir;
  std::vector<SkinBinding> out;
  std::string error;
  EXPECT_FALSE(read_skin_bindings(dir.path() / "none.bindings", &out, &error));
  EXPECT_EQ("Cannot open skin bindings", error);
  // A directory exists, and on some systems opening one succeeds and only reading fails. It must
  // give the same message as an absent file.
  EXPECT_FALSE(read_skin_bindings(dir.path(), &out, &error));
  EXPECT_EQ("Cannot open skin bindings", error);
}

// A numpunct facet whose decimal point is a comma and whose thousands
// separator is a dot.
struct CommaPunct : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  // The character's numeric value is the group size, so this means groups of three digits. The
  // digit character '3' would mean groups of 51.
  std::string do_grouping() const override { return "\3"; }
};

TEST(SkinBindings, AGlobalLocaleDoesNotChangeHowNumbersRead) {
  const std::string text = file_of("7 0 1.5 0 0 0 0 1 0 0 0 0 1 0 1000.25 2 3 1");
  const ReadResult before = read_text(text);
  ASSERT_TRUE(before.ok) << before.error;
  // The locale takes ownership of the facet and deletes it with its last reference. The call
  // returns the old global locale, which is kept for restoring.
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
  const ReadResult during = read_text(text);
  // Restored before the assertions, because a failing ASSERT returns at once and would leave the
  // comma locale in force for later tests.
  std::locale::global(previous);
  ASSERT_TRUE(during.ok) << during.error;
  EXPECT_EQ(before.bindings[0].matrix, during.bindings[0].matrix);
  EXPECT_EQ(1.5f, during.bindings[0].matrix[0]);
  EXPECT_EQ(1000.25f, during.bindings[0].matrix[12]);
}

TEST(SkinMatrix, NormalMatrixOfAUniformScaleByTwo) {
  // The inverse of a scale by 2 is a scale by 0.5, and the translation (5, 6, 7) must not reach
  // the normal matrix. Halves are exact in binary, so plain equality works.
  const SkinTransform t = check_skin_matrix({2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 5, 6, 7, 1});
  const std::array<float, 9> half{0.5f, 0, 0, 0, 0.5f, 0, 0, 0, 0.5f};
  EXPECT_EQ(half, t.normal);
}

TEST(SkinMatrix, NormalMatrixIsTheInverseTranspose) {
  // A shear: rows (1, 0, 0), (2, 1, 0), (0, 0, 1). Its inverse is rows
  // (1, 0, 0), (-2, 1, 0), (0, 0, 1); the transpose of that is N.
  const SkinTransform t = check_skin_matrix({1, 0, 0, 0, 2, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  // The -2 belongs at index 1. An inverse left untransposed would have it at index 3.
  const std::array<float, 9> expected{1, -2, 0, 0, 1, 0, 0, 0, 1};
  EXPECT_EQ(expected, t.normal);
}

TEST(SkinMatrix, Messages) {
  const float inf = std::numeric_limits<float>::infinity();
  // Each row passes the checks before the one it names. The first singular row has determinant
  // 1e-5 * 1e-4 * 1e-4 = 1e-13; in the last row 1e38 / 1e-2 = 1e40 is beyond the float range.
  const struct {
    std::array<float, 16> m;
    const char* error;
  } cases[] = {
      {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, inf, 0, 0, 1}, "Nonfinite skin matrix"},
      {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 2e-5f, 0, 0, 0, 1}, "Skin matrix must be affine"},
      {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1.00002f}, "Skin matrix must be affine"},
      {{1e-5f, 0, 0, 0, 0, 1e-4f, 0, 0, 0, 0, 1e-4f, 0, 0, 0, 0, 1}, "Singular skin matrix"},
      {{1e20f, 0, 0, 0, 0, 1e20f, 0, 0, 0, 0, 1e20f, 0, 0, 0, 0, 1}, "Singular skin matrix"},  // det overflows
      // det 1e-2 is usable, but the cofactor 1e38 divided by it overflows.
      {{1e-40f, 0, 0, 0, 0, 1e19f, 0, 0, 0, 0, 1e19f, 0, 0, 0, 0, 1}, "Invalid skin normal matrix"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(c.error, test_support::error_text([&] { check_skin_matrix(c.m); }));
  }
}

}  // namespace
}  // namespace kestrin::overrides
