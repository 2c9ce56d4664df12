/*
 * Answers the renderer's Direct3D 12 calls without a GPU: commands draw nothing and leave their
 * names in `calls`, some with their numbers. Three private helpers carry most of the work: note
 * records, gate records and may answer with a chosen failure, and make does the same and creates
 * an object on success. A test sets the machine's fields and failures, runs the renderer and reads
 * the lists. The recorded calls are also the counter behind chosen failures, so clearing `calls`
 * starts the count again. `live` follows references, so an unchanged count after a failure shows
 * that nothing was kept.
 */
#pragma once

// A double of the Direct3D 12 layer: it records the name of every call,
// counts the objects alive, answers as a configurable machine (adapters,
// depth and MSAA support, tearing, client sizes, fence behaviour) and fails
// the Nth call of a chosen name with a chosen HRESULT.

#include <array>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gpu/dx12/dx12_api.h"

namespace tervalo {

// The double's objects.
struct Dx12Object {
  std::string kind;
  // Counts up from 1 in the order of creation; an adapter's is replaced by its index in
  // `adapters`, by which later calls look it up.
  uint32_t id = 0;
  Dx12ResourceDesc desc;
  uint64_t completed = 0;    // fences
  uint32_t back_buffer = 0;  // swap chains: current index
  uint32_t width = 0, height = 0, flags = 0;  // swap chains
  int owners = 1;
  // Buffers: their bytes once mapped (zero pages until written).
  std::unique_ptr<uint8_t, void (*)(void*)> memory{nullptr, &std::free};
};

namespace test_support {

class RecordingDx12Api final : public Dx12Api {
 public:
  struct Adapter {
    std::string name = "Test Adapter";
    bool software = false;
    // Answers only the trial creation, create_device without an output pointer; a real creation
    // fails through fail().
    bool device_ok = true;
    bool name_ok = true;
  };
  // The machine.
  std::vector<Adapter> adapters{Adapter{}};
  bool d32_depth = true;
  // Sample counts up to this one report one quality level and larger ones none.
  uint32_t max_samples = 16;
  bool tearing = true;
  int32_t client_width = 640, client_height = 480;
  bool client_ok = true;
  bool fence_completes = true;  // a signal completes at once
  uint32_t wait_result = kDx12WaitObject0;
  Dx12Result removed_reason = kDx12Ok;
  std::map<Dx12Result, std::string> system_texts;
  // A compile of this entry point fails with E_FAIL and the text.
  std::map<std::string, std::string> compile_errors;

  // What happened; nothing is recorded (and no failure injected) while
  // `record` is off, so that benchmarks run in constant memory.
  bool record = true;
  std::vector<std::string> calls;
  int live = 0;  // objects made minus objects released
  std::vector<Dx12ResourceDesc> resources;  // every resource made
  std::vector<std::string> compiled;        // entry points compiled
  std::vector<uint32_t> swap_chain_flags;   // every creation attempt
  std::vector<uint64_t> rtv_views, srv_views, dsv_views;  // handles written

  // The `occurrence`th call (1-based) named `call` fails with `result`.
  void fail(const std::string& call, int occurrence, Dx12Result result) {
    // The name must be the whole recorded text of a call that passes through gate or make. An
    // entry is not used up: it strikes again if `calls` is cleared and the count reaches the same
    // number.
    failures_.push_back({call, occurrence, result});
  }
  int count(const std::string& call) const {
    int n = 0;
    // Whole entries are compared, so "draw" does not count "draw 3", and a barrier is counted for
    // one pair of states.
    for (const std::string& c : calls) n += c == call ? 1 : 0;
    return n;
  }

  void release(Dx12Object* object) override {
    note("release");
    // Each reference counts in `live`, while the id is noted and the object deleted only with the
    // last one. The id is read before the delete.
    --live;
    if (--object->owners == 0) {
      if (record) released.push_back(object->id);
      delete object;
    }
  }
  void add_ref(Dx12Object* object) override {
    note("add_ref");
    ++live;
    ++object->owners;
  }
  std::vector<uint32_t> released;  // ids of the objects destroyed
  std::string message_text(Dx12Result result) override {
    const auto found = system_texts.find(result);
    return found != system_texts.end() ? found->second : "";
  }

