#pragma once

// The thin layer under the Direct3D 12 renderer: every Direct3D 12, DXGI,
// shader-compiler and Win32 call the renderer makes, over portable types, so
// that the core (everything that decides) builds and is tested on every
// platform. The Windows build implements it on d3d12.h, dxgi1_6.h and
// d3dcompiler.h (dx12_api_win32.cpp); the Linux build has none, and tests
// install a double that records the calls and fails a chosen one.
//
// Objects are opaque pointers to the layer's COM objects, owned through
// Dx12Ref; a call that fails leaves its out-parameter null. Results are
// HRESULTs. Descriptor handles are the heap addresses as integers.
//
// Main thread only.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tervalo {

// An HRESULT.
using Dx12Result = int32_t;
inline constexpr Dx12Result kDx12Ok = 0;
inline constexpr Dx12Result kDx12Fail = static_cast<Dx12Result>(0x80004005);        // E_FAIL
inline constexpr Dx12Result kDx12InvalidArg = static_cast<Dx12Result>(0x80070057);  // E_INVALIDARG
inline constexpr Dx12Result kDx12OutOfMemory = static_cast<Dx12Result>(0x8007000E);
inline constexpr Dx12Result kDxgiNotFound = static_cast<Dx12Result>(0x887A0002);
inline constexpr Dx12Result kDxgiDeviceRemoved = static_cast<Dx12Result>(0x887A0005);
inline bool dx12_failed(Dx12Result result) { return result < 0; }

// Results of a wait on an event.
inline constexpr uint32_t kDx12WaitObject0 = 0;
inline constexpr uint32_t kDx12WaitTimeout = 0x102;

// An object of the layer (device, resource, heap, fence, blob, swap chain...).
struct Dx12Object;
// A Win32 event.
using Dx12Event = void*;

// DXGI formats the renderer uses (their DXGI values).
enum class Dx12Format : uint32_t {
  Unknown = 0,
  R16G16B16A16Float = 10,
  D32FloatS8X24 = 20,
  R8G8B8A8Unorm = 28,
  R32Typeless = 39,  // a depth map read as R32Float; cleared as D32Float
  R32Float = 41,
  D32Float = 40,
  D24UnormS8 = 45,
};

// D3D12 resource states (their values).
enum Dx12State : uint32_t {
  kStateCommon = 0,  // also PRESENT
  kStateRenderTarget = 0x4,
  kStateDepthWrite = 0x10,
  kStatePixelShaderResource = 0x80,
  kStateCopyDest = 0x400,
  kStateCopySource = 0x800,
  kStateResolveDest = 0x1000,
  kStateResolveSource = 0x2000,
  kStateGenericRead = 0xAC3,
};

enum class Dx12HeapKind : uint32_t { Default = 1, Upload = 2, Readback = 3 };
enum class Dx12DescriptorKind : uint32_t { CbvSrvUav = 0, Sampler = 1, Rtv = 2, Dsv = 3 };

// A committed resource: a buffer (height 0) or a 2D texture.
struct Dx12ResourceDesc {
  Dx12HeapKind heap = Dx12HeapKind::Default;
  uint64_t width = 0;   // bytes for a buffer
  uint32_t height = 0;  // 0 for a buffer
  uint32_t levels = 1;
  Dx12Format format = Dx12Format::Unknown;
  uint32_t samples = 1;
  uint32_t quality = 0;
  bool render_target = false;  // ALLOW_RENDER_TARGET
  bool depth_stencil = false;  // ALLOW_DEPTH_STENCIL
  uint32_t initial_state = kStateCommon;
  // The optimised clear value: colour for render targets, depth and stencil
  // for depth buffers; none when has_clear is false.
  bool has_clear = false;
  std::array<float, 4> clear_color{};
  float clear_depth = 0.0f;
  uint8_t clear_stencil = 0;
};

// A shader resource view; resource may be null (a null view).
struct Dx12SrvDesc {
  Dx12Format format = Dx12Format::R8G8B8A8Unorm;
  uint32_t levels = 1;
  // A structured buffer of `elements` elements of `stride` bytes when
  // stride is not 0 (format Unknown); else a 2D texture view.
  uint32_t elements = 0;
  uint32_t stride = 0;
};

