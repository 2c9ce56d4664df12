/*
 * Exercises the texture cache from key to GPU copy, along with samplers, the widescreen HUD, host
 * draw counts and normal maps. A draw state is hashed to a key, an upload stores an entry under it
 * and queues the key, and upload_pending_textures later copies the pixels through a frame slot's
 * ring or a separate buffer. The tests steer this through shared state: frame_counter decides
 * which entries may be evicted, and fence values decide when a view pair can be reused. Settings
 * and environment variables are put in place before start_native().
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <numeric>

#include "gpu/dx12/dx12_entry_points.h"
#include "gpu/dx12/dx12_samplers.h"
#include "gpu/dx12/dx12_textures.h"
#include "tests/gpu/dx12_fixture.h"

namespace tervalo {
namespace {

using test_support::Dx12CoreTest;

// A textured 32-bit state whose key follows the address.
GeDrawState texture_state(uint32_t address, uint32_t width = 4, uint32_t height = 4) {
  GeDrawState state;
  state.textured = 1;
  // Format 3 is the direct 32-bit one: its uploads are counted in decoded_direct32 and take 4
  // bytes a pixel.
  state.tex_format = 3;
  state.tex_address = address;
  state.tex_buffer_width = width;
  state.tex_width = width;
  state.tex_height = height;
  return state;
}

// The pattern wraps at 256 (index 36 gives 253, index 37 gives 4 with seed 1). As 7 is odd, 256
// bytes in a row all differ, so a row copied from the wrong place shows up.
std::vector<uint8_t> pixels(uint64_t bytes, uint8_t seed = 1) {
  std::vector<uint8_t> out(bytes);
  for (uint64_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(i * 7 + seed);
  return out;
}

// Looking up with at() throws for a key that is not cached, which fails the test instead of adding
// an empty entry.
uint32_t texture_id(uint64_t key) { return dx12_state().textures.at(key).texture.get()->id; }

bool in_deferred(const Dx12FrameSlot& slot, uint32_t id) {
  return std::any_of(slot.deferred_releases.begin(), slot.deferred_releases.end(),
                     [&](const Dx12Ref& r) { return r.get()->id == id; });
}

TEST(Dx12Textures, MipChainBytes) {
  struct Case {
    uint32_t width, height, levels;
    std::optional<uint64_t> bytes;
  };
  // Each side halves per level but stops at 1, at 4 bytes a pixel. 4x4 with three levels is 64 +
  // 16 + 4 = 84, 3x3 with two is 36 + 4 = 40, and 1x1 repeats 4 bytes for all eight levels.
  const Case cases[] = {
      {4, 4, 3, 84},
      {3, 3, 2, 40},
      {1, 1, 8, 32},
      {8, 2, 4, 64 + 16 + 8 + 4},
      {0xFFFFFFFF, 0xFFFFFFFF, 1, std::nullopt},
      {0x80000000, 0x80000000, 1, std::nullopt},  // exactly 2^64
      {0x80000000, 0x7FFFFFFF, 2, std::nullopt},  // the sum wraps
  };
  // In the last case the first level, 2^64 - 2^33 bytes, still fits 64 bits; adding 2^62 - 2^32
  // for the second does not. Both the products and the running sum therefore need an overflow
  // check.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << c.levels);
    EXPECT_EQ(c.bytes, dx12_mip_chain_bytes(c.width, c.height, c.levels));
  }
}

TEST(Dx12Textures, KeyOfAPlainStateAndTheStoredKey) {
  GeDrawState tex;
  // One level of zeros: combine(0xcbf29ce484222325, 1), then 4 + 1 + 6 + 11
  // zero values.
  uint64_t h = dx12_combine(0xcbf29ce484222325ull, 1);
  EXPECT_EQ(0x0629c6f72cf9ed3aull, h);
  for (int i = 0; i < 22; ++i) h = dx12_combine(h, 0);
  EXPECT_EQ(h, dx12_texture_key(tex));
  // The GPU palette flag is part of the key, so the same texture with and without it gets two
  // cache entries.
  tex.gpu_palette = 1;
  EXPECT_NE(h, dx12_texture_key(tex));
  // A nonzero stored key is returned as it is, whatever the other fields say; here gpu_palette is
  // still set.
  tex.texture_key = 42;
  EXPECT_EQ(42u, dx12_texture_key(tex));
  // A per-level value of 0 reads as the level-0 field.
  GeDrawState a = texture_state(0x04100000);
  GeDrawState b = a;
  b.level_address[0] = a.tex_address;
  b.level_width[0] = a.tex_width;
  EXPECT_EQ(dx12_texture_key(a), dx12_texture_key(b));
}

TEST(Dx12Textures, ContentHashIsFnv1a64WithItsBasis) {
  // With no bytes the hash is its start value, which is not the one the texture key starts from. A
  // byte is XORed in before the multiplication, and the order matters to the result.
  EXPECT_EQ(0x14650fb0739d0383ull, dx12_content_hash({}));
  const uint8_t one[] = {0x61};
  EXPECT_EQ((0x14650fb0739d0383ull ^ 0x61) * 0x100000001b3ull, dx12_content_hash(one));
}

TEST_F(Dx12CoreTest, SameBytesUploadOnceAndChangedBytesRetireBehindBothSlots) {
  start_native();
  const GeDrawState tex = texture_state(0x08800000);
  const uint64_t key = dx12_texture_key(tex);
  ASSERT_TRUE(dx12_upload_texture_levels(tex, 4, 4, 3, pixels(84)));
  const uint32_t first = texture_id(key);
  const uint32_t pair = state().textures.at(key).srv_pair;
  EXPECT_EQ(1u, state().status.uploads);
  EXPECT_EQ(84u, state().texture_cache_bytes);
  EXPECT_EQ(3u, state().status.uploaded_levels);
  EXPECT_EQ(1u, state().status.decoded_direct32);
  EXPECT_EQ(1u, state().status.features_2[0]);

  // Equal bytes under a known key count as a hit: no new resource, and the texture keeps its id.
  ASSERT_TRUE(dx12_upload_texture_levels(tex, 4, 4, 3, pixels(84)));
  EXPECT_EQ(1u, state().status.uploads);
  EXPECT_EQ(1u, state().status.tex_hits);
  EXPECT_EQ(first, texture_id(key));

  std::vector<uint8_t> changed = pixels(84);
  // One bit of the very last byte, in the 1x1 level, is flipped, so a comparison of the first
  // level alone would miss the change.
  changed[83] ^= 1;
  ASSERT_TRUE(dx12_upload_texture_levels(tex, 4, 4, 3, std::move(changed)));
  EXPECT_EQ(2u, state().status.uploads);
  // Replacing an entry's content is not an eviction. The old 84 bytes are taken off before the new
  // ones are added, so the total stays at 84, not 168.
  EXPECT_EQ(0u, state().status.tex_evictions);
  EXPECT_NE(first, texture_id(key));
  EXPECT_EQ(84u, state().texture_cache_bytes);
  EXPECT_EQ(1u, state().textures.size());
  // The pair came back at once (no frame is in flight) and was taken again.
  EXPECT_EQ(pair, state().textures.at(key).srv_pair);
  EXPECT_EQ(1u, state().status.srv_pairs_reused);
  // The old texture lives until both slots let it go.
  ASSERT_TRUE(in_deferred(state().frame_slots[0], first));
  ASSERT_TRUE(in_deferred(state().frame_slots[1], first));
  // Each slot holds its own reference, as either frame may still be drawing with the texture.
  // Dropping one must not release it; dropping the second does.
  state().frame_slots[0].deferred_releases.clear();
  EXPECT_EQ(0, std::count(api.released.begin(), api.released.end(), first));
  state().frame_slots[1].deferred_releases.clear();
  EXPECT_EQ(1, std::count(api.released.begin(), api.released.end(), first));
}

TEST_F(Dx12CoreTest, BadTextureArgumentsAreRefusedAndThePixelsFreed) {
  start_native();
  struct Case {
    const char* name;
    uint32_t width, height, levels;
    uint64_t bytes;
    bool textured;
  };
  const Case cases[] = {
      {"zero width", 0, 4, 1, 16, true},
      {"zero height", 4, 0, 1, 16, true},
      {"no levels", 4, 4, 0, 64, true},
      {"nine levels", 4, 4, 9, 88, true},
      {"size mismatch", 4, 4, 1, 63, true},
      {"overflowing size", 0xFFFFFFFF, 0xFFFFFFFF, 2, 16, true},
      {"untextured", 4, 4, 1, 64, false},
  };
  const int made = api.count("create_resource");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GeDrawState tex = texture_state(0x08800000);
    tex.textured = c.textured ? 1 : 0;
    // The bytes get a name so that the vector can be looked at after the call: create_texture
    // takes the pixels over even when it refuses them.
    std::vector<uint8_t> bytes = pixels(c.bytes);
    EXPECT_FALSE(state().create_texture(tex, c.width, c.height, c.levels, std::move(bytes)));
    EXPECT_TRUE(bytes.empty());
  }
  EXPECT_TRUE(state().textures.empty());
  // The arguments are checked before the API is touched, so a refused texture costs no resource.
  EXPECT_EQ(made, api.count("create_resource"));
  EXPECT_FALSE(dx12_upload_texture_raw(texture_state(0x08800000), 4, 4, {}));
}

TEST_F(Dx12CoreTest, EvictionTakesTheOldestByLastUseAndNeverTheCurrentFrame) {
  host_settings().Rendering.TextureCacheEntries = 256;
  start_native();
  std::vector<GeDrawState> states;
  for (uint32_t i = 0; i < 300; ++i) {
    // Fifty textures go into each frame: 0 to 49 in frame 1, 50 to 99 in frame 2, and the last
    // fifty in frame 6.
    state().frame_counter = 1 + i / 50;
    states.push_back(texture_state(0x08800000 + i * 0x100, 1, 1));
    ASSERT_TRUE(dx12_upload_texture_raw(states.back(), 1, 1, pixels(4)));
    if (i == 200) {
      // The lookup also marks the entry as used. Index 200 falls in frame 1 + 200 / 50 = 5, which
      // moves the first texture out of the oldest group.
      ASSERT_TRUE(dx12_texture_cached(states[0]));  // used again in frame 5
    }
  }
  EXPECT_EQ(256u, state().textures.size());
  // From the 257th texture on, each upload pushes one out: 300 - 256 = 44. Frame 1 still has 49
  // candidates without the first texture, so frame 2's are not reached.
  EXPECT_EQ(44u, state().status.tex_evictions);
  // Only frame 1's textures went, and not the one used again.
  EXPECT_TRUE(dx12_texture_cached(states[0]));
  int gone = 0;
  for (uint32_t i = 0; i < 300; ++i) {
    const bool cached = state().textures.count(dx12_texture_key(states[i])) != 0;
    if (!cached) {
      ++gone;
      EXPECT_LT(i, 50u) << i;
    }
  }
  EXPECT_EQ(44, gone);
  EXPECT_EQ(256u * 4, state().texture_cache_bytes);

  // Every entry used in this frame: creation fails and counts.
  state().frame_counter = 10;
  // Touching the cached entries in frame 10 leaves nothing that may be evicted. The next upload
  // then has to fail, and the cache stays at 256 entries.
  for (const GeDrawState& s : states) dx12_texture_cached(s);
  EXPECT_FALSE(dx12_upload_texture_raw(texture_state(0x09000000, 1, 1), 1, 1, pixels(4)));
  EXPECT_EQ(1u, state().status.texture_create_failures);
  EXPECT_EQ(256u, state().textures.size());
}

TEST_F(Dx12CoreTest, TheByteLimitEvictsToo) {
  host_settings().Rendering.TextureCacheMB = 32;
  start_native();
  const uint64_t mib = 0x100000;
  state().frame_counter = 1;
  // 1024 x 4096 x 4 bytes is 16 MiB. Two such textures fill the 32 MiB limit exactly, which is
  // still allowed; the 4 bytes after them are what forces an eviction.
  ASSERT_TRUE(dx12_upload_texture_raw(texture_state(0x08800000, 1024, 4096), 1024, 4096,
                                      pixels(16 * mib)));
  // Moving to frame 2 makes the first texture evictable while the second, used in the current
  // frame, is protected.
  state().frame_counter = 2;
  ASSERT_TRUE(dx12_upload_texture_raw(texture_state(0x08900000, 1024, 4096), 1024, 4096,
                                      pixels(16 * mib)));
  EXPECT_EQ(0u, state().status.tex_evictions);
  ASSERT_TRUE(dx12_upload_texture_raw(texture_state(0x08A00000, 1, 1), 1, 1, pixels(4)));
  EXPECT_EQ(1u, state().status.tex_evictions);
  EXPECT_EQ(16 * mib + 4, state().texture_cache_bytes);
}

TEST_F(Dx12CoreTest, SrvPairsWaitForTheLaterSlotFence) {
  start_native();
  Dx12Object* fence = state().fence.get();
  state().frame_slots[0].fence_value = 7;
  state().frame_slots[1].fence_value = 9;
  // At 8 the fence has passed slot 0's value of 7 but not slot 1's 9. The pair may be in use by
  // either frame, so it is parked with the larger value.
  fence->completed = 8;
  state().free_srv_pair(0);  // ignored
  state().free_srv_pair(41);
  EXPECT_TRUE(state().free_srv_pairs.empty());
  ASSERT_EQ(1u, state().deferred_srv_frees.size());
  EXPECT_EQ(9u, state().deferred_srv_frees[0].second);
  state().reclaim_srv_pairs();
  EXPECT_TRUE(state().free_srv_pairs.empty());
  // Reaching the value is enough: at exactly 9 the pair moves from the deferred list to the free
  // list.
  fence->completed = 9;
  state().reclaim_srv_pairs();
  EXPECT_EQ(std::vector<uint32_t>{41}, state().free_srv_pairs);
  EXPECT_TRUE(state().deferred_srv_frees.empty());
  // With the fence passed a pair returns at once.
  state().free_srv_pair(43);
  EXPECT_EQ(43u, state().free_srv_pairs.back());
}

TEST_F(Dx12CoreTest, TheSrvHeapRunningOutFailsCreationAndReleasesTheTexture) {
  start_native();
  // A texture takes two neighbouring SRV slots, and from 0xFFFF there is no room for both.
  state().next_srv_slot = 0xFFFF;
  const int live = api.live;
  EXPECT_FALSE(dx12_upload_texture_raw(texture_state(0x08800000, 1, 1), 1, 1, pixels(4)));
  EXPECT_EQ(1u, state().status.texture_create_failures);
  // The live count is back where it was, so a resource made before the slots ran out is not left
  // behind.
  EXPECT_EQ(live, api.live);
  EXPECT_TRUE(state().textures.empty());
}

TEST_F(Dx12CoreTest, AFailedTextureCreationIsLoggedAndKeepsNothing) {
  start_native();
  // Adding 1 to the calls made so far picks the very next create_resource, the one for this
  // texture.
  api.fail("create_resource", api.count("create_resource") + 1, kDx12OutOfMemory);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(dx12_upload_texture_raw(texture_state(0x08800000, 1, 1), 1, 1, pixels(4)));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos,
            err.find("[dx12] dx12 texture create: CreateCommittedResource(texture) failed "
                     "(HRESULT=0x8007000E)"))
      << err;
  EXPECT_TRUE(state().textures.empty());
  EXPECT_EQ(0u, state().texture_cache_bytes);
}

TEST_F(Dx12CoreTest, UploadsGoThroughTheRingAtAlignedPlaces) {
  start_native();
  Dx12FrameSlot& slot = state().frame_slots[0];
  ASSERT_NE(nullptr, slot.upload_ring_cpu);
  slot.ring_cursor = 100;
  const GeDrawState tex = texture_state(0x08800000);
  const std::vector<uint8_t> bytes = pixels(84);
  // The upload gets a copy, because the original bytes are compared with the ring's content
  // further down.
  ASSERT_TRUE(dx12_upload_texture_levels(tex, 4, 4, 3, std::vector<uint8_t>(bytes)));
  api.calls.clear();
  state().upload_pending_textures(slot);
  ASSERT_EQ(3u, api.texture_copies.size());
  const uint32_t ring = slot.upload_ring.get()->id;
  // Copies start at multiples of 512 and rows are 256 apart. The cursor at 100 rounds up to 512;
  // level 0 ends at 512 + 3 * 256 + 16 = 1296, so level 1 starts at 1536; that ends at 1800, so
  // level 2 starts at 2048.
  const uint64_t offsets[] = {512, 1536, 2048};
  const uint32_t sizes[] = {4, 2, 1};
  uint64_t pixel = 0;
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(ring, api.texture_copies[i].buffer);
    EXPECT_EQ(i, api.texture_copies[i].level);
    EXPECT_EQ(offsets[i], api.texture_copies[i].offset);
    for (uint32_t r = 0; r < sizes[i]; ++r) {  // rows 256 bytes apart
      // The source is tightly packed while the ring pads each row, so pixel moves on by the row's
      // own bytes and the ring offset by 256.
      EXPECT_EQ(0, std::memcmp(slot.upload_ring_cpu + offsets[i] + r * 256,
                               bytes.data() + pixel, sizes[i] * 4));
      pixel += sizes[i] * 4;
    }
  }
  // The last row is not padded: the cursor stops right after the single 4-byte pixel, and the next
  // copy does its own rounding.
  EXPECT_EQ(2048u + 4, slot.ring_cursor);
  // State 1024 is copy destination and 128 pixel shader resource, so the texture ends up ready for
  // sampling once its levels are copied.
  EXPECT_EQ("barrier 1024->128", api.calls.back());
  EXPECT_TRUE(state().pending_texture_keys.empty());
  EXPECT_EQ(0, api.count("create_resource"));
}

TEST_F(Dx12CoreTest, UploadsUseAFallbackBufferWhenTheRingCannotTakeThem) {
  struct Case {
    const char* name;
    bool ring_on;
    uint32_t width, height;
    uint64_t cursor;
  };
  // 2048 x 4097 x 4 bytes is 32 MiB plus one row of 8 KiB, too much even for an empty ring. In the
  // last case 100 bytes are left, while a 4x4 level needs 3 * 256 + 16 = 784.
  const Case cases[] = {
      {"ring off", false, 4, 4, 0},
      {"more than 32 MiB", true, 2048, 4097, 0},
      {"ring nearly full", true, 4, 4, 0x2000000 - 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.ring_on) setenv("TERVALO_DX12_TEXTURE_UPLOAD_RING", "0", 1);
    start_native();
    Dx12FrameSlot& slot = state().frame_slots[1];
    slot.ring_cursor = c.cursor;
    const GeDrawState tex = texture_state(0x08800000, c.width, c.height);
    ASSERT_TRUE(dx12_upload_texture_raw(tex, c.width, c.height,
                                        pixels(uint64_t{c.width} * c.height * 4)));
    const size_t deferred = slot.deferred_releases.size();
    // api.count() reads the call log, so clearing it makes the counts below cover this upload
    // alone. The texture copies are a separate record and are cleared too.
    api.calls.clear();
    api.texture_copies.clear();
    state().upload_pending_textures(slot);
    ASSERT_EQ(1, api.count("create_resource"));
    EXPECT_EQ(Dx12HeapKind::Upload, api.resources.back().heap);
    EXPECT_EQ(kStateGenericRead, api.resources.back().initial_state);
    EXPECT_EQ(1, api.count("unmap"));
    // The frame slot keeps the fallback buffer among its deferred releases, because the GPU reads
    // from it after this call has returned.
    ASSERT_EQ(deferred + 1, slot.deferred_releases.size());
    ASSERT_EQ(1u, api.texture_copies.size());
    EXPECT_EQ(slot.deferred_releases.back().get()->id, api.texture_copies[0].buffer);
    EXPECT_EQ(c.cursor, slot.ring_cursor);
    // Shutting down gives the next case a fresh bring-up, and the variable is removed so that it
    // does not switch the ring off there as well.
    dx12_shutdown();
    unsetenv("TERVALO_DX12_TEXTURE_UPLOAD_RING");
  }
}

TEST_F(Dx12CoreTest, AFailedFallbackLeavesTheTextureWithoutContent) {
  setenv("TERVALO_DX12_TEXTURE_UPLOAD_RING", "off", 1);
  start_native();
  ASSERT_TRUE(dx12_upload_texture_raw(texture_state(0x08800000), 4, 4, pixels(64)));
  // The buffer itself is created; mapping it is what fails, so there is nowhere to write the
  // pixels.
  api.fail("map", api.count("map") + 1, kDx12Fail);
  api.texture_copies.clear();
  testing::internal::CaptureStderr();
  state().upload_pending_textures(state().frame_slots[0]);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, err.find("dx12 texture upload: Map(texture upload fallback)"))
      << err;
  EXPECT_TRUE(api.texture_copies.empty());
  // The key leaves the queue despite the failure, so later frames do not try this upload again.
  EXPECT_TRUE(state().pending_texture_keys.empty());
}

TEST_F(Dx12CoreTest, ARenderTargetTextureIsAHitAndNeverUploaded) {
  start_native();
  ASSERT_TRUE(state().create_target(0x04088000, &error)) << error;
  GeDrawState tex = texture_state(0x04088000, 64, 64);
  // A false result means that no pixels have to be decoded. The render target supplies the
  // content, which counts as a hit but not as a texture request.
  EXPECT_FALSE(dx12_texture_entry(tex));
  EXPECT_EQ(1u, state().status.tex_hits);
  EXPECT_EQ(0u, state().status.tex_requests);
  EXPECT_TRUE(dx12_texture_cached(tex));
  EXPECT_FALSE(dx12_texture_needs_upload(tex));
  EXPECT_TRUE(dx12_texture_is_framebuffer(tex));
  // A plain texture at the same address is decoded as usual.
  tex.plain_texture = 1;
  EXPECT_TRUE(dx12_texture_entry(tex));
  EXPECT_EQ(1u, state().status.tex_requests);
  EXPECT_FALSE(dx12_texture_is_framebuffer(tex));
}

TEST_F(Dx12CoreTest, EntryLookupsConfirmTheEntryAndFollowTheLevelHash) {
  start_native();
  GeDrawState tex = texture_state(0x08800000);
  tex.level_hash = 5;
  EXPECT_TRUE(dx12_texture_entry(tex));
  EXPECT_TRUE(dx12_texture_needs_upload(tex));
  ASSERT_TRUE(dx12_upload_texture_raw(tex, 4, 4, pixels(64)));
  state().frame_counter = 3;
  // Having uploaded is not enough: in frame 3 this still says yes until dx12_texture_entry has
  // found the entry, which also stamps it with the frame.
  EXPECT_TRUE(dx12_texture_needs_upload(tex));
  EXPECT_FALSE(dx12_texture_entry(tex));
  EXPECT_FALSE(dx12_texture_needs_upload(tex));
  EXPECT_EQ(3u, state().textures.begin()->second.last_used_frame);
  // A level hash other than the stored 5 means changed content and asks for new pixels. A hash of
  // 0 carries no information, so the entry is accepted as it is.
  tex.level_hash = 6;
  EXPECT_TRUE(dx12_texture_entry(tex));
  tex.level_hash = 0;
  EXPECT_FALSE(dx12_texture_entry(tex));
  // The four calls of dx12_texture_entry are counted, two of them hits; dx12_texture_needs_upload
  // leaves both counters alone.
  EXPECT_EQ(4u, state().status.tex_requests);
  EXPECT_EQ(2u, state().status.tex_hits);
  tex.tex_format = 11;
  EXPECT_FALSE(dx12_texture_entry(tex));
}

TEST(Dx12Samplers, EdgeCases) {
  GeDrawState tex;
  tex.min_linear = tex.mag_linear = 1;
  tex.mipmapped = 1;
  // Filter values are D3D12's: 0x55 is anisotropic, 0x14 linear with point mips, 0x15 linear
  // throughout. A level of 4 selects anisotropic filtering, while 1 and 0 leave it off.
  EXPECT_EQ(0x55u, dx12_sampler_desc(tex, 4).filter);
  EXPECT_EQ(0x14u, dx12_sampler_desc(tex, 1).filter);
  tex.mip_linear = 1;
  EXPECT_EQ(0x15u, dx12_sampler_desc(tex, 0).filter);
  tex.mipmapped = 0;
  // Without mipmaps the anisotropy of 4 is ignored and the mip filter falls back to point, even
  // with mip_linear set.
  EXPECT_EQ(0x14u, dx12_sampler_desc(tex, 4).filter);
  // The bias is in sixteenths of a level: -8 / 16 = -0.5.
  tex.level_bias = -8;
  EXPECT_FLOAT_EQ(-0.5f, dx12_sampler_desc(tex, 1).lod_bias);
  // In level mode 1 the minimum and maximum LOD both become the constant level, which pins
  // sampling to level 2.
  tex.level_mode = 1;
  tex.constant_level = 2;
  const Dx12SamplerDesc pinned = dx12_sampler_desc(tex, 1);
  EXPECT_FLOAT_EQ(2.0f, pinned.min_lod);
  EXPECT_FLOAT_EQ(2.0f, pinned.max_lod);
  // Requests are clamped to 16, the most D3D12 accepts.
  EXPECT_EQ(16u, dx12_sampler_desc(tex, 99).max_anisotropy);
}

TEST_F(Dx12CoreTest, AFullSamplerHeapGivesTheDefaultSampler) {
  start_native();
  GeDrawState tex;
  std::vector<uint32_t> slots;
  // Each bias makes a different sampler, so 130 of them overrun the 128 slots. The last two get
  // slot 0 instead of an error, and sampler_count stops at 128.
  for (int32_t bias = 0; bias < 130; ++bias) {
    tex.level_bias = bias;
    slots.push_back(state().sampler_slot(tex));
  }
  EXPECT_EQ(127u, *std::max_element(slots.begin(), slots.end()));
  EXPECT_EQ(0u, slots.back());
  EXPECT_EQ(128u, state().status.sampler_count);
}

TEST_F(Dx12CoreTest, WidescreenHudOnTheDisplayTarget) {
  struct Case {
    const char* name;
    uint32_t width, height;
    bool widescreen;
    WidescreenHud hud;
  };
  // 2560 / 1080 is 4/3 of 16:9, hence the scale of 1.3333334 around 240, the middle of the
  // 480-wide screen. At 16:9 or with the option off the defaults come back.
  const Case cases[] = {
      {"21:9", 2560, 1080, true, {1.3333334f, 240.0f, 1.0f}},
      {"16:9", 1920, 1080, true, {}},
      {"widescreen off", 2560, 1080, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_settings().loaded = true;
    host_settings().Display.ResolutionMode = ResolutionMode::Custom;
    host_settings().Display.Width = c.width;
    host_settings().Display.Height = c.height;
    host_settings().Widescreen.Enabled = c.widescreen;
    start_native();
    dx12_set_display_framebuffer(0x04000000);
    GeDrawState tex;
    // The draw must go to the display framebuffer set above for the HUD values to apply.
    tex.fb_address = 0x04000000;
    const WidescreenHud hud = dx12_widescreen_hud(tex);
    EXPECT_NEAR(c.hud.scale, hud.scale, 1e-4);
    EXPECT_EQ(c.hud.center, hud.center);
    EXPECT_EQ(c.hud.ratio, hud.ratio);
    dx12_shutdown();
  }
}

TEST_F(Dx12CoreTest, HostDrawsAreCounted) {
  // Before bring-up a draw is refused and not counted.
  EXPECT_FALSE(dx12_count_host_draw({}, {}));
  start_native();
  const GeStagedVertex vertices[3];
  EXPECT_TRUE(dx12_count_host_draw({}, vertices));
  EXPECT_EQ(1u, state().status.host_draws);
  EXPECT_EQ(3u, state().status.host_vertices);
  // 204 bytes for three vertices is 68 bytes each.
  EXPECT_EQ(204u, state().status.host_vertex_bytes);
}

TEST_F(Dx12CoreTest, TheNormalMapFollowsTheTexturesViewAndIsAttachedOnce) {
  start_native();
  const GeDrawState tex = texture_state(0x08800000);
  ASSERT_TRUE(dx12_upload_texture_raw(tex, 4, 4, pixels(64)));
  const uint32_t pair = state().textures.begin()->second.srv_pair;
  // A normal map needs its base texture in the cache first, and this address has none. The next
  // call is refused for its zero width.
  EXPECT_FALSE(dx12_attach_normal_map(texture_state(0x08900000), 2, 2, pixels(16)));
  EXPECT_FALSE(dx12_attach_normal_map(tex, 0, 2, pixels(16)));
  // This lookup fills the memo with the base entry, so that a memo left stale by the attach below
  // would be noticed.
  state().find_texture_entry(dx12_texture_key(tex));
  const int made = api.count("create_resource");
  ASSERT_TRUE(dx12_attach_normal_map(tex, 2, 2, pixels(16)));
  EXPECT_EQ(made + 1, api.count("create_resource"));
  // The pair's first view is the texture and its second the normal map, so the new view goes to
  // pair + 1.
  EXPECT_EQ(state().srv_handle(pair + 1), api.srv_views.back());
  const Dx12TextureEntry& entry = state().textures.at(dx12_texture_key(tex));
  EXPECT_TRUE(entry.has_normal_map);
  // The normal map is also cached as an entry of its own, under a key derived from the base key;
  // setting the low bit keeps that key from being 0. Both entries refer to one resource.
  const uint64_t normal_key = (dx12_texture_key(tex) ^ 0x4E4F524D414C4D50ull) | 1;
  EXPECT_EQ(state().textures.at(normal_key).texture.get(), entry.normal_map.get());
  EXPECT_EQ(0u, state().textures.at(normal_key).state.mipmapped);
  // The memo was reset: the base entry answers the lookup of its own key.
  EXPECT_EQ(&entry, state().find_texture_entry(dx12_texture_key(tex)));
  std::vector<uint8_t> again = pixels(16);
  // Attaching again reports success and consumes the pixels but makes no second resource.
  ASSERT_TRUE(dx12_attach_normal_map(tex, 2, 2, std::move(again)));
  EXPECT_EQ(made + 1, api.count("create_resource"));
  EXPECT_TRUE(again.empty());
}

}  // namespace
}  // namespace tervalo