  Dx12Result create_factory(Dx12Object** factory) override {
    return make("create_factory", "factory", factory);
  }
  Dx12Result enum_adapter(Dx12Object*, uint32_t index, Dx12Object** adapter) override {
    // A chosen failure comes before the range check, so it can strike at a valid index; past the
    // last adapter the answer is the DXGI code that ends an enumeration.
    const Dx12Result gated = gate("enum_adapter");
    if (dx12_failed(gated)) return gated;
    if (index >= adapters.size()) return kDxgiNotFound;
    *adapter = create("adapter");
    (*adapter)->id = index;
    return kDx12Ok;
  }
  Dx12Result adapter_info(Dx12Object* adapter, Dx12AdapterInfo* info) override {
    const Dx12Result gated = gate("adapter_info");
    if (dx12_failed(gated)) return gated;
    const Adapter& a = adapters[adapter->id];
    info->software = a.software;
    info->name_ok = a.name_ok;
    info->name = a.name;
    return kDx12Ok;
  }
  Dx12Result create_device(Dx12Object* adapter, Dx12Object** device) override {
    // Without an output pointer the call only asks whether a device could be made, as
    // D3D12CreateDevice allows. It has its own name, so that trial and real creation can be
    // counted and failed apart.
    if (device == nullptr) {
      const Dx12Result gated = gate("test_device");
      if (dx12_failed(gated)) return gated;
      return adapters[adapter->id].device_ok ? kDx12Ok : kDx12Fail;
    }
    return make("create_device", "device", device);
  }
  Dx12Result depth_stencil_support(Dx12Object*, Dx12Format, bool* supported) override {
    const Dx12Result gated = gate("depth_stencil_support");
    *supported = d32_depth;
    return gated;
  }
  Dx12Result msaa_quality_levels(Dx12Object*, Dx12Format, uint32_t samples,
                                 uint32_t* levels) override {
    const Dx12Result gated = gate("msaa_quality_levels");
    *levels = samples <= max_samples ? 1 : 0;
    return gated;
  }
  Dx12Result device_removed_reason(Dx12Object*) override {
    note("device_removed_reason");
    return removed_reason;
  }

  Dx12Result create_queue(Dx12Object*, Dx12Object** queue) override {
    return make("create_queue", "queue", queue);
  }
  Dx12Result create_allocator(Dx12Object*, Dx12Object** allocator) override {
    return make("create_allocator", "allocator", allocator);
  }
  Dx12Result create_list(Dx12Object*, Dx12Object*, Dx12Object** list) override {
    return make("create_list", "list", list);
  }
  Dx12Result create_fence(Dx12Object*, uint64_t initial, Dx12Object** fence) override {
    const Dx12Result result = make("create_fence", "fence", fence);
    if (*fence != nullptr) (*fence)->completed = initial;
    return result;
  }
  uint64_t fence_completed(Dx12Object* fence) override {
    note("fence_completed");
    return fence->completed;
  }
  Dx12Result fence_set_event(Dx12Object*, uint64_t, Dx12Event) override {
    return gate("fence_set_event");
  }
  Dx12Result signal(Dx12Object*, Dx12Object* fence, uint64_t value) override {
    const Dx12Result gated = gate("signal");
    // With fence_completes off the value stays behind, as on a GPU still at work, and a caller
    // that reads fence_completed sees unfinished work. The value is listed even if the signal
    // failed.
    if (!dx12_failed(gated) && fence_completes) fence->completed = value;
    signalled.push_back(value);
    return gated;
  }
  Dx12Event create_event() override {
    if (dx12_failed(gate("create_event"))) return nullptr;
    // An event has no object of its own: the handle is the address of a member, and only the live
    // count tells whether each one was closed.
    ++live;
    return &event_;
  }
  uint32_t wait_event(Dx12Event, uint32_t milliseconds) override {
    note("wait_event");
    // Returns at once and does not move the fence; the time asked for is kept for the test to
    // read.
    waited_ms.push_back(milliseconds);
    return wait_result;
  }
  void close_event(Dx12Event) override {
    note("close_event");
    --live;
  }
  std::vector<uint64_t> signalled;
  std::vector<uint32_t> waited_ms;

