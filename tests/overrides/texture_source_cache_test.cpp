// The texture source cache: hits while the guest bytes stay equal and the
// answer is alive (or is "none"), misses that replace an entry, batched
// eviction, and the two process-wide instances with their exit report.

#include "overrides/texture_source_cache.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace kestrin::overrides {
namespace {

using Bytes = std::vector<uint8_t>;

// Only the address varies, so two keys made here are equal exactly when their addresses are.
TextureSourceKey key_at(uint32_t address) {
  TextureSourceKey key;
  key.address = address;
  key.width = 8;
  key.height = 8;
  key.buffer_width = 8;
  key.format = 5;
  return key;
}

// A cache and a lookup double that counts its calls and answers `answer`.
class SourceCache : public ::testing::Test {
 protected:
  // The lambda reads answer_ when it runs, so a test can swap answer_ between calls to change what
  // the next miss stores. lookups_ lives outside the cache and shows whether the lookup really
  // ran.
  std::shared_ptr<const Texture> bind(const TextureSourceKey& key, const Bytes& texels, const Bytes& clut = {}) {
    return cache_.find_or_decode(key, texels, clut, [&] {
      ++lookups_;
      return answer_;
    });
  }
  void expect_counts(uint64_t hits, uint64_t misses, int lookups) const {
    EXPECT_EQ(hits, cache_.hits);
    EXPECT_EQ(misses, cache_.misses);
    EXPECT_EQ(lookups, lookups_);
  }
  // Recomputes from the entries what source_bytes keeps as a running total, so a replacement that
  // fails to subtract the old sizes shows up.
  uint64_t held_bytes() const {
    uint64_t bytes = 0;
    for (const auto& [key, entry] : cache_.entries) bytes += entry.texel_bytes.size() + entry.clut_bytes.size();
    return bytes;
  }