// A sampler, D3D12 values.
struct Dx12SamplerDesc {
  uint32_t filter = 0;  // D3D12_FILTER
  uint32_t address_u = 3, address_v = 3, address_w = 3;  // 1 wrap, 3 clamp
  float lod_bias = 0.0f;
  uint32_t max_anisotropy = 1;
  uint32_t comparison = 8;  // ALWAYS
  float min_lod = 0.0f;
  float max_lod = 3.402823466e+38f;
  bool operator==(const Dx12SamplerDesc&) const = default;
};

// One root parameter of a root signature; all pixel stage unless `vertex`.
struct Dx12RootParameter {
  enum class Kind { SrvTable, SamplerTable, Constants } kind = Kind::SrvTable;
  // SrvTable: `count` SRVs from register t`base` (one range); SamplerTable:
  // `count` samplers from s`base`; Constants: `count` 32-bit values at
  // b`base`.
  uint32_t base = 0;
  uint32_t count = 1;
  bool vertex = false;
  // Two single-descriptor ranges t`base` at offset 0 and t`second` at offset
  // 1 instead of one range (the main table's texture and normal map).
  int32_t second = -1;
};

struct Dx12RootSignatureDesc {
  std::span<const Dx12RootParameter> parameters;
  // ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT.
};

// A graphics pipeline: one render target, triangles.
struct Dx12PipelineDesc {
  Dx12Object* root_signature = nullptr;
  Dx12Object* vertex_shader = nullptr;  // blobs
  Dx12Object* pixel_shader = nullptr;
  // Position: POSITION R32G32B32A32_FLOAT at 0 of the GPU vertex alone;
  // PositionUv: that and TEXCOORD0 R32G32_FLOAT at 20 (the shadow passes).
  enum class Input { None, GpuVertex, Packed0115, Position, PositionUv } input = Input::None;
  bool blend = false;
  uint32_t src_blend = 2, dst_blend = 1, blend_op = 1;  // D3D12_BLEND (ONE, ZERO), ADD
  uint32_t src_alpha = 2, dst_alpha = 1, alpha_op = 1;
  uint32_t write_mask = 0xF;
  uint32_t cull = 1;  // D3D12_CULL_MODE: 1 none, 3 back
  bool front_counter_clockwise = false;
  bool depth = false;
  bool depth_write = false;
  uint32_t depth_func = 8;  // D3D12_COMPARISON_FUNC
  // The same operations on front and back faces.
  bool stencil = false;
  uint8_t stencil_read_mask = 0xFF;
  uint8_t stencil_write_mask = 0xFF;
  uint32_t stencil_fail = 1, stencil_depth_fail = 1, stencil_pass = 1;  // D3D12_STENCIL_OP (KEEP)
  uint32_t stencil_func = 8;                                            // D3D12_COMPARISON_FUNC
  float slope_scaled_depth_bias = 0.0f;
  Dx12Format target_format = Dx12Format::R8G8B8A8Unorm;  // Unknown: no render target
  Dx12Format depth_format = Dx12Format::Unknown;  // Unknown: no depth buffer
  uint32_t samples = 1;
  uint32_t quality = 0;
};

// The placed footprint of subresource 0 of a 2D texture.
struct Dx12Footprint {
  Dx12Format format = Dx12Format::R8G8B8A8Unorm;  // of the texels in the buffer
  uint64_t offset = 0;
  uint32_t width = 0, height = 0, row_pitch = 0;
  uint32_t rows = 0;
  uint64_t row_bytes = 0;
  uint64_t total_bytes = 0;
};

// What the adapter choice reads of an adapter.
struct Dx12AdapterInfo {
  bool software = false;  // DXGI_ADAPTER_FLAG_SOFTWARE
  bool name_ok = false;   // the description converted to UTF-8
  std::string name;
};

class Dx12Api {
 public:
  virtual ~Dx12Api() = default;