  Dx12Result create_resource(Dx12Object*, const Dx12ResourceDesc& desc,
                             Dx12Object** resource) override {
    const Dx12Result result = make("create_resource", "resource", resource);
    if (*resource != nullptr) {
      (*resource)->desc = desc;
      if (record) resources.push_back(desc);
    }
    return result;
  }
  Dx12Result map(Dx12Object* resource, void** data) override {
    const Dx12Result gated = gate("map");
    if (dx12_failed(gated)) {
      *data = nullptr;
      return gated;
    }
    // Made at the first map and kept until the object is deleted, so a later map finds what was
    // written before, at the same address. calloc gives zeroed bytes, 16 more than the buffer's
    // width.
    if (!resource->memory) {
      resource->memory.reset(static_cast<uint8_t*>(std::calloc(resource->desc.width + 16, 1)));
    }
    *data = resource->memory.get();
    return gated;
  }
  void unmap(Dx12Object*) override { note("unmap"); }
  Dx12Result create_heap(Dx12Object*, Dx12DescriptorKind, uint32_t, bool,
                         Dx12Object** heap) override {
    return make("create_heap", "heap", heap);
  }
  uint32_t descriptor_increment(Dx12Object*, Dx12DescriptorKind kind) override {
    return kind == Dx12DescriptorKind::CbvSrvUav ? 64 : 32;
  }
  // The heap's id fills the upper half and descriptor offsets the lower: the third view in heap 5
  // with a step of 64 has the handle (5 << 32) + 128. The GPU start below has its lowest bit set,
  // which tells the two kinds of handle apart.
  uint64_t heap_cpu_start(Dx12Object* heap) override { return uint64_t{heap->id} << 32; }
  uint64_t heap_gpu_start(Dx12Object* heap) override { return (uint64_t{heap->id} << 32) | 1; }
  void create_srv(Dx12Object*, Dx12Object* resource, const Dx12SrvDesc&,
                  uint64_t handle) override {
    note("create_srv");
    if (record) {
      // The two lists grow together: entry i of srv_resources is what the view at srv_views[i]
      // shows. Ids of resources start above 0, which leaves 0 for a null view.
      srv_views.push_back(handle);
      srv_resources.push_back(resource != nullptr ? resource->id : 0);
    }
  }
  std::vector<uint32_t> srv_resources;  // the id each view shows, 0 for a null view
  void create_rtv(Dx12Object*, Dx12Object*, uint64_t handle) override {
    note("create_rtv");
    rtv_views.push_back(handle);
  }
  void create_dsv(Dx12Object*, Dx12Object*, Dx12Format, bool, uint64_t handle) override {
    note("create_dsv");
    dsv_views.push_back(handle);
  }
  void create_sampler(Dx12Object*, const Dx12SamplerDesc& desc, uint64_t) override {
    note("create_sampler");
    samplers.push_back(desc);
  }
  std::vector<Dx12SamplerDesc> samplers;
  void copyable_footprint(Dx12Object*, uint32_t width, uint32_t height, Dx12Format,
                          Dx12Footprint* footprint) override {
    note("copyable_footprint");
    footprint->width = width;
    footprint->height = height;
    // Rows are rounded up to 256 bytes at four bytes a texel, whatever the format: 480 texels are
    // 1920 bytes and take 2048.
    footprint->row_pitch = (width * 4 + 255) / 256 * 256;
    footprint->rows = height;
    footprint->row_bytes = uint64_t{width} * 4;
    // The last row has no padding after it, so 480 x 272 needs 2048 * 271 + 1920 = 556928 bytes.
    footprint->total_bytes = uint64_t{footprint->row_pitch} * (height - 1) + width * 4;
  }