  TextureSourceCache cache_;
  // The fixture's strong reference. The cache does not keep a texture alive, so assigning a new
  // one here ends the old one's life.
  std::shared_ptr<const Texture> answer_ = std::make_shared<const Texture>();
  int lookups_ = 0;
};

TEST_F(SourceCache, EqualBytesHitWithoutTheLookup) {
  const Bytes texels(64, 7), clut(1024, 9);
  EXPECT_EQ(answer_, bind(key_at(0x08800000), texels, clut));
  EXPECT_EQ(answer_, bind(key_at(0x08800000), texels, clut));
  expect_counts(1, 1, 1);
  // The 64 texel and 1024 CLUT bytes are counted once, while use_counter moves on the miss and on
  // the hit.
  EXPECT_EQ(1088u, cache_.source_bytes);
  EXPECT_EQ(2u, cache_.use_counter);
}

TEST_F(SourceCache, ChangedBytesUnderTheSameKeyReplaceTheEntry) {
  struct Case {
    const char* what;
    Bytes texels, clut;
  };
  const Case cases[] = {
      {"a texel byte", Bytes{1, 2, 3, 5}, Bytes{8, 8}},
      {"a CLUT byte", Bytes{1, 2, 3, 4}, Bytes{8, 9}},
      {"a longer texel span", Bytes{1, 2, 3, 4, 0}, Bytes{8, 8}},
      {"no CLUT", Bytes{1, 2, 3, 4}, Bytes{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextureSourceCache fresh;
    // Assigning an empty cache clears entries and counters between cases; lookups_ belongs to the
    // fixture and needs its own reset.
    cache_ = fresh;
    lookups_ = 0;
    bind(key_at(0x08800000), Bytes{1, 2, 3, 4}, Bytes{8, 8});
    bind(key_at(0x08800000), c.texels, c.clut);
    expect_counts(0, 2, 2);
    ASSERT_EQ(1u, cache_.entries.size());
    EXPECT_EQ(c.texels, cache_.entries.begin()->second.texel_bytes);
    // The replaced entry's 4 + 2 bytes must leave the total: the longer span ends at 5 + 2 = 7,
    // not 13.
    EXPECT_EQ(c.texels.size() + c.clut.size(), cache_.source_bytes);
  }
}

TEST_F(SourceCache, ARemovedAnswerIsHitAndAReleasedTextureLookedUpAgain) {
  const Bytes texels(16, 1);
  answer_ = nullptr;
  // A null answer is a remembered result, unlike a texture that has expired: the first call misses
  // and the next two hit.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(nullptr, bind(key_at(0x08800000), texels));
  expect_counts(2, 1, 1);

  answer_ = std::make_shared<const Texture>();
  bind(key_at(0x08900000), texels);
  const std::weak_ptr<const Texture> first = answer_;
  answer_ = std::make_shared<const Texture>();  // every user dropped the first
  ASSERT_TRUE(first.expired());
  EXPECT_EQ(answer_, bind(key_at(0x08900000), texels));
  // The released texture is a miss although its bytes still match, and its entry is replaced, not
  // added: misses go from 1 to 3 while two entries remain.
  expect_counts(2, 3, 3);
  EXPECT_EQ(2u, cache_.entries.size());
  EXPECT_EQ(held_bytes(), cache_.source_bytes);
}

TEST_F(SourceCache, EvictionAtEightThousandEntriesKeepsTheNewestSixThousand) {
  const Bytes texels(4, 3);
  for (uint32_t i = 0; i < 8191; ++i) bind(key_at(i * 16), texels);
  bind(key_at(8191 * 16), texels);
  EXPECT_EQ(8192u, cache_.entries.size());
  // Keep the oldest entry in use: it survives the batch.
  bind(key_at(0), texels);
  bind(key_at(8192 * 16), texels);
  // A full cache of 8192 drops its 2048 least recently used entries and then takes the new one:
  // 8192 - 2048 + 1 = 6145. Entry 0 was just used, so entries 1 to 2048 go and 2049 is the oldest
  // untouched survivor.
  EXPECT_EQ(6145u, cache_.entries.size());
  EXPECT_TRUE(cache_.entries.contains(key_at(0)));
  EXPECT_FALSE(cache_.entries.contains(key_at(16)));
  EXPECT_FALSE(cache_.entries.contains(key_at(2048 * 16)));
  EXPECT_TRUE(cache_.entries.contains(key_at(2049 * 16)));
  EXPECT_EQ(6145u * 4, cache_.source_bytes);
  expect_counts(1, 8193, 8193);
}

TEST_F(SourceCache, BytesAboveTheLimitEvictDownToThreeQuartersAndAHugeSourceIsNeverStored) {
  // Two sources of 200 MiB and one of 100 MiB fill 500 MiB; another 100 MiB
  // passes 512 MiB, and the oldest go until 384 MiB hold the new one too.
  {
    // All sources are views into this one buffer. The cache stores its own copies, so the buffer
    // can be freed at the end of the block.
    const Bytes buffer(200u << 20, 1);
    const std::span<const uint8_t> big(buffer), small = big.first(100u << 20);
    const auto produce = [&] { return answer_; };
    cache_.find_or_decode(key_at(0x100), big, {}, produce);
    cache_.find_or_decode(key_at(0x200), big, {}, produce);
    cache_.find_or_decode(key_at(0x300), small, {}, produce);
    EXPECT_EQ(500ull << 20, cache_.source_bytes);
    cache_.find_or_decode(key_at(0x400), small, {}, produce);
  }
  // 500 + 100 = 600 MiB is over the limit. Dropping 0x100 leaves 400, still above 384, so 0x200
  // goes too and 200 MiB remain in 0x300 and 0x400.
  EXPECT_EQ(2u, cache_.entries.size());
  EXPECT_FALSE(cache_.entries.contains(key_at(0x100)));
  EXPECT_FALSE(cache_.entries.contains(key_at(0x200)));
  EXPECT_EQ(200ull << 20, cache_.source_bytes);

  // One byte over 512 MiB: answered, never copied (the span is not read).
  const uint8_t byte = 0;
  // Only one byte backs this span, so the size has to be checked before any compare or copy. The
  // unchanged total below shows that an oversized source evicts nothing either.
  const std::span<const uint8_t> huge(&byte, TextureSourceCache::kMaxBytes + 1);
  EXPECT_EQ(answer_, cache_.find_or_decode(key_at(0x500), huge, {}, [&] { return answer_; }));
  EXPECT_FALSE(cache_.entries.contains(key_at(0x500)));
  EXPECT_EQ(200ull << 20, cache_.source_bytes);
}

TEST(TextureSourceKey, OrdersByItsValuesFirstMostSignificant) {
  TextureSourceKey a, b;
  a.address = 1;
  b.level = 7;
  EXPECT_LT(b, a);  // address decides before level
  b.address = 1;
  EXPECT_LT(a, b);
  a.clut_entry_size = 4;
  // Addresses are equal now, and a's larger clut_entry_size outweighs b's larger level.
  EXPECT_LT(b, a);
}

TEST(TextureSourceCaches, ReportWritesInstanceOneFirstOnlyWhenTracedAndCreated) {
  // The instances are shared by the whole process, so the test starts by dropping what earlier
  // tests may have created.
  reset_texture_source_caches();
  const test_support::ScopedEnv trace("KESTRIN_TRACE_TEXTURE_CACHE", "");
  testing::internal::CaptureStderr();
  report_texture_source_caches();
  EXPECT_EQ("", testing::internal::GetCapturedStderr());

  TextureSourceCache& gamepad = texture_source_cache(false);
  EXPECT_NE(&gamepad, &texture_source_cache(true));
  gamepad.hits = 12;
  gamepad.misses = 3;
  texture_source_cache(true).misses = 1;
  testing::internal::CaptureStderr();
  report_texture_source_caches();
  // The line for `true` comes first although the `false` instance was created first: the order is
  // fixed, not that of creation.
  EXPECT_EQ(
      "[overrides] texture source cache hits=0 misses=1\n"
      "[overrides] texture source cache hits=12 misses=3\n",
      testing::internal::GetCapturedStderr());
  {
    // Both instances still exist with counts, so the silence here comes from the variable alone.
    const test_support::ScopedEnv off("KESTRIN_TRACE_TEXTURE_CACHE", std::nullopt);
    testing::internal::CaptureStderr();
    report_texture_source_caches();
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
  }
  reset_texture_source_caches();
  EXPECT_EQ(0u, texture_source_cache(false).hits);
  // The check above asked for an instance again, so a second reset is needed to leave none to
  // later tests.
  reset_texture_source_caches();
}

}  // namespace
}  // namespace kestrin::overrides
