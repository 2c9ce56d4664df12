#pragma once

// The Direct3D 12 renderer's process-wide state, Dx12GeState, reached through
// dx12_state(), with its frame slots, framebuffer targets, bloom and cloud
// targets, and the operations every Direct3D 12 file shares: bring-up steps,
// descriptor handles, fences and waits, release. Every call goes through the
// layer of gpu/dx12/dx12_api.h.
//
// Operations that can fail return false and fill `error` with the failure
// text (format_hresult_error of the call's label, or a sentence of
// gpu/dx12/dx12_choices.h); nothing they made half-way is kept.
//
// Main thread only. The GPU works on at most the two frame slots; the only
// waits are on the one fence, each at most 5000 ms.

#include <array>
#include <functional>
#include <span>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "gpu/dx12/dx12_api.h"
#include "gpu/dx12/dx12_batch.h"
#include "gpu/dx12/dx12_clouds.h"
#include "gpu/dx12/dx12_textures.h"
#include "gpu/ge_records.h"

namespace tervalo {

inline constexpr uint32_t kDx12RtvCapacity = 256;
inline constexpr uint32_t kDx12DsvCapacity = 256;
inline constexpr uint32_t kDx12SrvCapacity = 65536;
inline constexpr uint32_t kDx12SamplerCapacity = 128;
inline constexpr uint64_t kDx12GeometryArenaBytes = 0x4000000;
inline constexpr uint64_t kDx12UploadRingBytes = 0x2000000;
inline constexpr uint64_t kDx12LightingBytes = 0x200000;
inline constexpr uint32_t kDx12FenceWaitMs = 5000;
inline constexpr uint32_t kDx12LightBlockBytes = 512;
inline constexpr uint32_t kDx12MaxLightBlocks = 4095;  // block 4096 is the sun shadow's

// One of the two frame slots, used alternately by the frame.
struct Dx12FrameSlot {
  Dx12Ref allocator;
  Dx12Ref geometry;  // 64 MiB upload buffer, mapped while initialised
  uint8_t* geometry_cpu = nullptr;
  Dx12Ref upload_ring;  // 32 MiB, only when the upload ring is on
  uint8_t* upload_ring_cpu = nullptr;
  uint64_t ring_cursor = 0;
  uint64_t fence_value = 0;  // 0: nothing to wait for
  std::vector<Dx12Ref> deferred_releases;
  Dx12Ref lighting;  // 4096 blocks of 512 bytes
  uint8_t* lighting_cpu = nullptr;
  uint32_t lighting_srv_pair = 0;  // lighting view, then shadow-map view
};

// A cloud history or march target.
struct Dx12ResourceSlot {
  Dx12Ref resource;
  uint32_t rtv_slot = 0;
  uint32_t srv_slot = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t state = kStatePixelShaderResource;
};

// The GPU render target of one guest framebuffer address.
struct FramebufferTarget {
  uint32_t address = 0;  // AND 0x1FFFF0
  uint32_t logical_width = 0;
  uint32_t logical_height = 0;
  Dx12Ref color;       // render size, one sample: the shader-readable picture
  Dx12Ref msaa_color;  // with MSAA only; resolved into color
  Dx12Ref depth;
  Dx12Ref feedback_snapshot;  // made on demand
  uint32_t rtv_slot = 0;  // views the MSAA colour when there is one
  uint32_t dsv_slot = 0;
  uint32_t srv_slot = 0;  // views the colour
  uint32_t snapshot_srv_slot = 0;
  uint32_t color_state = kStatePixelShaderResource;
  uint32_t msaa_state = kStateRenderTarget;
  uint32_t snapshot_state = kStatePixelShaderResource;
  uint64_t last_bound_frame = 0;
};

struct BloomTarget {
  Dx12Ref resource;
  uint32_t rtv_slot = 0;
  uint32_t srv_slot = 0;
  uint32_t state = kStatePixelShaderResource;
  uint32_t width = 0;
  uint32_t height = 0;
};

// The sun shadow's map with its depth view and pipelines.
struct Dx12ShadowResources {
  Dx12Ref map;  // size x size R32_TYPELESS, depth-stencil allowed
  uint32_t dsv_slot = 0;
  bool has_dsv_slot = false;  // kept across rebuilds
  uint32_t state = kStatePixelShaderResource;
  uint32_t size = 0;
  Dx12Ref pipeline;
  Dx12Ref cutout_pipeline;
  bool ready = false;
};

// The bloom's pipelines and sampler, and the target written last.
struct Dx12BloomResources {
  Dx12Ref pipeline;
  Dx12Ref composite_pipeline;
  uint32_t sampler_slot = 0;
  bool ready = false;
  uint32_t current = 0;  // the bloom target written last
};

// The compiled entry points, in the order of the shader table.
enum class Dx12Shader : uint32_t {
  VSMain,
  ShadowVS,
  ShadowCutoutVS,
  ShadowCutoutPS,
  VSMainPacked0115,
  PSMain,
  PresentVS,
  PresentPS,
  CloudMarchPS,
  CloudTemporalResolvePS,
  CloudCompositePS,
  Count,
};

struct Dx12GeState {
  GeBackendStatus status;
  bool native_initialised = false;
  uint32_t display_framebuffer_address = 0;  // AND 0x1FFFF0
  uint32_t render_width = 480;
  uint32_t render_height = 272;
  uint32_t msaa_count = 1;
  uint32_t msaa_quality = 0;
  Dx12Format depth_format = Dx12Format::D32Float;
  uint32_t depth_bits = 32;
  std::vector<uint8_t> readback_pixels;