  // Rows of 256-byte pitch, levels placed at multiples of 512.
  uint64_t texture_footprints(Dx12Object*, uint32_t width, uint32_t height, uint32_t,
                              Dx12Format, uint64_t base_offset,
                              std::span<Dx12Footprint> footprints) override {
    note("texture_footprints");
    uint64_t offset = base_offset;
    uint64_t end = base_offset;
    for (Dx12Footprint& f : footprints) {
      // Three levels from 64 x 64 at base 0: the first ends at 16384, where the second starts;
      // that ends at 16384 + 256 * 31 + 128 = 24448, so the third starts at 24576.
      offset = (offset + 511) / 512 * 512;
      f.offset = offset;
      f.width = width;
      f.height = height;
      f.row_pitch = (width * 4 + 255) / 256 * 256;
      f.rows = height;
      f.row_bytes = uint64_t{width} * 4;
      end = offset + uint64_t{f.row_pitch} * (height - 1) + f.row_bytes;
      offset = end;
      width = width > 1 ? width / 2 : 1;
      height = height > 1 ? height / 2 : 1;
    }
    // The total is known only after the last level, so it is filled in by a second pass; it
    // includes the gaps between levels and any before the first.
    for (Dx12Footprint& f : footprints) f.total_bytes = end - base_offset;
    return end - base_offset;
  }

  Dx12Result compile(std::string_view, const char*, const char* entry, const char* profile,
                     uint32_t flags, Dx12Object** blob, std::string* errors) override {
    compiled.push_back(std::string(entry) + " " + profile + " " + std::to_string(flags));
    const auto failing = compile_errors.find(entry);
    if (failing != compile_errors.end()) {
      // Noted here because this path does not reach make; with it count("compile") covers both
      // outcomes.
      note("compile");
      *errors = failing->second;
      return kDx12Fail;
    }
    return make("compile", "blob", blob);
  }
  Dx12Result serialize_root_signature(const Dx12RootSignatureDesc&, Dx12Object** blob,
                                      std::string*) override {
    return make("serialize_root_signature", "blob", blob);
  }
  Dx12Result create_root_signature(Dx12Object*, Dx12Object*, Dx12Object** out) override {
    return make("create_root_signature", "root_signature", out);
  }
  Dx12Result create_pipeline(Dx12Object*, const Dx12PipelineDesc& desc,
                             Dx12Object** pipeline) override {
    const Dx12Result result = make("create_pipeline", "pipeline", pipeline);
    if (*pipeline != nullptr) pipelines.push_back(desc);
    return result;
  }
  std::vector<Dx12PipelineDesc> pipelines;

