/*
 * Checks the shadow code that needs no device: reading settings from the environment, choosing
 * casters, summing directional lights into a sun direction, packing the sun block and planning the
 * draws. Batches come from caster() and lighting data from Blocks, and the two are tied together
 * by a slot number that counts from 1. Most expectations are written out as tables, while the
 * caster list and sun direction are also compared with a slower reference on random frames. That
 * comparison is exact to the bit, so the reference's order of arithmetic matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "gpu/dx12/dx12_shadows.h"
#include "tests/gpu/dx12_sun_and_rays.h"

namespace tervalo {
namespace {

constexpr uint32_t kDisplay = 0x88000;

Dx12EnvReader env_of(const std::map<std::string, std::string>& values) {
  // The lambda holds its own copy of the map, so the returned pointers stay valid as long as the
  // reader does, even when the map passed in was a temporary. An unset variable gives null, which
  // differs from one set to empty text.
  return [values](const char* name) -> const char* {
    const auto it = values.find(name);
    return it == values.end() ? nullptr : it->second.c_str();
  };
}

TEST(Dx12ShadowSettings, DefaultsAndRanges) {
  const ShadowSettings defaults = read_shadow_settings(env_of({}));
  EXPECT_FALSE(defaults.enabled);
  EXPECT_EQ(defaults.map_size, 2048u);
  EXPECT_EQ(defaults.radius, 30.0f);
  EXPECT_EQ(defaults.depth_range, 150.0f);

  struct Case {
    const char* name;
    const char* value;
    uint32_t size;
  };
  // A value out of range gives the default and is not clamped: 100 becomes 2048, not 512. The
  // range is checked before the fraction is cut off, so 4096.9 gives 4096 but 8192.5 is already
  // too large. Trailing text after a number is ignored, as in 1024px, while nan and inf are
  // refused.
  const Case sizes[] = {{"KESTRIN_SHADOW_SIZE", "100", 2048},   {"", "4096.9", 4096},
                        {"", "512", 512},     {"", "8192", 8192}, {"", "8192.5", 2048},
                        {"", "big", 2048},    {"", "1024px", 1024}, {"", "nan", 2048},
                        {"", "inf", 2048},    {"", "", 2048}};
  for (const Case& c : sizes) {
    EXPECT_EQ(read_shadow_settings(env_of({{"KESTRIN_SHADOW_SIZE", c.value}})).map_size, c.size)
        << c.value;
  }
  struct FloatCase {
    const char* variable;
    const char* value;
    // A pointer to member lets one loop check a different field in each row.
    float ShadowSettings::*field;
    float expected;
  };
  // The rows pair accepted limits with refused values. Strength 1 is kept but 1.5 falls back to
  // 0.75, and a slope bias of 0 is kept and not taken for unset, while 0.2 falls back to 0.003.
  const FloatCase floats[] = {
      {"KESTRIN_SHADOW_RADIUS", "1", &ShadowSettings::radius, 30.0f},
      {"KESTRIN_SHADOW_RADIUS", "500", &ShadowSettings::radius, 500.0f},
      {"KESTRIN_SHADOW_RADIUS", "wide", &ShadowSettings::radius, 30.0f},
      {"KESTRIN_SHADOW_BIAS", "0.01", &ShadowSettings::bias, 0.01f},
      {"KESTRIN_SHADOW_BIAS", "-0.01", &ShadowSettings::bias, 0.0006f},
      {"KESTRIN_SHADOW_SLOPE_BIAS", "0.2", &ShadowSettings::slope_bias, 0.003f},
      {"KESTRIN_SHADOW_SLOPE_BIAS", "0", &ShadowSettings::slope_bias, 0.0f},
      {"KESTRIN_SHADOW_FILTER", "0", &ShadowSettings::filter_radius, 0.0f},
      {"KESTRIN_SHADOW_FILTER", "9", &ShadowSettings::filter_radius, 1.5f},
      {"KESTRIN_SHADOW_STRENGTH", "1", &ShadowSettings::strength, 1.0f},
      {"KESTRIN_SHADOW_STRENGTH", "1.5", &ShadowSettings::strength, 0.75f},
  };
  for (const FloatCase& c : floats) {
    EXPECT_EQ(read_shadow_settings(env_of({{c.variable, c.value}})).*c.field, c.expected)
        << c.variable << "=" << c.value;
  }
}

TEST(Dx12ShadowSettings, SwitchesAndFlip) {
  struct Case {
    const char* value;
    bool on;
  };
  // The switches compare text, not numbers: "0" is off, yet "00" and "debug" are on.
  const Case cases[] = {{"1", true}, {"debug", true}, {"0", false}, {"", false}, {"00", true}};
  for (const Case& c : cases) {
    EXPECT_EQ(read_shadow_settings(env_of({{"KESTRIN_SHADOWS", c.value}})).enabled, c.on) << c.value;
    EXPECT_EQ(read_bloom_settings(env_of({{"KESTRIN_BLOOM", c.value}})).enabled, c.on) << c.value;
  }
  // The flip follows another rule than the switches above: a word such as "yes" does not turn it
  // on.
  EXPECT_TRUE(read_shadow_flip(env_of({{"KESTRIN_SHADOW_FLIP", "1"}})));
  EXPECT_TRUE(read_shadow_flip(env_of({{"KESTRIN_SHADOW_FLIP", "10"}})));
  EXPECT_FALSE(read_shadow_flip(env_of({{"KESTRIN_SHADOW_FLIP", "yes"}})));
  EXPECT_FALSE(read_shadow_flip(env_of({})));
}

TEST(Dx12BloomSettings, Ranges) {
  const BloomSettings defaults = read_bloom_settings(env_of({}));
  EXPECT_EQ(defaults.intensity, 1.0f);
  EXPECT_EQ(defaults.threshold[1], 0.75f);
  EXPECT_FALSE(defaults.accumulate);
  EXPECT_EQ(defaults.blur_iterations, 2);

  // Accumulation is read as a number with an upper limit: 0.5 turns it on, but 2 is refused and
  // leaves the default, off.
  EXPECT_FALSE(read_bloom_settings(env_of({{"KESTRIN_BLOOM_ACCUMULATE", "2"}})).accumulate);
  EXPECT_TRUE(read_bloom_settings(env_of({{"KESTRIN_BLOOM_ACCUMULATE", "0.5"}})).accumulate);
  EXPECT_FALSE(read_bloom_settings(env_of({{"KESTRIN_BLOOM_ACCUMULATE", "0"}})).accumulate);
  EXPECT_FALSE(read_bloom_settings(env_of({{"KESTRIN_BLOOM_ACCUMULATE", "on"}})).accumulate);
  EXPECT_EQ(read_bloom_settings(env_of({{"KESTRIN_BLOOM_INTENSITY", "8"}})).intensity, 8.0f);
  EXPECT_EQ(read_bloom_settings(env_of({{"KESTRIN_BLOOM_INTENSITY", "8.1"}})).intensity, 1.0f);
  const BloomSettings threshold =
      read_bloom_settings(env_of({{"KESTRIN_BLOOM_THRESHOLD", "0.25"}}));
  // The variable holds a single number, which fills all three channels.
  EXPECT_EQ(threshold.threshold, (std::array<float, 3>{0.25f, 0.25f, 0.25f}));
  EXPECT_EQ(read_bloom_settings(env_of({{"KESTRIN_BLOOM_THRESHOLD", "-1"}})).threshold[0], 0.75f);
}

// Lighting blocks with helpers to place lights.
struct Blocks {
  std::vector<uint8_t> bytes;
  // Returns the new block's slot, counted from 1 because slot 0 means no lighting; the first call
  // returns 1. The block starts as zeros, so its four lights are off until light() sets them.
  uint32_t add() {
    bytes.resize(bytes.size() + kDx12LightBlockBytes, 0);
    return static_cast<uint32_t>(bytes.size() / kDx12LightBlockBytes);
  }
  // Rows are 16 bytes and the slot must come from add(), as slot 0 would wrap the offset. Light i
  // uses row 7 + 6 * i for its vector and type and row 11 + 6 * i for its colour and on flag, so
  // light 2 has rows 19 and 23.
  void set(uint32_t slot, uint32_t row, std::array<float, 4> values) {
    std::memcpy(bytes.data() + (slot - 1) * size_t{kDx12LightBlockBytes} + row * 16,
                values.data(), 16);
  }
  // Light `i`: vector, type, diffuse colour; on.
  void light(uint32_t slot, uint32_t i, std::array<float, 3> vector, float type,
             std::array<float, 3> diffuse, float on = 1.0f) {
    set(slot, 7 + 6 * i, {vector[0], vector[1], vector[2], type});
    set(slot, 11 + 6 * i, {diffuse[0], diffuse[1], diffuse[2], on});
  }
};

// Builds a batch that passes every caster condition as long as its slot has a light on. Tests then
// spoil one field at a time. The extra high bits in the address check that they are masked off
// before the comparison.
Dx12Batch caster(uint32_t slot) {
  Dx12Batch b;
  b.hardware = true;
  b.native.lighting_slot = slot;
  b.state.depth_write = 1;
  b.state.fb_address = 0x04000000 | kDisplay;
  return b;
}

TEST(Dx12ShadowCaster, Table) {
  Blocks blocks;
  const uint32_t lit = blocks.add();
  // Only the third light is on, so a test that looked at the first light alone would miss this
  // block.
  blocks.light(lit, 2, {0, 1, 0}, 0, {1, 1, 1});
  // This light has a direction and a colour but its flag is 0, which shows that the flag decides
  // and not the colour.
  const uint32_t dark = blocks.add();
  blocks.light(dark, 0, {0, 1, 0}, 0, {1, 1, 1}, 0.0f);
  struct Case {
    const char* name;
    // A plain function pointer takes only lambdas without captures, so the rows can't use lit or
    // dark and write the slots as numbers: 2 is the dark block and 3 is one past the last.
    void (*change)(Dx12Batch&);
    bool casts;
  };
  const Case cases[] = {
      {"caster", [](Dx12Batch&) {}, true},
      {"pre-transformed", [](Dx12Batch& b) { b.hardware = false; }, false},
      {"packed", [](Dx12Batch& b) { b.packed = true; }, false},
      {"no lighting slot", [](Dx12Batch& b) { b.native.lighting_slot = 0; }, false},
      {"slot beyond the blocks", [](Dx12Batch& b) { b.native.lighting_slot = 3; }, false},
      {"every light off", [](Dx12Batch& b) { b.native.lighting_slot = 2; }, false},
      {"no depth writes", [](Dx12Batch& b) { b.state.depth_write = 0; }, false},
      {"blended", [](Dx12Batch& b) { b.state.blend = 1; b.state.blend_src = 2; b.state.blend_dst = 3; }, false},
      {"samples a target", [](Dx12Batch& b) { b.samples_target = true; }, false},
      {"through", [](Dx12Batch& b) { b.state.through = 1; }, false},
      {"clear", [](Dx12Batch& b) { b.state.clear = 1; }, false},
      {"other framebuffer", [](Dx12Batch& b) { b.state.fb_address = 0x04044000; }, false},
  };
  for (const Case& c : cases) {
    // Each row starts from a fresh caster, so a failure points to the one condition that row
    // changed.
    Dx12Batch batch = caster(lit);
    c.change(batch);
    EXPECT_EQ(shadow_caster_test(batch, blocks.bytes, kDisplay), c.casts) << c.name;
  }
}

TEST(Dx12SunDirection, LuminanceWeightsAndDeduplication) {
  Blocks blocks;
  const uint32_t a = blocks.add();
  blocks.light(a, 0, {1, 0, 0}, 0, {1, 0, 0});     // weight 0.27
  blocks.light(a, 1, {0, 1, 0}, 0, {0, 1, 0});     // weight 0.67
  blocks.light(a, 2, {0, 0, 1}, 1, {1, 1, 1});     // point: ignored
  blocks.light(a, 3, {0, 0, 1}, 0, {1, 1, 1}, 0);  // off
  const uint32_t b = blocks.add();
  blocks.light(b, 0, {0, 0, 1}, 0, {0, 0, 1});     // weight 0.06

  // Callers give the sum before normalising. The helper divides by its length and applies the
  // flip, so the expected numbers can be read straight off the light weights.
  const auto expect_sun = [&](std::vector<Dx12Batch> batches, std::array<double, 3> sum,
                              bool flip, const char* name) {
    const double m = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
    const auto sun = dx12_sun_direction(batches, blocks.bytes, kDisplay, flip);
    ASSERT_TRUE(sun.has_value()) << name;
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR((*sun)[i], (flip ? -1 : 1) * sum[i] / m, 1e-6) << name;
    }
  };
  expect_sun({caster(a)}, {0.27, 0.67, 0}, false, "one block");
  // The three batches of block a add (0.27, 0.67, 0) once and block b adds 0.06 on z. Counting per
  // batch would give 0.81 and 2.01 instead.
  expect_sun({caster(a), caster(a), caster(a), caster(b)}, {0.27, 0.67, 0.06}, false,
             "a run of one block counts once");
  // Only neighbouring repeats are merged, so block a counts twice here: 2 * 0.27 = 0.54 and 2 *
  // 0.67 = 1.34.
  expect_sun({caster(a), caster(b), caster(a)}, {0.54, 1.34, 0.06}, false,
             "a block again after another counts again");
  expect_sun({caster(a), caster(b)}, {0.27, 0.67, 0.06}, true, "flipped");
  // It uses block b on purpose: if it were counted, 0.06 would appear on z and block a would be
  // added a second time.
  Dx12Batch not_caster = caster(b);
  not_caster.state.depth_write = 0;
  expect_sun({caster(a), not_caster, caster(a)}, {0.27, 0.67, 0}, false,
             "a non-caster between does not break the run");
}

// The caster test and the sun sum as first written, one light value at a
// time: the frame's single walk must give the same casters and the same
// bits of the sun.
float reference_value(const std::vector<uint8_t>& blocks, uint32_t slot, uint32_t row,
                      uint32_t column) {
  float value = 0.0f;
  // Copied with memcpy because the blocks are raw bytes. There is no bounds check here, so the
  // slot must already have been tested.
  std::memcpy(&value, blocks.data() + (slot - 1) * size_t{kDx12LightBlockBytes} +
                          (row * 4 + column) * sizeof(float),
              sizeof(float));
  return value;
}

bool reference_caster(const Dx12Batch& b, const std::vector<uint8_t>& blocks) {
  const uint32_t slot = b.native.lighting_slot;
  // The slot checks come before the light flags are read, since slot 0 or one past the end would
  // read outside the blocks. The mask drops the address's high bits and lowest four: 0x04088000
  // gives 0x88000, while 0x04044000 gives 0x44000 and fails.
  if (!b.hardware || b.packed || slot == 0 || slot > blocks.size() / kDx12LightBlockBytes ||
      b.state.depth_write == 0 || b.samples_target || b.state.through != 0 ||
      b.state.clear != 0 || (b.state.fb_address & 0x1FFFF0) != kDisplay ||
      b.blend_class() != 0) {
    return false;
  }
  for (uint32_t light = 0; light < 4; ++light) {
    if (reference_value(blocks, slot, 11 + 6 * light, 3) != 0.0f) return true;
  }
  return false;
}

std::optional<std::array<float, 3>> reference_sun(const std::vector<Dx12Batch>& batches,
                                                  const std::vector<uint8_t>& blocks,
                                                  std::vector<uint32_t>* casters, bool flip) {
  double sum[3] = {0.0, 0.0, 0.0};
  uint32_t previous_slot = 0;
  for (uint32_t i = 0; i < batches.size(); ++i) {
    // Skipping happens before previous_slot is touched, so a non-caster leaves the current run
    // unbroken.
    if (!reference_caster(batches[i], blocks)) continue;
    casters->push_back(i);
    const uint32_t slot = batches[i].native.lighting_slot;
    // The batch is already in the caster list at this point; only its lights are skipped. Starting
    // previous_slot at 0 is enough for the first caster, since no caster has slot 0.
    if (slot == previous_slot) continue;
    previous_slot = slot;
    for (uint32_t light = 0; light < 4; ++light) {
      if (reference_value(blocks, slot, 11 + 6 * light, 3) == 0.0f ||
          reference_value(blocks, slot, 7 + 6 * light, 3) != 0.0f) {
        continue;
      }
      const uint32_t diffuse = 11 + 6 * light;
      // The constants are doubles, so the sum is carried in double. Using float, or regrouping the
      // terms, could change the last bits and break the byte comparison in the random test.
      const double weight = 0.27 * reference_value(blocks, slot, diffuse, 0) +
                            0.67 * reference_value(blocks, slot, diffuse, 1) +
                            0.06 * reference_value(blocks, slot, diffuse, 2);
      for (uint32_t c = 0; c < 3; ++c) {
        sum[c] += weight * reference_value(blocks, slot, 7 + 6 * light, c);
      }
    }
  }
  const double m = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
  // The finite test catches NaN and infinity from bad light vectors, and the second test catches
  // lights that cancel out, before anything is divided by m.
  if (!std::isfinite(m) || !(m > 1e-6)) return std::nullopt;
  const double sign = flip ? -1.0 : 1.0;
  return std::array<float, 3>{static_cast<float>(sign * sum[0] / m),
                              static_cast<float>(sign * sum[1] / m),
                              static_cast<float>(sign * sum[2] / m)};
}

TEST(Dx12SunDirection, OneWalkEqualsTheStepByStepComputation) {
  // A fixed seed repeats the same engine output on every run, so a failing round can be reproduced
  // with the same standard library.
  std::mt19937 random(48);
  const auto pick = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
  const auto any_float = [&] {
    const float values[] = {0.0f, 1.0f, -0.5f, 0.3f, 2.0f,
                            std::numeric_limits<float>::quiet_NaN()};
    // About one value in 40 comes from the special list and one in 240 is NaN: often enough to
    // reach those paths, rare enough that many rounds still have a sun.
    return pick(40) == 0 ? values[pick(6)] : std::uniform_real_distribution<float>(-1, 1)(random);
  };
  for (int round = 0; round < 200; ++round) {
    Blocks blocks;
    const uint32_t block_count = 1 + pick(12);
    for (uint32_t i = 0; i < block_count; ++i) {
      const uint32_t slot = blocks.add();
      for (uint32_t light = 0; light < 4; ++light) {
        // A light is directional in 7 cases of 9: two thirds by the outer choice, plus a zero from
        // the inner one. Two thirds of the lights are on.
        blocks.light(slot, light, {any_float(), any_float(), any_float()},
                     static_cast<float>(pick(3) == 0 ? pick(3) : 0),
                     {any_float(), any_float(), any_float()}, pick(3) == 0 ? 0.0f : 1.0f);
      }
    }
    std::vector<Dx12Batch> batches(pick(40));
    uint32_t slot = 1;
    for (Dx12Batch& b : batches) {
      // The slot is redrawn for about a third of the batches, which makes runs. With 5 blocks the
      // draw covers 0 to 6, where 0 means none and 6 lies past the end.
      if (pick(3) == 0) slot = pick(block_count + 2);  // runs of a slot; 0 and beyond too
      b = caster(slot);
      // Eight of the twelve outcomes each spoil one condition and the other four leave a normal
      // caster, so runs are often interrupted by non-casters.
      switch (pick(12)) {
        case 0: b.hardware = false; break;
        case 1: b.packed = true; break;
        case 2: b.state.depth_write = 0; break;
        case 3: b.state.blend = 1; b.state.blend_src = 2; b.state.blend_dst = 3; break;
        case 4: b.samples_target = true; break;
        case 5: b.state.through = 1; break;
        case 6: b.state.clear = 1; break;
        case 7: b.state.fb_address = 0x04044000; break;
        default: break;
      }
    }
    const bool flip = pick(2) == 0;
    std::vector<uint32_t> expected_casters;
    const auto expected = reference_sun(batches, blocks.bytes, &expected_casters, flip);
    std::vector<uint32_t> casters{99};  // emptied first
    const auto sun = dx12_sun_and_casters(batches, blocks.bytes, kDisplay, flip, &casters);
    EXPECT_EQ(casters, expected_casters) << round;
    EXPECT_EQ(dx12_shadow_casters(batches, blocks.bytes, kDisplay), expected_casters) << round;
    ASSERT_EQ(sun.has_value(), expected.has_value()) << round;
    if (sun) {
      // Bytes are compared instead of floats, so a different rounding or the sign of a zero counts
      // as a failure.
      EXPECT_EQ(std::memcmp(sun->data(), expected->data(), sizeof(float) * 3), 0) << round;
    }
  }
}

TEST(Dx12SunDirection, NoSunWithoutDirectionalLights) {
  Blocks blocks;
  const uint32_t points = blocks.add();
  blocks.light(points, 0, {0, 1, 0}, 1, {1, 1, 1});
  blocks.light(points, 1, {1, 0, 0}, 2, {1, 1, 1});
  EXPECT_FALSE(dx12_sun_direction(std::vector{caster(points)}, blocks.bytes, kDisplay, false));
  // The two directional lights have equal weight and opposite vectors, so the sum has length 0 and
  // gives no direction to normalise.
  const uint32_t opposed = blocks.add();
  blocks.light(opposed, 0, {0, 1, 0}, 0, {1, 1, 1});
  blocks.light(opposed, 1, {0, -1, 0}, 0, {1, 1, 1});
  EXPECT_FALSE(dx12_sun_direction(std::vector{caster(opposed)}, blocks.bytes, kDisplay, false));

  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (const std::array<float, 3> bad :
       {std::array<float, 3>{nan, 1, 0}, std::array<float, 3>{inf, 1, 0}}) {
    Blocks b;
    const uint32_t slot = b.add();
    b.light(slot, 0, bad, 0, {1, 1, 1});
    EXPECT_FALSE(dx12_sun_direction(std::vector{caster(slot)}, b.bytes, kDisplay, false));
  }
  const ShadowSettings settings;
  const Dx12SunBlock zero{};
  // Without a sun the whole block is zero even though shadows are passed as enabled, so the flag
  // at index 12 is 0 as well.
  EXPECT_EQ(build_sun_block(std::nullopt, settings, true), zero);
}

TEST(Dx12SunBlock, MatchesTheReferenceTable) {
  ShadowSettings settings;
  // Not the default of 2048, so the check at index 13 shows that the size comes from the settings.
  settings.map_size = 4096;
  for (const auto& c : sun_and_rays::kSunCases) {
    const Dx12SunBlock block =
        build_sun_block(std::array<float, 3>{c.sun[0], c.sun[1], c.sun[2]}, settings, true);
    for (int row = 0; row < 3; ++row) {
      for (int i = 0; i < 3; ++i) {
        // The table packs three numbers to a row while the block keeps four, so the indices
        // differ: row 2, column 1 is c.rows[7] but block[9]. The fourth values are checked
        // separately below.
        const double expected = c.rows[3 * row + i];
        // The tolerance scales with the expected value, and the small constant leaves room where
        // that value is 0.
        EXPECT_NEAR(block[4 * row + i], expected, 1e-6 * std::fabs(expected) + 1e-12) << row << "," << i;
      }
    }
    EXPECT_EQ(block[3], 0.0f);
    EXPECT_EQ(block[7], 0.0f);
    EXPECT_EQ(block[11], 0.5f);
    EXPECT_EQ((std::array<float, 4>{block[12], block[13], block[14], block[15]}),
              (std::array<float, 4>{1.0f, 4096.0f, 0.0006f, 1.5f}));
    EXPECT_EQ((std::array<float, 4>{block[16], block[17], block[18], block[19]}),
              (std::array<float, 4>{0.003f, 0.75f, 0.0f, 0.0f}));
    EXPECT_EQ((std::array<float, 4>{block[20], block[21], block[22], block[23]}),
              (std::array<float, 4>{c.sun[0], c.sun[1], c.sun[2], 0.0f}));
  }
  // |s.y| exactly 0.95: up is (1, 0, 0), so right = up x s has no x part.
  const auto& steep = sun_and_rays::kSunCases[2];
  EXPECT_EQ(build_sun_block(std::array<float, 3>{steep.sun[0], steep.sun[1], steep.sun[2]},
                            settings, false)[0],
            0.0f);
  // Index 12 follows the last argument: with a valid sun but shadows disabled it is 0.
  EXPECT_EQ(build_sun_block(std::array<float, 3>{0.6f, 0.8f, 0.0f}, settings, false)[12], 0.0f);
}

TEST(Dx12ShadowPlan, PipelinesConstantsAndTopology) {
  Blocks blocks;
  const uint32_t slot = blocks.add();
  blocks.light(slot, 0, {0, 1, 0}, 0, {1, 1, 1});
  Dx12Batch plain = caster(slot);
  Dx12Batch cutout = caster(slot);
  cutout.state.alpha_test = 1;
  cutout.state.textured = 1;
  cutout.texture_key = 7;
  // It asks for a cutout, but the lookup passed to the planner only knows key 7, so it is planned
  // as a plain draw instead of being dropped.
  Dx12Batch no_resource = cutout;
  no_resource.texture_key = 8;
  Dx12Batch strip = caster(slot);
  strip.native.primitive = 4;
  // The changed scale is what makes the planner send constants for this batch, and again for the
  // plain one after it, which goes back to the old scale.
  strip.native.uv_scale[0] = 2.0f;
  Dx12Batch skipped = caster(slot);
  skipped.state.clear = 1;
  const std::vector<Dx12Batch> batches{plain, cutout, skipped, no_resource, strip, plain};
  const auto draws = plan_shadow_draws(batches, blocks.bytes, kDisplay,
                                       [](const Dx12Batch& b) { return b.texture_key == 7; });
  struct Expect {
    uint32_t batch;
    bool cutout, send, strip;
  };
  // Batch numbers index the original list, so the skipped clear leaves a gap at 2. Draws 1 and 3
  // send nothing because their constants match those already sent, even though the cutout choice
  // changes between them.
  const Expect expected[] = {{0, false, true, false},  {1, true, false, false},
                             {3, false, false, false}, {4, false, true, true},
                             {5, false, true, false}};
  // Must stop the test on a mismatch, since the loop indexes expected by the number of draws.
  ASSERT_EQ(draws.size(), std::size(expected));
  for (size_t i = 0; i < draws.size(); ++i) {
    EXPECT_EQ(draws[i].batch, expected[i].batch) << i;
    EXPECT_EQ(draws[i].cutout, expected[i].cutout) << i;
    EXPECT_EQ(draws[i].send_constants, expected[i].send) << i;
    EXPECT_EQ(draws[i].strip, expected[i].strip) << i;
  }
}

}  // namespace
}  // namespace tervalo