  Dx12Ref factory;
  Dx12Ref adapter;
  Dx12Ref device;
  Dx12Ref queue;
  std::array<Dx12FrameSlot, 2> frame_slots;
  uint32_t current_slot = 0;
  Dx12Ref command_list;
  bool list_open = false;  // recording; barriers are only recorded then
  Dx12Ref rtv_heap, dsv_heap, srv_heap, sampler_heap;
  uint32_t rtv_increment = 0, dsv_increment = 0, srv_increment = 0, sampler_increment = 0;
  uint64_t rtv_start = 0, dsv_start = 0, srv_start = 0, sampler_start = 0;  // CPU handles
  uint64_t srv_gpu_start = 0, sampler_gpu_start = 0;
  uint32_t next_rtv_slot = 0;
  uint32_t next_dsv_slot = 0;
  uint32_t next_srv_slot = 1;      // slot 0: the null texture view
  uint32_t next_sampler_slot = 1;  // slot 0: the default sampler
  std::unordered_map<uint32_t, FramebufferTarget> targets;
  Dx12Ref readback_buffer;
  Dx12Footprint readback_footprint;
  Dx12Ref fence;
  Dx12Event fence_event = nullptr;
  uint64_t fence_counter = 1;  // next value to signal; never reset
  Dx12Ref ge_root_signature;
  Dx12Ref cloud_root_signature;
  std::array<Dx12Ref, static_cast<size_t>(Dx12Shader::Count)> shaders;
  std::unordered_map<uint64_t, uint32_t> sampler_map;  // sampler key -> slot
  std::unordered_set<uint32_t> target_addresses;       // every target address ever made
  uint64_t frame_counter = 1;

  Dx12Ref swap_chain;  // IDXGISwapChain3
  Dx12Ref swap_rtv_heap;
  uint32_t swap_rtv_increment = 0;
  std::array<Dx12Ref, 2> back_buffers;
  uint32_t swap_width = 0;
  uint32_t swap_height = 0;
  bool tearing_supported = false;
  void* window = nullptr;  // the HWND
  bool last_present_succeeded = false;
  uint32_t presented_address = 0;
  uint64_t frames_without_present = 0;

  Dx12Ref present_pipeline;
  Dx12Ref cloud_target_pipeline;
  Dx12Ref cloud_resolve_pipeline;
  Dx12Ref cloud_composite_pipeline;
  std::array<Dx12ResourceSlot, 3> cloud_targets;  // history 0, history 1, sparse march
  std::array<uint32_t, 2> cloud_srv_pairs{};      // {march, history i}
  bool readback_enabled = false;
  bool upload_ring_enabled = true;
  bool native_indexed_draw = false;  // TERVALO_DX12_NATIVE_INDEXED_DRAW, read at each start
  bool batch_merge = true;           // TERVALO_DX12_BATCH_MERGE, read at each start
  uint64_t trace_batches_vblank = 0;  // KESTRIN_TRACE_BATCHES, read at each start
  bool smooth_fog = false;            // KESTRIN_FOG_CURVE selects the smooth curve
  bool cloud_trace_done = false;      // the one-shot cloud trace ran
  std::string adapter_name;
  std::array<BloomTarget, 2> bloom_targets;
  bool bloom_history_valid = false;
  Dx12ShadowResources shadow;
  Dx12BloomResources bloom;
  std::vector<Dx12CameraCandidate> cloud_cameras;  // the frame's, emptied with its recording
  Dx12CloudHistory cloud_history;