  // ---- objects and text ----
  virtual void release(Dx12Object* object) = 0;
  // One more owner of the object (AddRef); each owner releases it.
  virtual void add_ref(Dx12Object* object) = 0;
  // The system's text for a result (FormatMessageA, system table, user
  // default language), as returned; empty when it has none.
  virtual std::string message_text(Dx12Result result) = 0;

  // ---- factory, adapters, device ----
  virtual Dx12Result create_factory(Dx12Object** factory) = 0;
  // kDxgiNotFound ends the list.
  virtual Dx12Result enum_adapter(Dx12Object* factory, uint32_t index, Dx12Object** adapter) = 0;
  virtual Dx12Result adapter_info(Dx12Object* adapter, Dx12AdapterInfo* info) = 0;
  // Feature level 11_0; a null `device` only tests.
  virtual Dx12Result create_device(Dx12Object* adapter, Dx12Object** device) = 0;
  virtual Dx12Result depth_stencil_support(Dx12Object* device, Dx12Format format,
                                           bool* supported) = 0;
  virtual Dx12Result msaa_quality_levels(Dx12Object* device, Dx12Format format, uint32_t samples,
                                         uint32_t* levels) = 0;
  virtual Dx12Result device_removed_reason(Dx12Object* device) = 0;

  // ---- queue, allocators, lists, fence ----
  virtual Dx12Result create_queue(Dx12Object* device, Dx12Object** queue) = 0;
  virtual Dx12Result create_allocator(Dx12Object* device, Dx12Object** allocator) = 0;
  virtual Dx12Result create_list(Dx12Object* device, Dx12Object* allocator, Dx12Object** list) = 0;
  virtual Dx12Result create_fence(Dx12Object* device, uint64_t initial, Dx12Object** fence) = 0;
  virtual uint64_t fence_completed(Dx12Object* fence) = 0;
  virtual Dx12Result fence_set_event(Dx12Object* fence, uint64_t value, Dx12Event event) = 0;
  virtual Dx12Result signal(Dx12Object* queue, Dx12Object* fence, uint64_t value) = 0;
  // An auto-reset, unsignalled event; null on failure.
  virtual Dx12Event create_event() = 0;
  virtual uint32_t wait_event(Dx12Event event, uint32_t milliseconds) = 0;
  virtual void close_event(Dx12Event event) = 0;

  // ---- resources, heaps, views ----
  virtual Dx12Result create_resource(Dx12Object* device, const Dx12ResourceDesc& desc,
                                     Dx12Object** resource) = 0;
  // Subresource 0, empty read range.
  virtual Dx12Result map(Dx12Object* resource, void** data) = 0;
  virtual void unmap(Dx12Object* resource) = 0;
  virtual Dx12Result create_heap(Dx12Object* device, Dx12DescriptorKind kind, uint32_t count,
                                 bool shader_visible, Dx12Object** heap) = 0;
  virtual uint32_t descriptor_increment(Dx12Object* device, Dx12DescriptorKind kind) = 0;
  virtual uint64_t heap_cpu_start(Dx12Object* heap) = 0;
  virtual uint64_t heap_gpu_start(Dx12Object* heap) = 0;
  virtual void create_srv(Dx12Object* device, Dx12Object* resource, const Dx12SrvDesc& desc,
                          uint64_t handle) = 0;
  // The default view of the resource.
  virtual void create_rtv(Dx12Object* device, Dx12Object* resource, uint64_t handle) = 0;
  // TEXTURE2D for one sample, else TEXTURE2DMS.
  virtual void create_dsv(Dx12Object* device, Dx12Object* resource, Dx12Format format,
                          bool multisampled, uint64_t handle) = 0;
  virtual void create_sampler(Dx12Object* device, const Dx12SamplerDesc& desc,
                              uint64_t handle) = 0;
  // Subresource 0 of a 2D texture of that size and format (1 level, 1 sample).
  virtual void copyable_footprint(Dx12Object* device, uint32_t width, uint32_t height,
                                  Dx12Format format, Dx12Footprint* footprint) = 0;

