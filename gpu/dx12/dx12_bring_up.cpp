// Initialisation, bring-up, heaps, shaders, root signatures and the
// bring-up pipelines of the Direct3D 12 renderer; release and shutdown.

#include <algorithm>
#include <iostream>

#include "gpu/dx12/dx12_bloom.h"
#include "gpu/dx12/dx12_choices.h"
#include "gpu/dx12/dx12_frame_plan.h"
#include "gpu/dx12/dx12_log.h"
#include "gpu/dx12/dx12_renderer.h"
#include "gpu/dx12/dx12_shadows.h"
#include "gpu/dx12/dx12_state.h"
#include "runtime/environment.h"
#include "runtime/timestamped_log.h"
#include "settings/host_settings.h"

namespace tervalo {
namespace {

// A buffer's width is its size in bytes; the remaining fields keep the description's defaults.
Dx12ResourceDesc buffer_desc(Dx12HeapKind heap, uint64_t bytes, uint32_t state) {
  Dx12ResourceDesc desc;
  desc.heap = heap;
  desc.width = bytes;
  desc.initial_state = state;
  return desc;
}

// A committed UPLOAD buffer in GENERIC_READ, mapped; a null pointer counts
// as a failed map.
bool create_mapped_buffer(Dx12Ref& buffer, uint8_t** cpu, uint64_t bytes, const char* create_label,
                          const char* map_label, std::string* error) {
  Dx12Api& api = *dx12_api();
  Dx12GeState& s = dx12_state();
  if (!dx12_check(api.create_resource(s.device.get(),
                                 buffer_desc(Dx12HeapKind::Upload, bytes, kStateGenericRead),
                                 buffer.put()),
             create_label, error)) {
    return false;
  }
  void* data = nullptr;
  Dx12Result result = api.map(buffer.get(), &data);
  if (!dx12_failed(result) && data == nullptr) result = kDx12Fail;
  // The caller's pointer is written after a successful map alone, so release_all can take a
  // non-null pointer as proof that the buffer is mapped.
  if (!dx12_check(result, map_label, error)) return false;
  *cpu = static_cast<uint8_t*>(data);
  return true;
}

// Fills one frame's allocator and its mapped upload buffers. A failure leaves the slot partly
// built; dx12_initialize then cleans up through release_all, which checks each pointer before it
// unmaps.
bool create_frame_slot(Dx12FrameSlot& slot, std::string* error) {
  Dx12Api& api = *dx12_api();
  Dx12GeState& s = dx12_state();
  if (!dx12_check(api.create_allocator(s.device.get(), slot.allocator.put()),
             "CreateCommandAllocator(DX12 GE frame)", error)) {
    return false;
  }
  if (!create_mapped_buffer(slot.geometry, &slot.geometry_cpu, kDx12GeometryArenaBytes,
                            "CreateCommittedResource(DX12 GE geometry upload)",
                            "Map(DX12 GE geometry upload)", error)) {
    return false;
  }
  // With the ring switched off, the && stops before the buffer is created, and upload_ring_cpu
  // stays null.
  if (s.upload_ring_enabled &&
      !create_mapped_buffer(slot.upload_ring, &slot.upload_ring_cpu, kDx12UploadRingBytes,
                            "CreateCommittedResource(DX12 texture upload arena)",
                            "Map(DX12 texture upload arena)", error)) {
    return false;
  }
  slot.ring_cursor = 0;
  slot.deferred_releases.reserve(128);
  return create_mapped_buffer(slot.lighting, &slot.lighting_cpu, kDx12LightingBytes,
                              "CreateCommittedResource(DX12 lighting blocks)",
                              "Map(DX12 lighting blocks)", error);
}

// Creates the heap and reads the start addresses and the increment from which the handle methods
// compute descriptor addresses. A heap that is not shader visible has no GPU address, so the RTV
// and DSV callers pass null for gpu_start.
bool create_heap(Dx12Ref& heap, Dx12DescriptorKind kind, uint32_t count, bool visible,
                 const char* label, uint32_t* increment, uint64_t* cpu_start, uint64_t* gpu_start,
                 std::string* error) {
  Dx12Api& api = *dx12_api();
  Dx12GeState& s = dx12_state();
  if (!dx12_check(api.create_heap(s.device.get(), kind, count, visible, heap.put()), label, error)) {
    return false;
  }
  *increment = api.descriptor_increment(s.device.get(), kind);
  *cpu_start = api.heap_cpu_start(heap.get());
  if (gpu_start != nullptr) *gpu_start = api.heap_gpu_start(heap.get());
  return true;
}

// A cloud history or march target: R16G16B16A16_FLOAT, render target, clear
// (0, 0, 0, 1), one RTV and one SRV.
bool create_cloud_target(Dx12ResourceSlot& slot, uint32_t width, uint32_t height,
                         const char* label, std::string* error) {
  Dx12Api& api = *dx12_api();
  Dx12GeState& s = dx12_state();
  Dx12ResourceDesc desc;
  desc.width = width;
  desc.height = height;
  desc.format = Dx12Format::R16G16B16A16Float;
  desc.render_target = true;
  desc.initial_state = kStatePixelShaderResource;
  desc.has_clear = true;
  desc.clear_color = {0.0f, 0.0f, 0.0f, 1.0f};
  if (!dx12_check(api.create_resource(s.device.get(), desc, slot.resource.put()), label, error)) {
    return false;
  }
  // Slots are taken once the resource exists, so a failed creation uses none. There is no capacity
  // check here: create_cloud_targets makes it for all its targets beforehand.
  slot.rtv_slot = s.next_rtv_slot++;
  slot.srv_slot = s.next_srv_slot++;
  slot.width = width;
  slot.height = height;
  slot.state = kStatePixelShaderResource;
  api.create_rtv(s.device.get(), slot.resource.get(), s.rtv_handle(slot.rtv_slot));
  api.create_srv(s.device.get(), slot.resource.get(), {Dx12Format::R16G16B16A16Float, 1},
                 s.srv_handle(slot.srv_slot));
  return true;
}

}  // namespace

// Builds two history targets and one march target, then the descriptor pairs that let one table
// show the march beside either history. The device, the heaps and the render size must be set
// before the call.
bool Dx12GeState::create_cloud_targets(std::string* error) {
  Dx12Api& api = *dx12_api();
  Dx12GeState& s = *this;
  const Dx12CloudSizes sizes = dx12_cloud_sizes(s.render_width, s.render_height,
                                                host_settings().VolumetricClouds.DownscaleDiv);
  // Three targets need 3 RTVs. The SRVs come to 7: one for each target, plus two pairs of two.
  // Testing the sum first avoids running out halfway.
  if (s.next_rtv_slot + 3 > kDx12RtvCapacity || s.next_srv_slot + 7 > kDx12SrvCapacity) {
    *error = kDx12CloudsExhausted;
    return false;
  }
  if (!create_cloud_target(s.cloud_targets[0], sizes.history_width, sizes.history_height,
                           "Create Vaporel history 0", error) ||
      !create_cloud_target(s.cloud_targets[1], sizes.history_width, sizes.history_height,
                           "Create Vaporel history 1", error) ||
      !create_cloud_target(s.cloud_targets[2], sizes.march_width, sizes.march_height,
                           "Create Vaporel sparse march", error)) {
    return false;
  }
  // The cloud root signature reads t0 and t1 through one table, so both views must sit in
  // neighbouring slots. Pair i puts the march target at t0 and history i at t1, and the stored
  // number is the slot of the first view. If the next free slot is 20, the pairs start at 20 and
  // 22.
  for (uint32_t i = 0; i < 2; ++i) {
    s.cloud_srv_pairs[i] = s.next_srv_slot;
    api.create_srv(s.device.get(), s.cloud_targets[2].resource.get(),
                   {Dx12Format::R16G16B16A16Float, 1}, s.srv_handle(s.next_srv_slot++));
    api.create_srv(s.device.get(), s.cloud_targets[i].resource.get(),
                   {Dx12Format::R16G16B16A16Float, 1}, s.srv_handle(s.next_srv_slot++));
  }
  log_line("Vaporel temporal buffers history=" + std::to_string(sizes.history_width) + "x" +
           std::to_string(sizes.history_height) + " march=" + std::to_string(sizes.march_width) +
           "x" + std::to_string(sizes.march_height) +
           " (DownscaleDiv=" + std::to_string(sizes.divisor) + ")");
  return true;
}

namespace {

// Serialises the parameters to a blob, then creates the signature from it; the blob is dropped on
// return. A serialisation error reports the serialiser's text if there is one, otherwise the
// formatted result code.
bool create_root_signature(std::span<const Dx12RootParameter> parameters, Dx12Ref& out,
                           const char* serialize_label, const char* create_label,
                           std::string* error) {
  Dx12Api& api = *dx12_api();
  Dx12Ref blob;
  std::string errors;
  const Dx12Result serialized = api.serialize_root_signature({parameters}, blob.put(), &errors);
  if (dx12_failed(serialized)) {
    *error = !errors.empty() ? errors : format_hresult_error(serialize_label, serialized);
    return false;
  }
  return dx12_check(api.create_root_signature(dx12_state().device.get(), blob.get(), out.put()),
               create_label, error);
}

// Pairs the shared PresentVS with the given pixel shader. Both blobs are taken from the shader
// array, so compile_shaders must have filled it before.
Dx12PipelineDesc full_screen_pipeline(Dx12Object* root_signature, Dx12Shader pixel_shader) {
  Dx12GeState& s = dx12_state();
  Dx12PipelineDesc desc;
  desc.root_signature = root_signature;
  desc.vertex_shader = s.shaders[static_cast<size_t>(Dx12Shader::PresentVS)].get();
  desc.pixel_shader = s.shaders[static_cast<size_t>(pixel_shader)].get();
  return desc;
}

// Called after a successful bring-up, on a status that dx12_initialize has reset. The loop covers
// flags 0 to 12 and flag 14 is set apart, so flag 13 keeps its reset value.
void set_readiness(GeBackendStatus& status) {
  for (int i = 0; i < 13; ++i) status.feature_flags[i] = 1;
  status.feature_flags[14] = 1;
  for (uint8_t& flag : status.features_2) flag = 1;
  status.depth_attachment = 1;
  status.alpha_shader = 1;
  status.blend_active = 1;
  status.observed_blends_active = 1;
  status.color_mask_active = 1;
  status.base_texture_formats = 1;
  status.mipmap_state = 1;
  status.fog_shader = 1;
  status.feature_3 = 1;
}

}  // namespace

// The state is built on the first call and lives until the program ends, so release_all has to
// return its fields to their starting values by hand.
Dx12GeState& dx12_state() {
  static Dx12GeState state;
  return state;
}

// The slot is widened to 64 bits before the multiplication, so the offset cannot wrap at 32 bits.
// With an increment of 32, slot 3 lies 96 bytes past the start. Slots are not checked against the
// heap's capacity here.
uint64_t Dx12GeState::rtv_handle(uint32_t slot) { return rtv_start + uint64_t{slot} * rtv_increment; }
uint64_t Dx12GeState::dsv_handle(uint32_t slot) { return dsv_start + uint64_t{slot} * dsv_increment; }
uint64_t Dx12GeState::srv_handle(uint32_t slot) { return srv_start + uint64_t{slot} * srv_increment; }
uint64_t Dx12GeState::sampler_handle(uint32_t slot) {
  return sampler_start + uint64_t{slot} * sampler_increment;
}
// The CPU and GPU addresses of a slot differ in their start alone; the increment is the same, so
// one slot number serves both for writing a view and for binding it.
uint64_t Dx12GeState::srv_gpu_handle(uint32_t slot) {
  return srv_gpu_start + uint64_t{slot} * srv_increment;
}
uint64_t Dx12GeState::sampler_gpu_handle(uint32_t slot) {
  return sampler_gpu_start + uint64_t{slot} * sampler_increment;
}

// Takes the first hardware adapter, in enumeration order, on which a Direct3D 12 device can be
// made. The factory must exist already.
bool Dx12GeState::select_adapter(std::string* error) {
  Dx12Api& api = *dx12_api();
  for (uint32_t index = 0;; ++index) {
    Dx12Ref candidate;
    const Dx12Result result = api.enum_adapter(factory.get(), index, candidate.put());
    if (result == kDxgiNotFound) break;
    if (dx12_failed(result)) continue;
    Dx12AdapterInfo info;
    if (dx12_failed(api.adapter_info(candidate.get(), &info)) || info.software) continue;
    // A null output asks whether a device could be made without keeping one; dx12_bring_up creates
    // the real device afterwards.
    if (dx12_failed(api.create_device(candidate.get(), nullptr))) continue;
    adapter_name = info.name_ok ? info.name : "Direct3D 12 adapter";
    // Ownership moves to the state once the candidate has passed all the tests; a rejected one is
    // released at the end of its iteration.
    adapter = std::move(candidate);
    return true;
  }
  *error = kDx12NoAdapter;
  return false;
}

// Needs the device, and must come before the pipelines and targets that take their depth format
// and sample count from these fields.
void Dx12GeState::choose_depth_and_msaa() {
  Dx12Api& api = *dx12_api();
  const RenderingSettings& rendering = host_settings().Rendering;
  bool d32 = false;
  // The wider format is queried only for a setting above 24, and a failed query counts as no
  // support.
  if (rendering.DepthPrecision > 24 &&
      dx12_failed(api.depth_stencil_support(device.get(), Dx12Format::D32FloatS8X24, &d32))) {
    d32 = false;
  }
  const Dx12DepthChoice depth = dx12_choose_depth(rendering.DepthPrecision, d32);
  depth_format = depth.format;
  depth_bits = depth.bits;
  // Colour and depth are bound together and must share a sample count, so a count passes if both
  // formats report at least one quality level. The lambda reads depth_format, which is why the
  // depth choice comes first.
  msaa_count = dx12_choose_msaa(rendering.MSAA, [&](uint32_t samples) {
    uint32_t color_levels = 0;
    uint32_t depth_levels = 0;
    return !dx12_failed(api.msaa_quality_levels(device.get(), Dx12Format::R8G8B8A8Unorm, samples,
                                                &color_levels)) &&
           color_levels >= 1 &&
           !dx12_failed(api.msaa_quality_levels(device.get(), depth_format, samples,
                                                &depth_levels)) &&
           depth_levels >= 1;
  });
  // Quality 0 is valid for a count that reports at least one level.
  msaa_quality = 0;
  status.msaa = msaa_count;
  status.depth_bits = depth_bits;
}

// Stores each blob under its enum value, where full_screen_pipeline looks it up. Compilation stops
// at the first failure.
bool Dx12GeState::compile_shaders(std::string* error) {
  Dx12Api& api = *dx12_api();
  const Dx12ShaderSources sources = dx12_current_shader_sources();
  for (const Dx12ShaderEntry& e : dx12_shader_table()) {
    // The stage prefix and the suffix form the profile: a vertex entry with the suffix 5_1 gives
    // vs_5_1.
    const std::string profile = std::string(e.vertex ? "vs_" : "ps_") + sources.profile_suffix;
    std::string errors;
    Dx12Ref& blob = shaders[static_cast<size_t>(e.shader)];
    const Dx12Result result =
        api.compile(e.present_source ? sources.present : sources.main, e.source_name, e.entry,
                    profile.c_str(), e.flags, blob.put(), &errors);
    if (dx12_failed(result)) {
      *error = !errors.empty() ? errors : format_hresult_error(e.failure_label, result);
      return false;
    }
  }
  return true;
}

// Creates the four heaps, then the fixed views and samplers, the readback buffer and the cloud
// targets. It must run after create_frame_slot, because the lighting views need the frames'
// buffers.
bool Dx12GeState::create_heaps(std::string* error) {
  Dx12Api& api = *dx12_api();
  if (!create_heap(rtv_heap, Dx12DescriptorKind::Rtv, kDx12RtvCapacity, false,
                   "CreateDescriptorHeap(DX12 GE RTV)", &rtv_increment, &rtv_start, nullptr,
                   error) ||
      !create_heap(dsv_heap, Dx12DescriptorKind::Dsv, kDx12DsvCapacity, false,
                   "CreateDescriptorHeap(DX12 GE DSV)", &dsv_increment, &dsv_start, nullptr,
                   error) ||
      !create_heap(srv_heap, Dx12DescriptorKind::CbvSrvUav, kDx12SrvCapacity, true,
                   "CreateDescriptorHeap(DX12 GE SRV)", &srv_increment, &srv_start,
                   &srv_gpu_start, error) ||
      !create_heap(sampler_heap, Dx12DescriptorKind::Sampler, kDx12SamplerCapacity, true,
                   "CreateDescriptorHeap(DX12 GE sampler)", &sampler_increment, &sampler_start,
                   &sampler_gpu_start, error)) {
    return false;
  }
  // Slot 0 holds a null view, which reads as zero. Allocation starts at slot 1, so the slots
  // handed out later do not overwrite it.
  api.create_srv(device.get(), nullptr, {Dx12Format::R8G8B8A8Unorm, 1}, srv_handle(0));
  // Shadows have no settings in this build: no shadow map, a null view.
  for (Dx12FrameSlot& slot : frame_slots) {
    if (!slot.lighting) continue;
    // The pair must be contiguous, since one root table covers t1 and t2: the lighting buffer
    // first, then the null shadow view. A structured view takes an unknown format plus a stride,
    // and 0x20000 elements of 16 bytes span 2,097,152 bytes.
    slot.lighting_srv_pair = next_srv_slot;
    Dx12SrvDesc lighting;
    lighting.format = Dx12Format::Unknown;
    lighting.elements = 0x20000;
    lighting.stride = 16;
    api.create_srv(device.get(), slot.lighting.get(), lighting, srv_handle(next_srv_slot++));
    api.create_srv(device.get(), nullptr, {Dx12Format::R32Float, 1}, srv_handle(next_srv_slot++));
  }
  // Sampler slot 0 gets the default description; like the SRVs, samplers are handed out from slot
  // 1 on.
  api.create_sampler(device.get(), Dx12SamplerDesc{}, sampler_handle(0));
  if (readback_enabled) {
    api.copyable_footprint(device.get(), render_width, render_height, Dx12Format::R8G8B8A8Unorm,
                           &readback_footprint);
    // The buffer uses the footprint's total, which includes the row padding that Direct3D 12
    // copies need, and is at least 256 bytes. Resources in a readback heap have to start in the
    // copy destination state.
    if (!dx12_check(api.create_resource(
                   device.get(),
                   buffer_desc(Dx12HeapKind::Readback,
                               std::max<uint64_t>(256, readback_footprint.total_bytes),
                               kStateCopyDest),
                   readback_buffer.put()),
               "CreateCommittedResource(DX12 GE readback)", error)) {
      return false;
    }
    // The CPU copy has no row padding: 1920 by 1080 at 4 bytes takes 8,294,400 bytes. Widening the
    // first factor keeps the product in 64 bits.
    readback_pixels.assign(uint64_t{render_width} * render_height * 4, 0);
  } else {
    readback_pixels.clear();
    readback_footprint = Dx12Footprint{};
  }
  // With clouds enabled a failure here fails the whole bring-up, unlike shadows and bloom, which
  // are merely left off.
  if (host_settings().VolumetricClouds.Enabled && !create_cloud_targets(error)) return false;
  return true;
}

bool Dx12GeState::create_present_pipeline(std::string* error) {
  return dx12_check(dx12_api()->create_pipeline(
                   device.get(), full_screen_pipeline(ge_root_signature.get(), Dx12Shader::PresentPS),
                   present_pipeline.put()),
               "CreateGraphicsPipelineState(DX12 GE present)", error);
}

// Builds the march, resolve and composite pipelines. dx12_bring_up calls it whether or not clouds
// are enabled, so the pipelines can exist without their targets.
bool Dx12GeState::create_cloud_pipelines(std::string* error) {
  Dx12Api& api = *dx12_api();
  Dx12PipelineDesc target = full_screen_pipeline(cloud_root_signature.get(), Dx12Shader::CloudMarchPS);
  // Must equal the format that create_cloud_target gives its resources, as a pipeline and its
  // render target have to agree.
  target.target_format = Dx12Format::R16G16B16A16Float;
  if (!dx12_check(api.create_pipeline(device.get(), target, cloud_target_pipeline.put()),
             "CreateGraphicsPipelineState(DX12 GE cloud target)", error)) {
    return false;
  }
  Dx12PipelineDesc resolve =
      full_screen_pipeline(cloud_root_signature.get(), Dx12Shader::CloudTemporalResolvePS);
  resolve.target_format = Dx12Format::R16G16B16A16Float;
  if (!dx12_check(api.create_pipeline(device.get(), resolve, cloud_resolve_pipeline.put()),
             "CreateGraphicsPipelineState(DX12 GE cloud temporal resolve)", error)) {
    return false;
  }
  Dx12PipelineDesc composite =
      full_screen_pipeline(cloud_root_signature.get(), Dx12Shader::CloudCompositePS);
  // The source colour is added unscaled and the destination is dimmed by the source alpha. A
  // source of 0.3 with alpha 0.4 over 0.5 gives 0.3 + 0.5 * 0.6 = 0.6. The destination alpha is
  // kept.
  composite.blend = true;
  composite.src_blend = 2;  // ONE
  composite.dst_blend = 6;  // INV_SRC_ALPHA
  composite.src_alpha = 1;  // ZERO
  composite.dst_alpha = 2;  // ONE
  composite.write_mask = 0x7;
  // The depth test is on but writes nothing, so the clouds reach just those samples whose stored
  // depth equals the triangle's own.
  composite.depth = true;
  composite.depth_write = false;
  composite.depth_func = 3;  // EQUAL
  // Depth format and sample count must match the target the clouds are drawn over, so
  // choose_depth_and_msaa has to run first.
  composite.depth_format = depth_format;
  composite.samples = msaa_count;
  composite.quality = msaa_quality;
  return dx12_check(api.create_pipeline(device.get(), composite, cloud_composite_pipeline.put()),
               "CreateGraphicsPipelineState(DX12 GE cloud composite)", error);
}

bool create_ge_root_signature(std::string* error) {
  using Kind = Dx12RootParameter::Kind;
  // The position in this array is the root index used when binding: run_bloom_pass sets 0, 1, 3
  // and 4 by number, so reordering breaks it. The size is at the limit of 64 words that Direct3D
  // 12 allows: 40 + 21 constants and one word for each of three tables.
  const Dx12RootParameter parameters[] = {
      {Kind::SrvTable, 0, 1, false, 3},  // t0 SourceTexture, t3 NormalMap
      {Kind::SamplerTable, 0, 1},        // s0
      {Kind::Constants, 0, 40, true},    // b0 DrawTransform
      {Kind::Constants, 1, 21},          // b1 DrawPixelState
      {Kind::SrvTable, 1, 2},            // t1 LightingBlocks, t2 ShadowMap
  };
  return create_root_signature(parameters, dx12_state().ge_root_signature,
                               "D3D12SerializeRootSignature(DX12 GE)",
                               "CreateRootSignature(DX12 GE)", error);
}

bool create_cloud_root_signature(std::string* error) {
  using Kind = Dx12RootParameter::Kind;
  // The order differs from the other signature: here the constants are at 0 and 3, the views at 1
  // and the sampler at 2. The size is 40 + 20 + 2 = 62 words.
  const Dx12RootParameter parameters[] = {
      {Kind::Constants, 0, 40},   // b0 CloudState
      {Kind::SrvTable, 0, 2},     // t0..t1
      {Kind::SamplerTable, 0, 1}, // s0
      {Kind::Constants, 2, 20},   // b2 CloudTemporalState
  };
  return create_root_signature(parameters, dx12_state().cloud_root_signature,
                               "D3D12SerializeRootSignature(DX12 GE clouds)",
                               "CreateRootSignature(DX12 GE clouds)", error);
}

// Creates everything the renderer needs, in dependency order, and stops at the first failure. It
// does not undo what was already built; dx12_initialize does that with release_all.
bool dx12_bring_up(std::string* error) {
  Dx12GeState& s = dx12_state();
  Dx12Api* api = dx12_api();
  if (api == nullptr) {
    *error = kDx12NoLayer;
    return false;
  }
  // The size is fixed first because the readback buffer and the cloud targets are measured from
  // it.
  const PixelSize size = dx12_render_size(internal_render_size(host_settings().Rendering));
  s.render_width = size.width;
  s.render_height = size.height;
  s.readback_enabled = dx12_switch_on(env_value("TERVALO_DX12_GE_READBACK"));
  // Must be read before the frame slots are built, as create_frame_slot decides on the upload ring
  // by it.
  s.upload_ring_enabled = dx12_upload_ring_on(env_value("TERVALO_DX12_TEXTURE_UPLOAD_RING"));
  s.native_indexed_draw = dx12_indexed_draw_on(env_value("TERVALO_DX12_NATIVE_INDEXED_DRAW"));
  s.batch_merge = dx12_batch_merge_on(env_value("TERVALO_DX12_BATCH_MERGE"));
  // The optional is kept in a local variable so that the pointer from c_str stays valid during the
  // call; an unset variable is passed as null.
  const std::optional<std::string> traced = env_value("KESTRIN_TRACE_BATCHES");
  s.trace_batches_vblank = dx12_parse_trace_batches(traced ? traced->c_str() : nullptr);
  // The || chain fixes the order: the adapter search needs the factory, and the device needs the
  // adapter. A failure skips the rest.
  if (!dx12_check(api->create_factory(s.factory.put()), "CreateDXGIFactory2(DX12 GE)", error) ||
      !s.select_adapter(error) ||
      !dx12_check(api->create_device(s.adapter.get(), s.device.put()), "D3D12CreateDevice(DX12 GE)",
             error)) {
    return false;
  }
  s.choose_depth_and_msaa();
  if (!dx12_check(api->create_queue(s.device.get(), s.queue.put()), "CreateCommandQueue(DX12 GE)",
             error)) {
    return false;
  }
  for (Dx12FrameSlot& slot : s.frame_slots) {
    if (!create_frame_slot(slot, error)) return false;
  }
  // A command list is created open for recording. It is closed at once so that it can be reset
  // with a frame's allocator when recording begins.
  if (!dx12_check(api->create_list(s.device.get(), s.frame_slots[0].allocator.get(),
                              s.command_list.put()),
             "CreateCommandList(DX12 GE)", error) ||
      !dx12_check(api->close_list(s.command_list.get()), "CreateCommandList(DX12 GE)", error) ||
      !dx12_check(api->create_fence(s.device.get(), 0, s.fence.put()), "CreateFence(DX12 GE)", error)) {
    return false;
  }
  s.fence_event = api->create_event();
  // The event call gives no result code, so a null handle is the sign of failure and a fixed
  // message is used.
  if (s.fence_event == nullptr) {
    *error = kDx12EventFailed;
    return false;
  }
  // Shaders and root signatures come before the pipelines that refer to them.
  if (!s.compile_shaders(error) || !create_ge_root_signature(error) ||
      !create_cloud_root_signature(error) || !s.create_heaps(error) ||
      !s.create_present_pipeline(error)) {
    return false;
  }
  if (!s.create_cloud_pipelines(error)) return false;
  // The optional effects: a failure leaves the effect off, not the renderer.
  std::string effect_error;
  // The effects write to their own string, so a failure here does not reach the caller's error.
  if (shadow_settings().enabled && !s.create_shadow_resources(&effect_error)) {
    std::cerr << "[shadows] unavailable: " << effect_error << '\n';
  }
  if (bloom_settings().enabled && !s.create_bloom_pipelines(&effect_error)) {
    std::cerr << "[velmor-post] bloom unavailable: " << effect_error << '\n';
  }
  s.targets.reserve(64);
  s.sampler_map.reserve(64);
  return true;
}

// Returns true also when the native renderer is not running: with another backend, with
// presentation alone, or after a tolerated failure. Callers learn which case holds from
// status.active_backend and the message. It returns false if the bring-up fails in strict mode.
bool dx12_initialize(std::string* error) {
  Dx12GeState& s = dx12_state();
  // Releasing first lets the function be called again on a running renderer; on a fresh state it
  // finds nothing to free.
  s.release_all();
  s.status = GeBackendStatus{};
  s.display_framebuffer_address = 0;
  const RenderingSettings& rendering = host_settings().Rendering;
  const bool configured = rendering.Backend == RenderBackend::DirectX12;
  s.status.configured_backend = configured ? 1 : 0;
  s.status.active_backend = 0;
  s.status.mode = 2;
  error->clear();
  if (!configured) {
    s.status.message = kDx12SoftwareMessage;
    return true;
  }
  if (!rendering.DX12GEColor) {
    s.status.message = kDx12PresentationOnlyMessage;
    return true;
  }
  if (dx12_bring_up(error)) {
    // dx12_shutdown logs its line just when this flag is set, so a failed or skipped bring-up ends
    // without one.
    s.native_initialised = true;
    s.status.active_backend = 1;
    set_readiness(s.status);
    s.status.device_count = 1;
    s.status.queue_family = 0;
    s.status.queue_index = 0;
    s.status.geometry_capacity = kDx12GeometryArenaBytes;
    s.status.render_width = s.render_width;
    s.status.render_height = s.render_height;
    // This is 0 when readback is off, because create_heaps then empties the vector.
    s.status.readback_bytes = s.readback_pixels.size();
    s.status.mode = 2;
    s.status.message = kDx12NativeMessage;
    log_line("dx12 ge initialized adapter=" + s.adapter_name +
             " target=" + std::to_string(s.render_width) + "x" + std::to_string(s.render_height) +
             " msaa=" + std::to_string(s.msaa_count) + " depth=" + std::to_string(s.depth_bits));
    error->clear();
    return true;
  }
  dx12_log_failure("dx12 ge initialize", *error);
  // The failed bring-up may have left objects behind, so they are released before the status is
  // set to the fallback. The error text is kept even when the result is true.
  s.release_all();
  const bool strict = dx12_switch_on(env_value("TERVALO_DX12_GE_STRICT"));
  s.status.configured_backend = 1;
  s.status.active_backend = 0;
  s.status.mode = 2;
  s.status.message = kDx12FallbackMessage + *error;
  return !strict;
}

void dx12_shutdown() {
  Dx12GeState& s = dx12_state();
  if (s.native_initialised) log_line("dx12 ge shutdown");
  s.release_all();
  s.status = GeBackendStatus{};
  s.display_framebuffer_address = 0;
}

// Returns the state to its starting values after a full, partial or absent bring-up. The api
// pointer may be null when there is no layer; the direct calls through it below are guarded by
// pointers that are set only when a layer exists.
void Dx12GeState::release_all() {
  Dx12Api* api = dx12_api();
  // The GPU may still be using the resources, so their release waits until it is idle. The wait's
  // error is ignored because the teardown must go on either way.
  if (queue && fence) {
    std::string ignored;
    wait_gpu_idle(&ignored);
  }
  textures.clear();
  texture_uses.clear();
  texture_cache_bytes = 0;
  pending_texture_keys.clear();
  free_srv_pairs.clear();
  deferred_srv_frees.clear();
  memo_valid = false;
  clear_recording();
  has_last_bound = false;
  last_bound_address = 0;
  pipelines.clear();
  // Buffers are unmapped while the slot still owns them; assigning an empty slot then drops them
  // together with its allocator and deferred releases.
  for (Dx12FrameSlot& slot : frame_slots) {
    if (slot.geometry_cpu != nullptr) api->unmap(slot.geometry.get());
    if (slot.upload_ring_cpu != nullptr) api->unmap(slot.upload_ring.get());
    if (slot.lighting_cpu != nullptr) api->unmap(slot.lighting.get());
    slot = Dx12FrameSlot{};
  }
  drop_swap_chain();
  present_pipeline.reset();
  cloud_target_pipeline.reset();
  cloud_resolve_pipeline.reset();
  cloud_composite_pipeline.reset();
  ge_root_signature.reset();
  cloud_root_signature.reset();
  for (Dx12Ref& blob : shaders) blob.reset();
  cloud_targets = {};
  cloud_srv_pairs = {};
  bloom_targets = {};
  bloom_history_valid = false;
  shadow = {};
  // This clears the ready flag and the sampler slot, which would mean nothing in the next sampler
  // heap, so a later bring-up builds the bloom anew.
  bloom = {};
  cloud_cameras.clear();
  cloud_history = {};
  readback_buffer.reset();
  readback_footprint = Dx12Footprint{};
  targets.clear();
  target_addresses.clear();
  sampler_map.clear();
  rtv_heap.reset();
  dsv_heap.reset();
  srv_heap.reset();
  sampler_heap.reset();
  // Handles computed from the old heaps are invalid now; the next create_heaps sets the starts and
  // increments again.
  rtv_start = dsv_start = srv_start = sampler_start = srv_gpu_start = sampler_gpu_start = 0;
  command_list.reset();
  list_open = false;
  // What was made from the device goes before the device, then the adapter and the factory, in
  // reverse order of creation.
  fence.reset();
  if (fence_event != nullptr) api->close_event(fence_event);
  fence_event = nullptr;
  queue.reset();
  device.reset();
  adapter.reset();
  factory.reset();
  next_rtv_slot = 0;
  next_dsv_slot = 0;
  // SRV and sampler slots restart at 1 because create_heaps fills slot 0 of both heaps itself; RTV
  // and DSV slots have no such reserved entry and restart at 0.
  next_srv_slot = 1;
  next_sampler_slot = 1;
  current_slot = 0;
  frame_counter = 1;
  // These return to one sample and 32-bit depth, and choose_depth_and_msaa replaces them in the
  // next bring-up.
  msaa_count = 1;
  msaa_quality = 0;
  depth_format = Dx12Format::D32Float;
  depth_bits = 32;
  tearing_supported = false;
  window = nullptr;
  readback_pixels.clear();
  cloud_trace_done = false;
  last_present_succeeded = false;
  presented_address = 0;
  frames_without_present = 0;
  native_initialised = false;
}

}  // namespace tervalo