  // These three have a result and can be made to fail; execute and the drawing commands return
  // nothing and are only noted.
  Dx12Result reset_allocator(Dx12Object*) override { return gate("reset_allocator"); }
  Dx12Result reset_list(Dx12Object*, Dx12Object*) override { return gate("reset_list"); }
  Dx12Result close_list(Dx12Object*) override { return gate("close_list"); }
  void execute(Dx12Object*, Dx12Object*) override { note("execute"); }
  void barrier(Dx12Object*, Dx12Object*, uint32_t before, uint32_t after) override {
    // The states are part of the name, so a test can check the order of transitions. `record` is
    // tested before the text is built, which spares the strings when recording is off.
    if (record) note("barrier " + std::to_string(before) + "->" + std::to_string(after));
  }
  void resolve(Dx12Object*, Dx12Object*, Dx12Object*, Dx12Format) override {
    note("resolve");
  }
  void set_target(Dx12Object*, uint64_t, uint64_t) override { note("set_target"); }
  void clear_target(Dx12Object*, uint64_t rtv, const std::array<float, 4>& color) override {
    note("clear_target");
    if (record) colour_clears.push_back({rtv, color});
  }
  std::vector<std::pair<uint64_t, std::array<float, 4>>> colour_clears;
  void clear_depth(Dx12Object*, uint64_t dsv, float, bool with_stencil, uint8_t) override {
    note(with_stencil ? "clear_depth_stencil" : "clear_depth");
    if (record) depth_clears.push_back(dsv);
  }
  std::vector<uint64_t> depth_clears;
  void set_viewport(Dx12Object*, float x, float y, float width, float height) override {
    note("set_viewport");
    viewport = {x, y, width, height};
  }
  std::array<float, 4> viewport{};
  std::vector<std::array<int32_t, 4>> scissors;
  void set_scissor(Dx12Object*, int32_t left, int32_t top, int32_t right,
                   int32_t bottom) override {
    note("set_scissor");
    if (record) scissors.push_back({left, top, right, bottom});
  }
  void set_pipeline(Dx12Object*, Dx12Object*) override { note("set_pipeline"); }
  void set_root_signature(Dx12Object*, Dx12Object*) override {
    note("set_root_signature");
  }
  void set_heaps(Dx12Object*, Dx12Object*, Dx12Object*) override { note("set_heaps"); }
  void set_root_table(Dx12Object*, uint32_t parameter, uint64_t) override {
    if (record) note("set_root_table " + std::to_string(parameter));
  }
  void set_root_constants(Dx12Object*, uint32_t parameter,
                          std::span<const uint32_t> values) override {
    if (record) note("set_root_constants " + std::to_string(parameter) + " " +
                    std::to_string(values.size()));
  }
  void draw_triangles(Dx12Object*, uint32_t vertices) override {
    if (record) note("draw " + std::to_string(vertices));
  }
  uint64_t gpu_address(Dx12Object* resource) override {
    // The id in the upper half leaves the lower 32 bits for an offset into the buffer, which is
    // the part the vertex and index buffer calls record: 256 bytes into buffer 7 reads as 256.
    return uint64_t{resource->id} << 32;
  }
  void set_vertex_buffer(Dx12Object*, uint64_t address, uint32_t bytes,
                         uint32_t stride) override {
    if (record) note("set_vertex_buffer " + std::to_string(address & 0xFFFFFFFF) + " " +
         std::to_string(bytes) + " " + std::to_string(stride));
  }
  void set_index_buffer(Dx12Object*, uint64_t address, uint32_t bytes) override {
    if (record) note("set_index_buffer " + std::to_string(address & 0xFFFFFFFF) + " " +
         std::to_string(bytes));
  }
  void set_topology(Dx12Object*, bool strip) override {
    note(strip ? "set_topology strip" : "set_topology list");
  }
  void draw(Dx12Object*, uint32_t vertices, uint32_t first_vertex) override {
    if (record) note("draw " + std::to_string(vertices) + " from " + std::to_string(first_vertex));
  }
  void draw_indexed(Dx12Object*, uint32_t indices, uint32_t first_index,
                    int32_t base_vertex) override {
    if (record) {
      note("draw_indexed " + std::to_string(indices) + " from " + std::to_string(first_index) +
           " base " + std::to_string(base_vertex));
    }
  }
  void set_stencil_ref(Dx12Object*, uint32_t reference) override {
    if (record) note("set_stencil_ref " + std::to_string(reference));
  }
  void set_blend_factor(Dx12Object*, const std::array<float, 4>& factor) override {
    note("set_blend_factor");
    blend_factor = factor;
  }
  std::array<float, 4> blend_factor{};
  void copy_to_buffer(Dx12Object*, Dx12Object*, Dx12Object*, const Dx12Footprint&) override {
    note("copy_to_buffer");
  }
  void copy_level_to_buffer(Dx12Object*, Dx12Object*, Dx12Object*, uint32_t level,
                            const Dx12Footprint&) override {
    if (record) note("copy_level_to_buffer " + std::to_string(level));
  }
  void copy_to_texture(Dx12Object*, Dx12Object* texture, uint32_t level, Dx12Object* buffer,
                       const Dx12Footprint& footprint) override {
    if (record) note("copy_to_texture " + std::to_string(level));
    // Ids and not pointers, so an entry stays readable after the objects are deleted.
    if (record) texture_copies.push_back({texture->id, level, buffer->id, footprint.offset});
  }
  struct TextureCopy {
    uint32_t texture, level, buffer;
    uint64_t offset;
  };
  std::vector<TextureCopy> texture_copies;
  void copy_resource(Dx12Object*, Dx12Object*, Dx12Object*) override {
    note("copy_resource");
  }