  // ---- texture cache ----
  std::unordered_map<uint64_t, Dx12TextureEntry> textures;
  std::vector<Dx12TextureUse> texture_uses;       // one per entry, any order
  uint64_t texture_cache_bytes = 0;               // the entries' pixel bytes
  std::vector<uint64_t> pending_texture_keys;     // made since the last upload pass
  std::vector<uint32_t> free_srv_pairs;           // reusable at once (a stack)
  std::vector<std::pair<uint32_t, uint64_t>> deferred_srv_frees;  // (first slot, fence value)
  uint64_t memo_key = 0;                          // last key looked up ...
  Dx12TextureEntry* memo_entry = nullptr;         // ... and its entry
  bool memo_valid = false;

  // ---- the frame's recording, emptied by every frame ----
  std::vector<Dx12GpuVertex> vertices;
  std::vector<uint8_t> packed_bytes;  // 10 bytes a vertex
  std::vector<uint32_t> indices;      // relative to their batch's first vertex
  std::vector<Dx12Batch> batches;
  std::vector<uint8_t> light_blocks;  // 512 bytes each; block n is 1-based
  std::vector<uint32_t> shadow_casters;  // found with the sun, for the shadow pass
  uint32_t palette_memo_block = 0;    // 1-based, 0 for none
  uint32_t palette_memo_count = 0;
  uint32_t last_bound_address = 0;
  bool has_last_bound = false;

  // ---- pipelines, by full key ----
  std::unordered_map<uint64_t, Dx12Ref, Dx12PipelineKeyHash> pipelines;

  // ---- bring-up steps (dx12_bring_up.cpp) ----
  bool select_adapter(std::string* error);
  void choose_depth_and_msaa();
  bool compile_shaders(std::string* error);
  bool create_heaps(std::string* error);
  // The two cloud history targets and the sparse march target with their
  // views (3 RTVs, 7 SRVs), sized from the VolumetricClouds settings.
  bool create_cloud_targets(std::string* error);
  bool create_present_pipeline(std::string* error);
  bool create_cloud_pipelines(std::string* error);
  // Releases every object (after waiting for the GPU) and resets the
  // counters; the fence counter keeps its value.
  void release_all();

  // ---- fences (dx12_fences.cpp) ----
  // Signals the next fence value and waits for it; true at once without a
  // queue or fence.
  bool wait_gpu_idle(std::string* error);
  // True at once for value 0, without a fence, or once the fence reached it.
  bool wait_fence(uint64_t value, std::string* error);

  // ---- descriptor handles: heap start + slot x increment ----
  uint64_t rtv_handle(uint32_t slot);
  uint64_t dsv_handle(uint32_t slot);
  uint64_t srv_handle(uint32_t slot);
  uint64_t sampler_handle(uint32_t slot);
  uint64_t srv_gpu_handle(uint32_t slot);
  uint64_t sampler_gpu_handle(uint32_t slot);

  // ---- samplers (dx12_samplers.cpp) ----
  // The sampler slot of a draw state's sampling description; 0 (the default
  // point-clamp sampler) once slots 1 to 127 are taken.
  uint32_t sampler_slot(const GeDrawState& state);
  uint32_t present_sampler();
  uint32_t cloud_sampler();

  // ---- texture cache (dx12_texture_cache.cpp) ----
  // Takes the pixels (all levels, tightly packed) in every case. False for
  // bad arguments, a full cache or SRV heap (counted) or a failed creation
  // (logged); true with nothing uploaded when the key already holds the
  // same content.
  bool create_texture(const GeDrawState& state, uint32_t width, uint32_t height, uint32_t levels,
                      std::vector<uint8_t>&& pixels);
  // Records the copies of the textures made since the last pass, through
  // the slot's upload ring or fallback buffers.
  void upload_pending_textures(Dx12FrameSlot& slot);
  void free_srv_pair(uint32_t first_slot);
  void reclaim_srv_pairs();
  // The entry of a key, or null; memoised until an entry goes.
  Dx12TextureEntry* find_texture_entry(uint64_t key);
  // Removes an entry; its texture waits in both slots' deferred releases.
  void retire_texture(uint64_t key);
  // Marks the entry used in the current frame.
  void touch_texture(Dx12TextureEntry& entry);
  // The target the state's texture is, when it is one.
  FramebufferTarget* texture_target(const GeDrawState& state);