  // The placed footprints of levels 0 to levels - 1 of a 2D texture, placed
  // from `base_offset` on (one per element of `footprints`); returns the
  // bytes they span from `base_offset`.
  virtual uint64_t texture_footprints(Dx12Object* device, uint32_t width, uint32_t height,
                                      uint32_t levels, Dx12Format format, uint64_t base_offset,
                                      std::span<Dx12Footprint> footprints) = 0;

  // ---- shaders, root signatures, pipelines ----
  // D3DCompile of in-memory text, no defines, no include handler. `errors`
  // receives the compiler's error text exactly as returned (empty when none).
  virtual Dx12Result compile(std::string_view source, const char* source_name, const char* entry,
                             const char* profile, uint32_t flags, Dx12Object** blob,
                             std::string* errors) = 0;
  // Version 1.0, flag ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT. `errors` as above.
  virtual Dx12Result serialize_root_signature(const Dx12RootSignatureDesc& desc,
                                              Dx12Object** blob, std::string* errors) = 0;
  virtual Dx12Result create_root_signature(Dx12Object* device, Dx12Object* blob,
                                           Dx12Object** root_signature) = 0;
  virtual Dx12Result create_pipeline(Dx12Object* device, const Dx12PipelineDesc& desc,
                                     Dx12Object** pipeline) = 0;

  // ---- recording and submission ----
  virtual Dx12Result reset_allocator(Dx12Object* allocator) = 0;
  virtual Dx12Result reset_list(Dx12Object* list, Dx12Object* allocator) = 0;
  virtual Dx12Result close_list(Dx12Object* list) = 0;
  virtual void execute(Dx12Object* queue, Dx12Object* list) = 0;
  // A transition barrier of all subresources.
  virtual void barrier(Dx12Object* list, Dx12Object* resource, uint32_t before,
                       uint32_t after) = 0;
  virtual void resolve(Dx12Object* list, Dx12Object* destination, Dx12Object* source,
                       Dx12Format format) = 0;
  // `dsv` 0: no depth buffer; `rtv` 0: no render target.
  virtual void set_target(Dx12Object* list, uint64_t rtv, uint64_t dsv) = 0;
  virtual void clear_target(Dx12Object* list, uint64_t rtv, const std::array<float, 4>& color) = 0;
  // Clears the depth and, when `with_stencil`, the stencil to `stencil`.
  virtual void clear_depth(Dx12Object* list, uint64_t dsv, float depth, bool with_stencil,
                           uint8_t stencil) = 0;
  virtual void set_viewport(Dx12Object* list, float x, float y, float width, float height) = 0;
  virtual void set_scissor(Dx12Object* list, int32_t left, int32_t top, int32_t right,
                           int32_t bottom) = 0;
  virtual void set_pipeline(Dx12Object* list, Dx12Object* pipeline) = 0;
  virtual void set_root_signature(Dx12Object* list, Dx12Object* root_signature) = 0;
  virtual void set_heaps(Dx12Object* list, Dx12Object* srv_heap, Dx12Object* sampler_heap) = 0;
  virtual void set_root_table(Dx12Object* list, uint32_t parameter, uint64_t gpu_handle) = 0;
  virtual void set_root_constants(Dx12Object* list, uint32_t parameter,
                                  std::span<const uint32_t> values) = 0;
  virtual void draw_triangles(Dx12Object* list, uint32_t vertices) = 0;
  // The frame's replay: vertex buffer of slot 0, R32_UINT index buffer,
  // topology (strip or list), instanced draws of one instance, stencil
  // reference and blend factor.
  virtual uint64_t gpu_address(Dx12Object* resource) = 0;
  virtual void set_vertex_buffer(Dx12Object* list, uint64_t address, uint32_t bytes,
                                 uint32_t stride) = 0;
  virtual void set_index_buffer(Dx12Object* list, uint64_t address, uint32_t bytes) = 0;
  virtual void set_topology(Dx12Object* list, bool strip) = 0;
  virtual void draw(Dx12Object* list, uint32_t vertices, uint32_t first_vertex) = 0;
  virtual void draw_indexed(Dx12Object* list, uint32_t indices, uint32_t first_index,
                            int32_t base_vertex) = 0;
  virtual void set_stencil_ref(Dx12Object* list, uint32_t reference) = 0;
  virtual void set_blend_factor(Dx12Object* list, const std::array<float, 4>& factor) = 0;
  // Copies subresource 0 of `texture` into `buffer` at the footprint.
  virtual void copy_to_buffer(Dx12Object* list, Dx12Object* buffer, Dx12Object* texture,
                              const Dx12Footprint& footprint) = 0;
  // Copies subresource `level` of `texture` into `buffer` at the footprint.
  virtual void copy_level_to_buffer(Dx12Object* list, Dx12Object* buffer, Dx12Object* texture,
                                    uint32_t level, const Dx12Footprint& footprint) = 0;
  // Copies the footprint of `buffer` into subresource `level` of `texture` at
  // (0, 0, 0).
  virtual void copy_to_texture(Dx12Object* list, Dx12Object* texture, uint32_t level,
                               Dx12Object* buffer, const Dx12Footprint& footprint) = 0;
  virtual void copy_resource(Dx12Object* list, Dx12Object* destination, Dx12Object* source) = 0;