  bool client_size(void*, int32_t* width, int32_t* height) override {
    note("client_size");
    *width = client_width;
    *height = client_height;
    return client_ok;
  }
  Dx12Result create_swap_chain(Dx12Object*, Dx12Object*, void*, uint32_t width, uint32_t height,
                               uint32_t flags, Dx12Object** swap_chain) override {
    swap_chain_flags.push_back(flags);
    // A machine without tearing refuses the flag as an invalid argument. This path is noted but
    // passes no gate, so it counts as an occurrence while a failure chosen for it is not
    // consulted.
    if ((flags & kDxgiSwapChainAllowTearing) != 0 && !tearing) {
      note("create_swap_chain");
      return kDx12InvalidArg;
    }
    const Dx12Result result = make("create_swap_chain", "swap_chain", swap_chain);
    if (*swap_chain != nullptr) {
      (*swap_chain)->width = width;
      (*swap_chain)->height = height;
      (*swap_chain)->flags = flags;
    }
    return result;
  }
  Dx12Result associate_window(Dx12Object*, void*) override { return gate("associate_window"); }
  Dx12Result query_swap_chain3(Dx12Object* swap_chain, Dx12Object** out) override {
    // The wider interface is an object of its own here, with its own reference, so size and flags
    // are copied over; a later resize changes only the object it is called on.
    const Dx12Result result = make("query_swap_chain3", "swap_chain3", out);
    if (*out != nullptr) {
      (*out)->width = swap_chain->width;
      (*out)->height = swap_chain->height;
      (*out)->flags = swap_chain->flags;
    }
    return result;
  }
  Dx12Result resize_buffers(Dx12Object* swap_chain, uint32_t width, uint32_t height,
                            uint32_t flags) override {
    const Dx12Result gated = gate("resize_buffers");
    if (!dx12_failed(gated)) {
      swap_chain->width = width;
      swap_chain->height = height;
      swap_chain->flags = flags;
    }
    return gated;
  }
  Dx12Result get_buffer(Dx12Object*, uint32_t, Dx12Object** buffer) override {
    // Each call makes a new object, whichever index was asked for, so every buffer fetched has to
    // be released for `live` to come back.
    return make("get_buffer", "back_buffer", buffer);
  }
  uint32_t current_back_buffer(Dx12Object* swap_chain) override {
    note("current_back_buffer");
    return swap_chain->back_buffer;
  }
  Dx12Result present(Dx12Object* swap_chain, uint32_t, uint32_t flags) override {
    presented_flags.push_back(flags);
    // Turns between the two back buffers, even if the present is then made to fail.
    swap_chain->back_buffer ^= 1;
    return gate("present");
  }
  std::vector<uint32_t> presented_flags;

 private:
  struct Failure {
    std::string call;
    int occurrence;
    Dx12Result result;
  };

  void note(std::string call) {
    if (record) calls.push_back(std::move(call));
  }
  // Records the call; its failure when this is the chosen occurrence.
  Dx12Result gate(const std::string& call) {
    if (!record) return kDx12Ok;
    // Noted before counting, so the call in progress is included and the first one is occurrence
    // 1. The count goes through all recorded calls, which makes each gated call slower as the
    // recording grows.
    note(call);
    const int n = count(call);
    for (const Failure& f : failures_) {
      if (f.call == call && f.occurrence == n) return f.result;
    }
    return kDx12Ok;
  }
  Dx12Object* create(const std::string& kind) {
    ++live;
    Dx12Object* object = new Dx12Object;
    object->kind = kind;
    object->id = ++next_id_;
    return object;
  }
  Dx12Result make(const std::string& call, const std::string& kind, Dx12Object** out) {
    // The output is null after a failure, and callers in this class test the pointer instead of
    // the result.
    const Dx12Result gated = gate(call);
    *out = dx12_failed(gated) ? nullptr : create(kind);
    return gated;
  }

  std::vector<Failure> failures_;
  uint32_t next_id_ = 0;
  int event_ = 0;
};

}  // namespace test_support
}  // namespace tervalo