  // ---- recording (dx12_recording.cpp) ----
  // Appends the batch, or folds it into the last one when they can merge.
  // An indexed batch's indices are already in the index list; merging
  // rebases them onto the last batch's first vertex.
  void push_batch(Dx12Batch&& batch);
  // The cached pipeline of a batch, built on a miss; null with the failure
  // text in `error`.
  Dx12Object* get_pipeline(const Dx12Batch& batch, bool packed, bool cull_back,
                           bool front_clockwise, std::string* error);
  // Empties the frame's lists and the palette memo.
  void clear_recording();

  // ---- targets (dx12_targets.cpp) ----
  // Records a barrier when a list is open and remembers the state either way.
  void move_to(Dx12Object* resource, uint32_t& tracked, uint32_t state);
  bool create_target(uint32_t address, std::string* error);
  FramebufferTarget* find_target(uint32_t address);
  void finish_target(FramebufferTarget& target, bool keep_msaa_as_render_target);
  void transition_target_to_render(FramebufferTarget& target);
  bool create_feedback_snapshot(FramebufferTarget& target, std::string* error);
  bool ensure_bloom_targets();

  // ---- the frame (dx12_frame.cpp) ----
  // One frame without a present; after more than 4 in a row the present
  // flag and the presented address are cleared.
  void count_frame_without_present();

  // ---- sun shadows (dx12_shadow_pass.cpp) ----
  // Builds the map (retiring a previous one after waiting for the GPU and
  // keeping its DSV slot), points both lighting pairs' second view at it,
  // and builds the two shadow pipelines; sets shadow.ready.
  bool create_shadow_resources(std::string* error);
  // Renders `casters` (indices in batches, as dx12_shadow_casters gives
  // them) into the map through the light matrix, rows 0..2 of `sun_block`.
  // `draw_batch` draws a batch's range as the main replay does (vertex
  // buffer, topology: strip when asked, else list).
  bool run_shadow_pass(const std::array<float, 24>& sun_block, std::span<const uint32_t> casters,
                       const std::function<void(const Dx12Batch&, bool strip)>& draw_batch);

  // ---- bloom (dx12_bloom_pass.cpp) ----
  // Compiles PostVS and BloomPS, builds the bloom and composite pipelines
  // and takes a sampler slot for the linear clamp sampler; sets bloom.ready.
  bool create_bloom_pipelines(std::string* error);
  // Bright pass, blur pairs and the additive composite onto `display`;
  // false (nothing drawn) when bloom is not ready, its targets are missing
  // or the display target's MSAA does not match the renderer's.
  bool run_bloom_pass(FramebufferTarget& display);

  // ---- clouds (dx12_cloud_pass.cpp) ----
  // The frame's cloud camera, or null.
  const Dx12CameraCandidate* select_cloud_camera() const;
  // Marches the sky (full or sparse with the temporal resolve) into the
  // history target written now and composites it over `target` where no
  // geometry was drawn; false when the targets, pipelines or `state`'s
  // enabled bit are missing.
  bool run_cloud_pass(FramebufferTarget& target, const Dx12CloudState& state);

  // ---- presentation (dx12_present.cpp) ----
  bool ensure_swap_chain(std::string* error);
  bool present_display_target(FramebufferTarget& target, std::string* error);
  bool create_back_buffer_views(std::string* error);
  void release_back_buffers();
  // Drops the swap chain, its heap and its buffers; size 0 x 0.
  void drop_swap_chain();
};

// The one instance, made on first use.
Dx12GeState& dx12_state();

// The sources the shader table compiles, and the profile suffix ("5_1"; the
// smoke sources of the wine tests use "5_0").
struct Dx12ShaderSources {
  std::string_view main;
  std::string_view present;
  const char* profile_suffix = "5_1";
};
// The built-in sources.
Dx12ShaderSources dx12_builtin_shader_sources();
// Replaces the sources of the next compilations (null restores the built-in
// ones). A test seam.
void dx12_set_shader_sources(const Dx12ShaderSources* sources);
// The sources the next compilation uses.
Dx12ShaderSources dx12_current_shader_sources();

// One line of the shader table.
struct Dx12ShaderEntry {
  Dx12Shader shader;
  const char* entry;
  bool vertex;
  uint32_t flags;
  const char* source_name;
  bool present_source;
  const char* failure_label;
};
std::span<const Dx12ShaderEntry> dx12_shader_table();

}  // namespace tervalo