  // ---- window and swap chain ----
  // The window's client size (GetClientRect); false when it fails.
  virtual bool client_size(void* window, int32_t* width, int32_t* height) = 0;
  // CreateSwapChainForHwnd: 2 buffers of R8G8B8A8_UNORM, flip-discard,
  // stretch, alpha ignored; `flags` 0 or DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING.
  virtual Dx12Result create_swap_chain(Dx12Object* factory, Dx12Object* queue, void* window,
                                       uint32_t width, uint32_t height, uint32_t flags,
                                       Dx12Object** swap_chain) = 0;
  // DXGI_MWA_NO_ALT_ENTER.
  virtual Dx12Result associate_window(Dx12Object* factory, void* window) = 0;
  // IDXGISwapChain3 of a swap chain.
  virtual Dx12Result query_swap_chain3(Dx12Object* swap_chain, Dx12Object** swap_chain3) = 0;
  virtual Dx12Result resize_buffers(Dx12Object* swap_chain, uint32_t width, uint32_t height,
                                    uint32_t flags) = 0;
  virtual Dx12Result get_buffer(Dx12Object* swap_chain, uint32_t index, Dx12Object** buffer) = 0;
  virtual uint32_t current_back_buffer(Dx12Object* swap_chain) = 0;
  virtual Dx12Result present(Dx12Object* swap_chain, uint32_t sync_interval, uint32_t flags) = 0;
};

// DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING and DXGI_PRESENT_ALLOW_TEARING.
inline constexpr uint32_t kDxgiSwapChainAllowTearing = 2048;
inline constexpr uint32_t kDxgiPresentAllowTearing = 0x200;

// The layer in use: the one installed, else the platform's (none on Linux).
Dx12Api* dx12_api();
// Installs `api` in place of the platform's (null restores it). For tests.
void dx12_install_api(Dx12Api* api);
// The platform's layer: the Windows build's, null elsewhere.
Dx12Api* dx12_platform_api();

// Owns one object of the layer; releases it through dx12_api().
class Dx12Ref {
 public:
  Dx12Ref() = default;
  Dx12Ref(const Dx12Ref&) = delete;
  Dx12Ref& operator=(const Dx12Ref&) = delete;
  Dx12Ref(Dx12Ref&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
  Dx12Ref& operator=(Dx12Ref&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = other.object_;
      other.object_ = nullptr;
    }
    return *this;
  }
  ~Dx12Ref() { reset(); }

  Dx12Object* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // For a creating call: releases what is held and gives the slot.
  Dx12Object** put() {
    reset();
    return &object_;
  }
  void reset();
  // A second owner of the same object (none for none).
  Dx12Ref share() const;

 private:
  Dx12Object* object_ = nullptr;
};

}  // namespace tervalo
