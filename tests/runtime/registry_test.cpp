/*
 * These tests pin down how a Runtime records guest functions and code units, and which lookups
 * find them again. register_function feeds an exact-address map and, for suitable addresses, flat
 * tables indexed by word. register_unit_range feeds per-unit tables whose base and size are fixed
 * by the first valid range. The two interact, because a host function landing inside a unit
 * switches off that unit's entry. The remaining tests cover construction from the environment, the
 * host root, thread identity and hex formatting.
 */
#include <gtest/gtest.h>

#include "runtime/runtime.h"
#include "tests/support/test_support.h"

namespace tervalo {
namespace {

using test_support::error_text;
using test_support::ScopedEnv;

// The tests compare only the addresses of these stubs, so fn_a and fn_b must stay two distinct
// functions.
uint64_t fn_a(Runtime*, AllegrexContext*) { return 0; }
uint64_t fn_b(Runtime*, AllegrexContext*) { return 0; }
uint64_t body(Runtime*, AllegrexContext*, uint16_t, MemoryContext*) { return 0; }

// GoogleTest builds a new fixture for each test, so every test starts with its own unregistered
// Runtime. Process-wide state such as the hook slots is not renewed this way.
class RegistryTest : public ::testing::Test {
 protected:
  Runtime runtime{0x2000000};
};

// 0x48804000 and 0x88804000 both become 0x08804000 once their top two bits are cleared, so
// function lookup finds fn_a. Entry lookup, which supplies the name, does no such masking. The
// base is the address rounded down to a mebibyte.
TEST_F(RegistryTest, FlatTablesUseTheMaskedAddressButNamesTheExactOne) {
  runtime.register_function(0x08804000, fn_a, "recomp_unit_0000_08804000");
  EXPECT_EQ(fn_a, runtime.find_function(0x48804000));
  EXPECT_EQ(fn_a, runtime.find_function(0x88804000));
  ASSERT_NE(nullptr, runtime.find_function_entry(0x08804000));
  EXPECT_EQ(nullptr, runtime.find_function_entry(0x88804000));
  EXPECT_EQ(0x08800000u, runtime.flat_base);
  EXPECT_EQ(Runtime::kFlatChunk, runtime.flat_functions.size());
}

// An address that is not a multiple of 4 has no word slot, so 0x08804002 is found through the map
// and leaves unit 0 intact although it lies in its range. The map is keyed by exact address, which
// is why 0x40010000 does not reach the entry at 0x00010000.
TEST_F(RegistryTest, UnalignedAndLowAddressesLiveOnlyInTheMap) {
  runtime.register_function(0x08804000, fn_a, "recomp_unit_x");
  runtime.register_unit_range(0, 0x08804000, 0x2000, fn_a, body);
  runtime.register_function(0x08804002, fn_b, "odd");
  runtime.register_function(0x00010000, fn_b, "scratch");
  EXPECT_EQ(fn_b, runtime.find_function(0x00010000));
  EXPECT_EQ(nullptr, runtime.find_function(0x40010000));
  EXPECT_EQ(fn_b, runtime.find_function(0x08804002));
  EXPECT_FALSE(runtime.unit_overridden[0]);
}

// Lowering the base shifts every slot already in use: 0x08804000 moves from index 0x1000 to
// 0x41000. Both flat tables must move together, since they share one index.
TEST_F(RegistryTest, FlatBaseMovesDownAndKeepsEntries) {
  runtime.register_function(0x08804000, fn_a, "a");
  runtime.register_function(0x08700004, fn_b, "b");
  EXPECT_EQ(0x08700000u, runtime.flat_base);
  EXPECT_EQ(fn_a, runtime.find_function(0x08804000));
  EXPECT_EQ(fn_b, runtime.find_function(0x08700004));
  EXPECT_EQ(runtime.flat_functions.size(), runtime.flat_generated.size());
  EXPECT_EQ(0u, runtime.flat_functions.size() % Runtime::kFlatChunk);
}

TEST_F(RegistryTest, FlatTablesGrowInWholeMebibytes) {
  runtime.register_function(0x08800000, fn_a, "a");
  runtime.register_function(0x09A00004, fn_b, "b");
  EXPECT_EQ(fn_b, runtime.find_function(0x09A00004));
  // The span from 0x08800000 up to and including 0x09A00004 is 18 MiB plus two words, so a
  // nineteenth chunk is needed.
  EXPECT_EQ(19 * Runtime::kFlatChunk, runtime.flat_functions.size());
}

// The trailing underscore belongs to the prefix, so "recomp_unit" without it counts as host code.
TEST_F(RegistryTest, TranslatedCodeIsRecognisedByItsNamePrefix) {
  struct Case {
    const char* name;
    bool translated;
  };
  const Case cases[] = {{"recomp_unit_", true}, {"recomp_unit_0001_08806000", true},
                        {"recomp_unit", false}, {"psp_thread_return", false}};
  uint32_t address = 0x08804000;
  for (const Case& c : cases) {
    runtime.register_function(address, fn_a, c.name);
    // The index is worked out after registering, because registration sets the base.
    const size_t index = (address - runtime.flat_base) / 4;
    EXPECT_EQ(c.translated, runtime.flat_generated[index] != nullptr) << c.name;
    address += 4;
  }
}

// The unit comes from the distance to the base: 0x0880E010 - 0x08804000 = 0xA010, and dividing by
// 0x2000 gives unit 5. The override clears the entry but leaves the body pointer recorded.
TEST_F(RegistryTest, HostFunctionInAPageOverridesItsUnitBeforeOrAfterTheRange) {
  runtime.register_unit_range(0, 0x08804000, 0x2000, fn_a, body);  // fixes base and size
  runtime.register_function(0x0880E010, fn_b, "host");              // unit 5, before its range
  runtime.register_unit_range(5, 0x0880E000, 0x2000, fn_a, body);
  runtime.register_unit_range(6, 0x08810000, 0x2000, fn_a, body);
  runtime.register_function(0x08810000, fn_b, "thunk");             // unit 6, after its range
  for (int unit : {5, 6}) {
    EXPECT_EQ(nullptr, runtime.unit_entries[unit]);
    EXPECT_TRUE(runtime.unit_overridden[unit]);
    EXPECT_EQ(body, runtime.unit_bodies[unit]);
  }
  EXPECT_EQ(fn_a, runtime.find_unit_entry(0x08804000));
  EXPECT_EQ(nullptr, runtime.find_unit_entry(0x0880E000));
}

// Without a base and size no unit can be derived from the address, so the later range installs its
// entry as usual.
TEST_F(RegistryTest, HostFunctionBeforeAnyUnitRangeMarksNothing) {
  runtime.register_function(0x0880E010, fn_b, "host");
  runtime.register_unit_range(5, 0x0880E000, 0x2000, fn_a, body);
  EXPECT_FALSE(runtime.unit_overridden[5]);
  EXPECT_EQ(fn_a, runtime.unit_entries[5]);
}

// Each range implies a base of start minus index times size. The second gives 0x08808000 - 0x2000
// = 0x08806000, against 0x08804000 from the first.
TEST_F(RegistryTest, DisagreeingRangesTurnUnitDispatchOffForGood) {
  runtime.register_unit_range(0, 0x08804000, 0x2000, fn_a, body);
  runtime.register_unit_range(1, 0x08808000, 0x2000, fn_a, body);  // base off by one unit
  EXPECT_FALSE(runtime.unit_dispatch_enabled);
  EXPECT_EQ(nullptr, runtime.unit_entries[0]);
  EXPECT_EQ(0u, runtime.unit_size);
  // Repeating the range that was accepted at first does not bring dispatch back.
  runtime.register_unit_range(0, 0x08804000, 0x2000, fn_a, body);
  EXPECT_EQ(nullptr, runtime.find_unit_entry(0x08804000));
}

// The one flag translated code tests before it calls a unit's body directly
// follows registration, overrides, disabled unit dispatch and forced
// runtime calls, which are set in every runtime alive.
TEST_F(RegistryTest, DirectCallFlagFollowsRegistrationOverridesAndForcedCalls) {
  // Hook state outlives a single runtime, so it is cleared first; a forced call left by another
  // test would keep the flags off.
  hook_slots() = {};
  EXPECT_FALSE(runtime.unit_direct[0]);  // not registered: the full checks decide
  runtime.register_unit_range(0, 0x08804000, 0x2000, fn_a, body);
  runtime.register_unit_range(1, 0x08806000, 0x2000, fn_a, body);
  EXPECT_TRUE(runtime.unit_direct[0]);
  runtime.register_function(0x08806010, fn_b, "host");
  EXPECT_FALSE(runtime.unit_direct[1]);
  Runtime second(0x2000000);
  second.register_unit_range(0, 0x08804000, 0x2000, fn_a, body);
  set_pre_chain_hook([](Runtime&, AllegrexContext&, uint32_t, uint32_t) {});
  // Removing the hook does not restore the flags. They return only after the slots are reset and
  // refresh_unit_direct runs, and unit 1 stays off even then because of its override.
  set_pre_chain_hook(nullptr);
  EXPECT_FALSE(runtime.unit_direct[0]);
  EXPECT_FALSE(second.unit_direct[0]);
  hook_slots() = {};
  runtime.refresh_unit_direct();
  EXPECT_TRUE(runtime.unit_direct[0]);
  EXPECT_FALSE(runtime.unit_direct[1]);
  runtime.register_unit_range(1, 0x08808000, 0x2000, fn_a, body);  // disagrees: dispatch off
  EXPECT_FALSE(runtime.unit_direct[0]);
}

// Index 512 is out of range, and index 3 would need a start of at least 3 * 0x2000 = 0x6000. An
// ignored range neither fixes the unit size nor counts as a disagreement.
TEST_F(RegistryTest, InvalidRangesAreIgnored) {
  runtime.register_unit_range(0, 0x08804000, 0x2000, nullptr, body);
  runtime.register_unit_range(0, 0x08804000, 0, fn_a, body);
  runtime.register_unit_range(512, 0x08804000, 0x2000, fn_a, body);
  runtime.register_unit_range(3, 0x00004000, 0x2000, fn_a, body);  // start below 3 units
  EXPECT_EQ(0u, runtime.unit_size);
  EXPECT_TRUE(runtime.unit_dispatch_enabled);
}

// The refusal comes before anything is stored, so the map stays empty.
TEST_F(RegistryTest, NullFunctionIsRefused) {
  EXPECT_EQ("Attempted to register a null recompiled function",
            error_text([&] { runtime.register_function(0x08804000, nullptr, "x"); }));
  EXPECT_TRUE(runtime.functions.empty());
}

// A depth above 4096 falls back to 48 rather than being clamped, as does text with trailing
// characters. Hex is accepted, so "0x20" gives 32, but TERVALO_NO_CHAIN takes precedence and gives
// 0.
TEST(RuntimeConstruction, ChainLimitFromTheEnvironment) {
  struct Case {
    std::optional<std::string> depth;
    bool no_chain;
    uint32_t expected;
  };
  const Case cases[] = {
      {std::nullopt, false, 48}, {"4096", false, 4096}, {"4097", false, 48}, {"12abc", false, 48},
      {"-1", false, 48},         {"", false, 48},       {"0x20", false, 32}, {"0x20", true, 0},
  };
  for (const Case& c : cases) {
    // Both variables must be in place before the Runtime is built, since its constructor reads
    // them.
    ScopedEnv depth("TERVALO_CHAIN_DEPTH", c.depth);
    ScopedEnv no_chain("TERVALO_NO_CHAIN", c.no_chain ? std::optional<std::string>("") : std::nullopt);
    Runtime runtime(0x2000000);
    EXPECT_EQ(c.expected, runtime.chain_limit) << c.depth.value_or("<unset>") << " " << c.no_chain;
  }
}

// 0xE4 is 11 10 01 00 in binary: from the low bits up, lanes 0 to 3 each select themselves.
TEST(RuntimeConstruction, FreshContextsStartWithIdentityPrefixes) {
  Runtime runtime(0x2000000);
  EXPECT_EQ(0xE4u, runtime.cpu().vfpu_control[0]);
  EXPECT_EQ(0xE4u, runtime.cpu().vfpu_control[1]);
  EXPECT_EQ(0u, runtime.cpu().vfpu_control[2]);
  EXPECT_EQ(256u, runtime.import_slot_cache.size());
}

TEST(RuntimeHostRoot, StoresTheWeaklyCanonicalPath) {
  Runtime runtime(0x2000000);
  const auto dir = std::filesystem::temp_directory_path();
  runtime.set_host_root(dir / "a" / ".." / "b");
  // The temporary directory may itself be a symlink, so the expected side is canonicalised too.
  EXPECT_EQ(std::filesystem::weakly_canonical(dir) / "b", runtime.host_root());
}

// The two counted switches are from 0xFFFFFFFF to 0 and from 0 to 3. Renaming uid 0 changes the
// name but leaves the snapshot valid, and names are cut to 63 characters.
TEST(ThreadIdentity, SwitchCounterCountsUidChangesOnly) {
  thread_identity() = {};
  EXPECT_EQ(0xFFFFFFFFu, current_thread_uid());
  set_current_thread(0, "module_start");
  const ThreadSnapshot before = ThreadSnapshot::capture();
  set_current_thread(0, "renamed");
  EXPECT_TRUE(before.unchanged());
  EXPECT_STREQ("renamed", current_thread_name());
  set_current_thread(3, std::string(100, 'x'));
  EXPECT_FALSE(before.unchanged());
  EXPECT_EQ(std::string(63, 'x'), current_thread_name());
  EXPECT_EQ(2u, thread_identity().switch_count);
}

TEST(FormatHex32, EightUpperCaseDigits) {
  EXPECT_EQ("0x00000000", format_hex32(0));
  EXPECT_EQ("0xFFFFFFFF", format_hex32(0xFFFFFFFF));
  EXPECT_EQ("0x08804ABC", format_hex32(0x08804ABC));
}

}  // namespace
}  // namespace tervalo
