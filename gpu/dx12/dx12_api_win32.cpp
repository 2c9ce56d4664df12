// The Windows build's layer under the Direct3D 12 renderer: the calls of
// gpu/dx12/dx12_api.h on mingw-w64's d3d12.h, dxgi1_6.h and d3dcompiler.h.
// The small description helpers that d3dx12.h would give are written out
// here. Each object of the layer is the interface pointer the creating call
// returned.

// Methods that return a structure take a hidden result pointer, as the
// system's own components expect.
#define WIDL_EXPLICIT_AGGREGATE_RETURNS

#include <windows.h>

#include <d3d12.h>
#include <d3dcompiler.h>
#include <dxgi1_6.h>

#include <vector>

#include "gpu/dx12/dx12_api.h"

namespace tervalo {
namespace {

// Casts a handle back to the interface it came from. Nothing is checked at run time, so T must be
// the interface the creating call asked for or one of its bases. The bases work because these COM
// interfaces inherit singly, so the same pointer value serves for a queue as ID3D12CommandQueue
// and as IUnknown.
template <typename T>
T* as(Dx12Object* object) {
  return reinterpret_cast<T*>(object);
}

// Creating calls write their interface pointer straight into the caller's slot through this cast.
// The new object carries one reference, which the caller owns and gives back through release().
void** out_void(Dx12Object** slot) { return reinterpret_cast<void**>(slot); }

// The cast passes the number through without a table, so the values of Dx12Format have to equal
// those of DXGI_FORMAT. A new format added under any other number would reach the driver as a
// different format.
DXGI_FORMAT dxgi(Dx12Format format) { return static_cast<DXGI_FORMAT>(format); }

// This also relies on equal numbering, here between Dx12DescriptorKind and
// D3D12_DESCRIPTOR_HEAP_TYPE.
D3D12_DESCRIPTOR_HEAP_TYPE heap_type(Dx12DescriptorKind kind) {
  return static_cast<D3D12_DESCRIPTOR_HEAP_TYPE>(kind);
}

// Describes a 2D texture both for creating it and for measuring its copy layout. Sharing one
// description keeps the footprints in step with the textures that create_resource makes. Flags
// stay zero here, and create_resource adds the render target or depth bits afterwards.
D3D12_RESOURCE_DESC texture_desc(uint64_t width, uint32_t height, uint32_t levels,
                                 Dx12Format format, uint32_t samples, uint32_t quality) {
  D3D12_RESOURCE_DESC desc = {};
  desc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
  desc.Width = width;
  desc.Height = height;
  desc.DepthOrArraySize = 1;
  // The field is 16 bits wide, so the level count is narrowed. A count of 0 asks Direct3D for the
  // full mip chain down to 1x1.
  desc.MipLevels = static_cast<UINT16>(levels);
  desc.Format = dxgi(format);
  desc.SampleDesc.Count = samples;
  desc.SampleDesc.Quality = quality;
  // An unknown layout lets the driver arrange the texels as it likes. The CPU therefore can't
  // address them as plain rows, which is why uploads and readbacks go through a buffer and a
  // footprint.
  desc.Layout = D3D12_TEXTURE_LAYOUT_UNKNOWN;
  return desc;
}

// An RGBA8 footprint placed in a buffer.
D3D12_TEXTURE_COPY_LOCATION placed(Dx12Object* buffer, const Dx12Footprint& footprint) {
  D3D12_TEXTURE_COPY_LOCATION location = {};
  location.pResource = as<ID3D12Resource>(buffer);
  location.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
  // The offset counts from the start of the buffer, so several levels can lie in one buffer, each
  // with its own footprint.
  location.PlacedFootprint.Offset = footprint.offset;
  // Format, size and pitch all come from the same footprint. They have to be taken together from
  // one measuring call, since the pitch depends on the format and the width.
  location.PlacedFootprint.Footprint.Format = dxgi(footprint.format);
  location.PlacedFootprint.Footprint.Width = footprint.width;
  location.PlacedFootprint.Footprint.Height = footprint.height;
  location.PlacedFootprint.Footprint.Depth = 1;
  location.PlacedFootprint.Footprint.RowPitch = footprint.row_pitch;
  return location;
}

// Names one mip level of a texture as a side of a copy. With a single array slice and a single
// plane the subresource index equals the mip level, which is what the copy methods pass.
D3D12_TEXTURE_COPY_LOCATION subresource(Dx12Object* texture, uint32_t index) {
  D3D12_TEXTURE_COPY_LOCATION location = {};
  location.pResource = as<ID3D12Resource>(texture);
  location.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
  location.SubresourceIndex = index;
  return location;
}

// Turns a message blob into a string. A null blob gives an empty string, since the compiler may
// have nothing to say. The caller keeps its reference to the blob and still has to release it.
std::string blob_text(ID3DBlob* blob) {
  if (blob == nullptr) return {};
  const char* text = static_cast<const char*>(blob->GetBufferPointer());
  const size_t size = blob->GetBufferSize();
  // The text ends at the first zero byte or at the end of the blob, whichever comes first. This
  // drops the terminator that the compiler counts in the size, and it doesn't read past a blob
  // that has none.
  size_t length = 0;
  while (length < size && text[length] != '\0') ++length;
  return std::string(text, length);
}

// Holds no state of its own: each method casts its handles, fills in a description and makes the
// system call. Result codes go back unchanged, so callers decide what a failure means. Reference
// counts are the caller's business too, as no method here keeps a pointer after it returns. Work
// flows from factory to adapter to device, then to the queue, allocator and list. Commands are
// recorded into the list between reset_list and close_list, handed to the queue by execute, and
// tracked with signal and a fence.
class Win32Dx12Api final : public Dx12Api {
 public:
  // Works for each kind of COM object in the layer, because Release sits in IUnknown. The call
  // goes through the object's method table, so the handle must not be null. The handle is dead
  // once the last reference is gone.
  void release(Dx12Object* object) override { as<IUnknown>(object)->Release(); }
  void add_ref(Dx12Object* object) override { as<IUnknown>(object)->AddRef(); }

  std::string message_text(Dx12Result result) override {
    char* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and treats the buffer argument as the
    // address of a pointer, hence the cast of &buffer. IGNORE_INSERTS matters because there are no
    // arguments to fill placeholders such as %1 with.
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
            FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(result), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
        reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
    // A code the system has no text for gives length 0 and so an empty string. The text is copied
    // before LocalFree returns the system's allocation.
    std::string text = length != 0 && buffer != nullptr ? std::string(buffer, length) : "";
    if (buffer != nullptr) LocalFree(buffer);
    return text;
  }

  Dx12Result create_factory(Dx12Object** factory) override {
    // Asking for IDXGIFactory6 at once gives enum_adapter its preference call. On a system without
    // that interface the creation itself fails, so later methods need no second check.
    return CreateDXGIFactory2(0, __uuidof(IDXGIFactory6), out_void(factory));
  }
  // Index 0 is the adapter the system ranks highest for performance. Callers count upwards until
  // the call returns DXGI_ERROR_NOT_FOUND, and each adapter received on the way holds a reference
  // to be released.
  Dx12Result enum_adapter(Dx12Object* factory, uint32_t index, Dx12Object** adapter) override {
    return as<IDXGIFactory6>(factory)->EnumAdapterByGpuPreference(
        index, DXGI_GPU_PREFERENCE_HIGH_PERFORMANCE, __uuidof(IDXGIAdapter1), out_void(adapter));
  }
  Dx12Result adapter_info(Dx12Object* adapter, Dx12AdapterInfo* info) override {
    DXGI_ADAPTER_DESC1 desc = {};
    const HRESULT result = as<IDXGIAdapter1>(adapter)->GetDesc1(&desc);
    // On failure the caller's info is left untouched, so it may be read only after the result has
    // been checked.
    if (FAILED(result)) return result;
    info->software = (desc.Flags & DXGI_ADAPTER_FLAG_SOFTWARE) != 0;
    // The description holds at most 128 UTF-16 units and each takes at most 3 bytes in UTF-8, so
    // 384 bytes are the most that can be needed and 512 leave room.
    char name[512];
    // A source length of -1 means the text is zero-terminated, and the terminator is converted
    // along with it. That is why name can go to std::string without a length, and why even an
    // empty description counts as 1 byte written and sets name_ok.
    const int written =
        WideCharToMultiByte(CP_UTF8, 0, desc.Description, -1, name, sizeof(name), nullptr, nullptr);
    info->name_ok = written > 0;
    info->name = written > 0 ? std::string(name) : std::string();
    return result;
  }
  // A null device slot makes this a trial run: Direct3D checks whether the adapter could give a
  // device at feature level 11_0 and creates nothing. In that case success is S_FALSE, not S_OK,
  // so callers should test for failure rather than compare with S_OK.
  Dx12Result create_device(Dx12Object* adapter, Dx12Object** device) override {
    return D3D12CreateDevice(as<IUnknown>(adapter), D3D_FEATURE_LEVEL_11_0,
                             __uuidof(ID3D12Device), device != nullptr ? out_void(device) : nullptr);
  }
  Dx12Result depth_stencil_support(Dx12Object* device, Dx12Format format,
                                   bool* supported) override {
    // The format is an input and the support bits an output of the same structure, so the format
    // has to be set before the call. A failed query reports the format as unsupported as well as
    // returning its error.
    D3D12_FEATURE_DATA_FORMAT_SUPPORT data = {};
    data.Format = dxgi(format);
    const HRESULT result = as<ID3D12Device>(device)->CheckFeatureSupport(
        D3D12_FEATURE_FORMAT_SUPPORT, &data, sizeof(data));
    *supported = SUCCEEDED(result) && (data.Support1 & D3D12_FORMAT_SUPPORT1_DEPTH_STENCIL) != 0;
    return result;
  }
  Dx12Result msaa_quality_levels(Dx12Object* device, Dx12Format format, uint32_t samples,
                                 uint32_t* levels) override {
    // The answer is the number of quality levels for this format and sample count. 0 means the
    // pair can't be used; 4 would mean qualities 0 to 3 are valid in a resource or pipeline
    // description. A failed query also gives 0.
    D3D12_FEATURE_DATA_MULTISAMPLE_QUALITY_LEVELS data = {};
    data.Format = dxgi(format);
    data.SampleCount = samples;
    const HRESULT result = as<ID3D12Device>(device)->CheckFeatureSupport(
        D3D12_FEATURE_MULTISAMPLE_QUALITY_LEVELS, &data, sizeof(data));
    *levels = SUCCEEDED(result) ? data.NumQualityLevels : 0;
    return result;
  }
  // Accepts a null device and answers S_OK, so error paths can ask for the reason even when no
  // device was created yet.
  Dx12Result device_removed_reason(Dx12Object* device) override {
    return device != nullptr ? as<ID3D12Device>(device)->GetDeviceRemovedReason() : S_OK;
  }

  // The type has to match the allocators and lists below: all three are direct, so any list made
  // here can run on any queue made here from the same device.
  Dx12Result create_queue(Dx12Object* device, Dx12Object** queue) override {
    D3D12_COMMAND_QUEUE_DESC desc = {};
    desc.Type = D3D12_COMMAND_LIST_TYPE_DIRECT;
    desc.Priority = D3D12_COMMAND_QUEUE_PRIORITY_NORMAL;
    return as<ID3D12Device>(device)->CreateCommandQueue(&desc, __uuidof(ID3D12CommandQueue),
                                                       out_void(queue));
  }
  Dx12Result create_allocator(Dx12Object* device, Dx12Object** allocator) override {
    return as<ID3D12Device>(device)->CreateCommandAllocator(
        D3D12_COMMAND_LIST_TYPE_DIRECT, __uuidof(ID3D12CommandAllocator), out_void(allocator));
  }
  // A new list is already open for recording on the given allocator. It has to be closed before
  // the first reset_list, since Reset fails on an open list.
  Dx12Result create_list(Dx12Object* device, Dx12Object* allocator, Dx12Object** list) override {
    return as<ID3D12Device>(device)->CreateCommandList(
        0, D3D12_COMMAND_LIST_TYPE_DIRECT, as<ID3D12CommandAllocator>(allocator), nullptr,
        __uuidof(ID3D12GraphicsCommandList), out_void(list));
  }
  Dx12Result create_fence(Dx12Object* device, uint64_t initial, Dx12Object** fence) override {
    return as<ID3D12Device>(device)->CreateFence(initial, D3D12_FENCE_FLAG_NONE,
                                                __uuidof(ID3D12Fence), out_void(fence));
  }
  // The fence only reaches a value once the queue has finished the work submitted before the
  // matching signal(). After device removal it reads as the largest 64-bit number, so a plain
  // "completed >= wanted" test then passes and ends the wait.
  uint64_t fence_completed(Dx12Object* fence) override {
    return as<ID3D12Fence>(fence)->GetCompletedValue();
  }
  // Sets the event when the fence reaches the value, at once if it is already there. Together with
  // signal() and wait_event() this is how the CPU waits: signal value N on the queue, arm the
  // event for N, then wait.
  Dx12Result fence_set_event(Dx12Object* fence, uint64_t value, Dx12Event event) override {
    return as<ID3D12Fence>(fence)->SetEventOnCompletion(value, static_cast<HANDLE>(event));
  }
  // Queues the signal behind the work already submitted, so it returns at once and the fence
  // changes later, on the GPU's timeline. Values should rise from one signal to the next, or an
  // older wait could be mistaken for a newer one.
  Dx12Result signal(Dx12Object* queue, Dx12Object* fence, uint64_t value) override {
    return as<ID3D12CommandQueue>(queue)->Signal(as<ID3D12Fence>(fence), value);
  }
  // An auto-reset event that starts unset: one successful wait clears it, so it can be used for
  // the next fence value without a reset call. A failure gives a null event.
  Dx12Event create_event() override { return CreateEventW(nullptr, FALSE, FALSE, nullptr); }
  // Returns the raw wait code: WAIT_OBJECT_0, which is 0, when the event was set, and WAIT_TIMEOUT
  // when the time ran out first.
  uint32_t wait_event(Dx12Event event, uint32_t milliseconds) override {
    return WaitForSingleObject(static_cast<HANDLE>(event), milliseconds);
  }
  void close_event(Dx12Event event) override { CloseHandle(static_cast<HANDLE>(event)); }

  Dx12Result create_resource(Dx12Object* device, const Dx12ResourceDesc& d,
                             Dx12Object** resource) override {
    D3D12_HEAP_PROPERTIES heap = {};
    heap.Type = static_cast<D3D12_HEAP_TYPE>(d.heap);
    // Mask 1 names the first GPU node, the one present on an adapter that isn't linked. The
    // device's other descriptions leave their masks at 0, which means the same there.
    heap.CreationNodeMask = 1;
    heap.VisibleNodeMask = 1;
    D3D12_RESOURCE_DESC desc = {};
    // Height 0 is how a caller asks for a buffer; width is then its size in bytes. Direct3D
    // demands exactly this shape for buffers: height, depth, levels and samples 1, no format and
    // row-major layout.
    if (d.height == 0) {
      desc.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
      desc.Width = d.width;
      desc.Height = 1;
      desc.DepthOrArraySize = 1;
      desc.MipLevels = 1;
      desc.Format = DXGI_FORMAT_UNKNOWN;
      desc.SampleDesc.Count = 1;
      desc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
    } else {
      desc = texture_desc(d.width, d.height, d.levels, d.format, d.samples, d.quality);
    }
    // These bits have to be set at creation, because a render target or depth view can't be made
    // later on a resource without them.
    if (d.render_target) desc.Flags |= D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
    if (d.depth_stencil) desc.Flags |= D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL;
    D3D12_CLEAR_VALUE clear = {};
    // A clear value has to name a concrete format. A depth texture made typeless, so that it can
    // be read as well as tested, gets the depth format its depth view would use.
    clear.Format = d.format == Dx12Format::R32Typeless ? DXGI_FORMAT_D32_FLOAT : dxgi(d.format);
    // Depth/stencil and Color share the same memory in the clear value, so just one of them may be
    // filled in. Writing both would overwrite the depth with colour bits.
    if (d.depth_stencil) {
      clear.DepthStencil.Depth = d.clear_depth;
      clear.DepthStencil.Stencil = d.clear_stencil;
    } else {
      for (int i = 0; i < 4; ++i) clear.Color[i] = d.clear_color[i];
    }
    // A committed resource comes with a heap of its own, so its memory is freed with its last
    // reference. The clear value has to be null for buffers and for textures that are neither
    // target nor depth, so has_clear may be set only with one of those flags. Clears that use the
    // same value as given here can be faster.
    return as<ID3D12Device>(device)->CreateCommittedResource(
        &heap, D3D12_HEAP_FLAG_NONE, &desc, static_cast<D3D12_RESOURCE_STATES>(d.initial_state),
        d.has_clear ? &clear : nullptr, __uuidof(ID3D12Resource), out_void(resource));
  }
  Dx12Result map(Dx12Object* resource, void** data) override {
    // An empty range tells the driver that the CPU won't read through the pointer, so it need not
    // make GPU writes visible first. A null range would mean the opposite, that everything may be
    // read.
    const D3D12_RANGE nothing_read = {0, 0};
    return as<ID3D12Resource>(resource)->Map(0, &nothing_read, data);
  }
  // The null range says the CPU may have written any part of the resource, so nothing written is
  // lost whatever the caller touched.
  void unmap(Dx12Object* resource) override { as<ID3D12Resource>(resource)->Unmap(0, nullptr); }
  Dx12Result create_heap(Dx12Object* device, Dx12DescriptorKind kind, uint32_t count,
                         bool shader_visible, Dx12Object** heap) override {
    D3D12_DESCRIPTOR_HEAP_DESC desc = {};
    desc.Type = heap_type(kind);
    desc.NumDescriptors = count;
    // Shader-visible heaps can be bound with set_heaps and used by set_root_table. Direct3D allows
    // the flag for the shader resource and sampler kinds, not for render target or depth heaps.
    desc.Flags = shader_visible ? D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE
                                : D3D12_DESCRIPTOR_HEAP_FLAG_NONE;
    return as<ID3D12Device>(device)->CreateDescriptorHeap(&desc, __uuidof(ID3D12DescriptorHeap),
                                                         out_void(heap));
  }
  // The step between neighbouring descriptors differs by GPU and by kind, so handles have to be
  // computed with it. With a step of 32, descriptor 3 lies at the heap start plus 96.
  uint32_t descriptor_increment(Dx12Object* device, Dx12DescriptorKind kind) override {
    return as<ID3D12Device>(device)->GetDescriptorHandleIncrementSize(heap_type(kind));
  }
  uint64_t heap_cpu_start(Dx12Object* heap) override {
    return as<ID3D12DescriptorHeap>(heap)->GetCPUDescriptorHandleForHeapStart().ptr;
  }
  // This has a meaning just for heaps created shader-visible. The same slot has a CPU address,
  // used to write descriptors, and a GPU address, used to bind them, and the two aren't
  // interchangeable.
  uint64_t heap_gpu_start(Dx12Object* heap) override {
    return as<ID3D12DescriptorHeap>(heap)->GetGPUDescriptorHandleForHeapStart().ptr;
  }
  void create_srv(Dx12Object* device, Dx12Object* resource, const Dx12SrvDesc& d,
                  uint64_t handle) override {
    D3D12_SHADER_RESOURCE_VIEW_DESC desc = {};
    desc.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
    desc.Format = dxgi(d.format);
    // A stride other than 0 picks a structured buffer, viewed from element 0. Direct3D wants such
    // a view's format to be unknown, so the caller has to pass that format. A stride of 0 picks a
    // 2D texture, viewed from its top level down through d.levels levels.
    if (d.stride != 0) {
      desc.ViewDimension = D3D12_SRV_DIMENSION_BUFFER;
      desc.Buffer.NumElements = d.elements;
      desc.Buffer.StructureByteStride = d.stride;
    } else {
      desc.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
      desc.Texture2D.MipLevels = d.levels;
    }
    as<ID3D12Device>(device)->CreateShaderResourceView(as<ID3D12Resource>(resource), &desc,
                                                       cpu(handle));
  }
  void create_rtv(Dx12Object* device, Dx12Object* resource, uint64_t handle) override {
    // The null description takes format and dimension from the resource, so a multisampled target
    // gets a multisampled view with no flag here. It needs a resource whose own format isn't
    // typeless.
    as<ID3D12Device>(device)->CreateRenderTargetView(as<ID3D12Resource>(resource), nullptr,
                                                     cpu(handle));
  }
  void create_dsv(Dx12Object* device, Dx12Object* resource, Dx12Format format, bool multisampled,
                  uint64_t handle) override {
    D3D12_DEPTH_STENCIL_VIEW_DESC desc = {};
    // The depth view names its format itself, because the resource may be typeless and a view
    // can't be.
    desc.Format = dxgi(format);
    desc.ViewDimension =
        multisampled ? D3D12_DSV_DIMENSION_TEXTURE2DMS : D3D12_DSV_DIMENSION_TEXTURE2D;
    as<ID3D12Device>(device)->CreateDepthStencilView(as<ID3D12Resource>(resource), &desc,
                                                     cpu(handle));
  }
  void create_sampler(Dx12Object* device, const Dx12SamplerDesc& d, uint64_t handle) override {
    D3D12_SAMPLER_DESC desc = {};
    // The filter, address modes and comparison are passed on by number, so the caller's values
    // have to be Direct3D's own.
    desc.Filter = static_cast<D3D12_FILTER>(d.filter);
    desc.AddressU = static_cast<D3D12_TEXTURE_ADDRESS_MODE>(d.address_u);
    desc.AddressV = static_cast<D3D12_TEXTURE_ADDRESS_MODE>(d.address_v);
    desc.AddressW = static_cast<D3D12_TEXTURE_ADDRESS_MODE>(d.address_w);
    desc.MipLODBias = d.lod_bias;
    desc.MaxAnisotropy = d.max_anisotropy;
    desc.ComparisonFunc = static_cast<D3D12_COMPARISON_FUNC>(d.comparison);
    desc.MinLOD = d.min_lod;
    desc.MaxLOD = d.max_lod;
    as<ID3D12Device>(device)->CreateSampler(&desc, cpu(handle));
  }
  void copyable_footprint(Dx12Object* device, uint32_t width, uint32_t height, Dx12Format format,
                          Dx12Footprint* footprint) override {
    // Measures level 0 of a single-sampled texture at buffer offset 0; no resource is created.
    // Rows are padded to 256 bytes. An RGBA8 image of 100x50 has 400 bytes per row and a pitch of
    // 512, and needs 512 * 49 + 400 = 25488 bytes, as the last row isn't padded.
    const D3D12_RESOURCE_DESC desc = texture_desc(width, height, 1, format, 1, 0);
    D3D12_PLACED_SUBRESOURCE_FOOTPRINT layout = {};
    UINT rows = 0;
    UINT64 row_bytes = 0;
    UINT64 total = 0;
    as<ID3D12Device>(device)->GetCopyableFootprints(&desc, 0, 1, 0, &layout, &rows, &row_bytes,
                                                    &total);
    footprint->format = format;
    footprint->offset = layout.Offset;
    footprint->width = layout.Footprint.Width;
    footprint->height = layout.Footprint.Height;
    footprint->row_pitch = layout.Footprint.RowPitch;
    // Rows and row_bytes describe the data proper, row_pitch the distance between rows. A CPU copy
    // has to move row_bytes and step by row_pitch, or the image comes out skewed.
    footprint->rows = rows;
    footprint->row_bytes = row_bytes;
    footprint->total_bytes = total;
  }

  // Lays out the first footprints.size() levels one after another in a buffer and returns the
  // bytes they need. For a 256x256 RGBA8 texture with 3 levels and base 0, the offsets are 0,
  // 262144 and 327680, and the total is 344064. The span must not be longer than the level count.
  uint64_t texture_footprints(Dx12Object* device, uint32_t width, uint32_t height,
                              uint32_t levels, Dx12Format format, uint64_t base_offset,
                              std::span<Dx12Footprint> footprints) override {
    const D3D12_RESOURCE_DESC desc = texture_desc(width, height, levels, format, 1, 0);
    const UINT count = static_cast<UINT>(footprints.size());
    std::vector<D3D12_PLACED_SUBRESOURCE_FOOTPRINT> layouts(count);
    std::vector<UINT> rows(count);
    std::vector<UINT64> row_bytes(count);
    UINT64 total = 0;
    // The base offset is already added into each returned offset, so callers use those as they
    // are. Direct3D requires texture data in a buffer to start at a multiple of 512, so the base
    // has to be one too.
    as<ID3D12Device>(device)->GetCopyableFootprints(&desc, 0, count, base_offset, layouts.data(),
                                                    rows.data(), row_bytes.data(), &total);
    for (UINT i = 0; i < count; ++i) {
      Dx12Footprint& f = footprints[i];
      f.format = format;
      f.offset = layouts[i].Offset;
      f.width = layouts[i].Footprint.Width;
      f.height = layouts[i].Footprint.Height;
      f.row_pitch = layouts[i].Footprint.RowPitch;
      f.rows = rows[i];
      f.row_bytes = row_bytes[i];
      // Each entry carries the total for all the levels measured, not its own size.
      f.total_bytes = total;
    }
    return total;
  }

  Dx12Result compile(std::string_view source, const char* source_name, const char* entry,
                     const char* profile, uint32_t flags, Dx12Object** blob,
                     std::string* errors) override {
    // The compiler may return messages for a successful compile too, such as warnings. They are
    // dropped, so errors holds text just after a failure, but the blob has to be released either
    // way.
    ID3DBlob* messages = nullptr;
    const HRESULT result =
        D3DCompile(source.data(), source.size(), source_name, nullptr, nullptr, entry, profile,
                   flags, 0, reinterpret_cast<ID3DBlob**>(blob), &messages);
    *errors = FAILED(result) ? blob_text(messages) : std::string();
    if (messages != nullptr) messages->Release();
    return result;
  }
  Dx12Result serialize_root_signature(const Dx12RootSignatureDesc& d, Dx12Object** blob,
                                      std::string* errors) override {
    // Two ranges are set aside for each parameter, the most one can need, and the vector gets its
    // full size before any address is taken. The parameters point into it, so growing it in the
    // loop would leave those pointers dangling.
    std::vector<D3D12_DESCRIPTOR_RANGE> ranges(d.parameters.size() * 2);
    std::vector<D3D12_ROOT_PARAMETER> parameters(d.parameters.size());
    for (size_t i = 0; i < d.parameters.size(); ++i) {
      const Dx12RootParameter& p = d.parameters[i];
      D3D12_ROOT_PARAMETER& r = parameters[i];
      // Each parameter is visible to one stage, vertex or pixel. A value needed by both stages
      // takes two parameters.
      r.ShaderVisibility = p.vertex ? D3D12_SHADER_VISIBILITY_VERTEX : D3D12_SHADER_VISIBILITY_PIXEL;
      if (p.kind == Dx12RootParameter::Kind::Constants) {
        r.ParameterType = D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS;
        r.Constants.ShaderRegister = p.base;
        // The count is in 32-bit values, so a 4x4 float matrix takes 16. The values given to
        // set_root_constants have to fit in it.
        r.Constants.Num32BitValues = p.count;
        // Constants sit in the root signature itself, so the two ranges of this parameter stay
        // unused.
        continue;
      }
      // Parameter i owns ranges 2i and 2i + 1; parameter 3, for example, uses ranges 6 and 7.
      D3D12_DESCRIPTOR_RANGE* range = &ranges[i * 2];
      range[0].RangeType = p.kind == Dx12RootParameter::Kind::SamplerTable
                               ? D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER
                               : D3D12_DESCRIPTOR_RANGE_TYPE_SRV;
      // A second register of 0 or more makes two ranges of one descriptor each, so that registers
      // that aren't neighbours can share a table. With base 0 and second 5, the table's first
      // descriptor goes to register 0 and the next to register 5. A negative second gives one run
      // of p.count registers from base, and with a second present p.count is ignored.
      range[0].NumDescriptors = p.second >= 0 ? 1 : p.count;
      range[0].BaseShaderRegister = p.base;
      range[0].OffsetInDescriptorsFromTableStart = 0;
      UINT count = 1;
      if (p.second >= 0) {
        range[1] = range[0];
        range[1].BaseShaderRegister = static_cast<UINT>(p.second);
        range[1].OffsetInDescriptorsFromTableStart = 1;
        count = 2;
      }
      r.ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
      r.DescriptorTable.NumDescriptorRanges = count;
      r.DescriptorTable.pDescriptorRanges = range;
    }
    D3D12_ROOT_SIGNATURE_DESC desc = {};
    desc.NumParameters = static_cast<UINT>(parameters.size());
    desc.pParameters = parameters.data();
    // Without this flag a pipeline that has an input layout couldn't be created with the
    // signature.
    desc.Flags = D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT;
    ID3DBlob* messages = nullptr;
    // Has to run while ranges and parameters are alive, as desc points into both. The blob
    // receives its own copy, so it outlives them and can be passed to create_root_signature.
    const HRESULT result = D3D12SerializeRootSignature(
        &desc, D3D_ROOT_SIGNATURE_VERSION_1, reinterpret_cast<ID3DBlob**>(blob), &messages);
    *errors = FAILED(result) ? blob_text(messages) : std::string();
    if (messages != nullptr) messages->Release();
    return result;
  }
  Dx12Result create_root_signature(Dx12Object* device, Dx12Object* blob,
                                   Dx12Object** root_signature) override {
    ID3DBlob* b = as<ID3DBlob>(blob);
    return as<ID3D12Device>(device)->CreateRootSignature(
        0, b->GetBufferPointer(), b->GetBufferSize(), __uuidof(ID3D12RootSignature),
        out_void(root_signature));
  }
  Dx12Result create_pipeline(Dx12Object* device, const Dx12PipelineDesc& d,
                             Dx12Object** pipeline) override {
    // These offsets mirror a vertex laid out on the CPU side: position at 0, colour at 16, first
    // texture coordinate at 20, fog at 28, second texture coordinate at 32 and normal at 36,
    // ending at 48. The rows aren't in offset order, which is fine since each gives its offset
    // outright. A change to the vertex layout has to be made here too.
    static const D3D12_INPUT_ELEMENT_DESC kGpuVertex[] = {
        {"POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0},
        {"COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 16, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0},
        {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 20, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0},
        {"TEXCOORD", 1, DXGI_FORMAT_R32_FLOAT, 0, 32, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0},
        {"FOG", 0, DXGI_FORMAT_R32_FLOAT, 0, 28, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0},
        {"NORMAL", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 36, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0},
    };
    // A packed layout of 10 bytes, with integers that reach the shader unnormalised. The three
    // coordinates are separate 16-bit elements because there is no three-part 16-bit format. Their
    // semantic indices differ from those of the other layouts, so a shader has to declare
    // POSITION1 to POSITION3.
    static const D3D12_INPUT_ELEMENT_DESC kPacked0115[] = {
        {"TEXCOORD", 2, DXGI_FORMAT_R8G8_UINT, 0, 0, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0},
        {"COLOR", 1, DXGI_FORMAT_R16_UINT, 0, 2, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0},
        {"POSITION", 1, DXGI_FORMAT_R16_SINT, 0, 4, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0},
        {"POSITION", 2, DXGI_FORMAT_R16_SINT, 0, 6, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0},
        {"POSITION", 3, DXGI_FORMAT_R16_SINT, 0, 8, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0},
    };
    // Serves two inputs: the first row alone gives position, both rows add the texture coordinate.
    // The offsets 0 and 20 are the same as in kGpuVertex, so buffers in that layout can be drawn
    // with it too, provided the stride is theirs.
    static const D3D12_INPUT_ELEMENT_DESC kPosition[] = {
        {"POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0},
        {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 20, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0},
    };
    D3D12_GRAPHICS_PIPELINE_STATE_DESC desc = {};
    desc.pRootSignature = as<ID3D12RootSignature>(d.root_signature);
    ID3DBlob* vs = as<ID3DBlob>(d.vertex_shader);
    ID3DBlob* ps = as<ID3DBlob>(d.pixel_shader);
    desc.VS = {vs->GetBufferPointer(), vs->GetBufferSize()};
    // The pixel shader is optional, and without one the pipeline can still write depth and
    // stencil. The vertex shader is read without a check and must be there.
    if (ps != nullptr) desc.PS = {ps->GetBufferPointer(), ps->GetBufferSize()};
    // Any other input value leaves the layout empty, so the vertex shader has to manage without
    // vertex attributes.
    if (d.input == Dx12PipelineDesc::Input::GpuVertex) {
      desc.InputLayout = {kGpuVertex, 6};
    } else if (d.input == Dx12PipelineDesc::Input::Packed0115) {
      desc.InputLayout = {kPacked0115, 5};
    } else if (d.input == Dx12PipelineDesc::Input::Position) {
      desc.InputLayout = {kPosition, 1};
    } else if (d.input == Dx12PipelineDesc::Input::PositionUv) {
      desc.InputLayout = {kPosition, 2};
    }
    // One target is enough, as independent blending is off and the pipeline has at most one render
    // target.
    D3D12_RENDER_TARGET_BLEND_DESC& blend = desc.BlendState.RenderTarget[0];
    blend.BlendEnable = d.blend ? TRUE : FALSE;
    blend.SrcBlend = static_cast<D3D12_BLEND>(d.src_blend);
    blend.DestBlend = static_cast<D3D12_BLEND>(d.dst_blend);
    blend.BlendOp = static_cast<D3D12_BLEND_OP>(d.blend_op);
    blend.SrcBlendAlpha = static_cast<D3D12_BLEND>(d.src_alpha);
    blend.DestBlendAlpha = static_cast<D3D12_BLEND>(d.dst_alpha);
    blend.BlendOpAlpha = static_cast<D3D12_BLEND_OP>(d.alpha_op);
    blend.LogicOp = D3D12_LOGIC_OP_NOOP;
    blend.RenderTargetWriteMask = static_cast<UINT8>(d.write_mask);
    // All bits are set so that every sample is written. The description starts zeroed, and a mask
    // of 0 would discard all output.
    desc.SampleMask = 0xFFFFFFFF;
    desc.RasterizerState.FillMode = D3D12_FILL_MODE_SOLID;
    desc.RasterizerState.CullMode = static_cast<D3D12_CULL_MODE>(d.cull);
    desc.RasterizerState.FrontCounterClockwise = d.front_counter_clockwise ? TRUE : FALSE;
    desc.RasterizerState.DepthClipEnable = TRUE;
    // Only the slope part of the bias is set; the constant part stays 0. A surface facing the
    // viewer squarely, with no depth slope, therefore isn't shifted.
    desc.RasterizerState.SlopeScaledDepthBias = d.slope_scaled_depth_bias;
    desc.DepthStencilState.DepthEnable = d.depth ? TRUE : FALSE;
    desc.DepthStencilState.DepthWriteMask =
        d.depth_write ? D3D12_DEPTH_WRITE_MASK_ALL : D3D12_DEPTH_WRITE_MASK_ZERO;
    desc.DepthStencilState.DepthFunc = static_cast<D3D12_COMPARISON_FUNC>(d.depth_func);
    desc.DepthStencilState.StencilEnable = d.stencil ? TRUE : FALSE;
    desc.DepthStencilState.StencilReadMask = d.stencil_read_mask;
    desc.DepthStencilState.StencilWriteMask = d.stencil_write_mask;
    // Front and back faces get the same stencil rule, so the result doesn't depend on winding when
    // culling is off.
    D3D12_DEPTH_STENCILOP_DESC face = {};
    face.StencilFailOp = static_cast<D3D12_STENCIL_OP>(d.stencil_fail);
    face.StencilDepthFailOp = static_cast<D3D12_STENCIL_OP>(d.stencil_depth_fail);
    face.StencilPassOp = static_cast<D3D12_STENCIL_OP>(d.stencil_pass);
    face.StencilFunc = static_cast<D3D12_COMPARISON_FUNC>(d.stencil_func);
    desc.DepthStencilState.FrontFace = face;
    desc.DepthStencilState.BackFace = face;
    // This type covers both triangle lists and strips, so set_topology can switch between them
    // without another pipeline.
    desc.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
    // An unknown target format means a pipeline without a colour target, as for depth-only passes.
    // Formats, sample count and quality have to match the targets bound with set_target when
    // drawing.
    desc.NumRenderTargets = d.target_format == Dx12Format::Unknown ? 0 : 1;
    desc.RTVFormats[0] = dxgi(d.target_format);
    desc.DSVFormat = dxgi(d.depth_format);
    desc.SampleDesc.Count = d.samples;
    desc.SampleDesc.Quality = d.quality;
    return as<ID3D12Device>(device)->CreateGraphicsPipelineState(
        &desc, __uuidof(ID3D12PipelineState), out_void(pipeline));
  }

  // Takes back the memory of all lists recorded on this allocator, so the GPU must have finished
  // running them. Wait for the fence value signalled after their execute first.
  Dx12Result reset_allocator(Dx12Object* allocator) override {
    return as<ID3D12CommandAllocator>(allocator)->Reset();
  }
  Dx12Result reset_list(Dx12Object* list, Dx12Object* allocator) override {
    // The null initial pipeline leaves the list in a default state. Pipeline, root signature,
    // heaps and targets don't carry over from the last recording and have to be set again.
    return graphics(list)->Reset(as<ID3D12CommandAllocator>(allocator), nullptr);
  }
  Dx12Result close_list(Dx12Object* list) override { return graphics(list)->Close(); }
  // The list must be closed before this call. The array is needed because the queue takes base
  // interface pointers, and the list derives from that base.
  void execute(Dx12Object* queue, Dx12Object* list) override {
    ID3D12CommandList* lists[] = {as<ID3D12CommandList>(list)};
    as<ID3D12CommandQueue>(queue)->ExecuteCommandLists(1, lists);
  }
  void barrier(Dx12Object* list, Dx12Object* resource, uint32_t before, uint32_t after) override {
    D3D12_RESOURCE_BARRIER b = {};
    b.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
    b.Transition.pResource = as<ID3D12Resource>(resource);
    // One transition covers all levels, so the whole resource has to be in the before state. The
    // states are raw Direct3D bits, and before and after have to differ.
    b.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
    b.Transition.StateBefore = static_cast<D3D12_RESOURCE_STATES>(before);
    b.Transition.StateAfter = static_cast<D3D12_RESOURCE_STATES>(after);
    graphics(list)->ResourceBarrier(1, &b);
  }
  // Averages or otherwise combines the samples of level 0 into a single-sampled texture. Both must
  // be in the resolve states first, set with barrier(), and the format says how to read typeless
  // resources.
  void resolve(Dx12Object* list, Dx12Object* destination, Dx12Object* source,
               Dx12Format format) override {
    graphics(list)->ResolveSubresource(as<ID3D12Resource>(destination), 0,
                                       as<ID3D12Resource>(source), 0, dxgi(format));
  }
  void set_target(Dx12Object* list, uint64_t rtv, uint64_t dsv) override {
    const D3D12_CPU_DESCRIPTOR_HANDLE target = cpu(rtv);
    const D3D12_CPU_DESCRIPTOR_HANDLE depth = cpu(dsv);
    // A handle of 0 means that the target isn't there. With rtv 0 and a real dsv, for instance,
    // the list gets no colour target and one depth target. The local handles must exist for the
    // call, since the list takes their addresses.
    graphics(list)->OMSetRenderTargets(rtv != 0 ? 1 : 0, rtv != 0 ? &target : nullptr, FALSE,
                                       dsv != 0 ? &depth : nullptr);
  }
  void clear_target(Dx12Object* list, uint64_t rtv, const std::array<float, 4>& color) override {
    graphics(list)->ClearRenderTargetView(cpu(rtv), color.data(), 0, nullptr);
  }
  void clear_depth(Dx12Object* list, uint64_t dsv, float depth, bool with_stencil,
                   uint8_t stencil) override {
    // Without with_stencil the stencil value is passed but has no effect. Stencil may be cleared
    // just where the depth format has a stencil part.
    const int flags = with_stencil ? (D3D12_CLEAR_FLAG_DEPTH | D3D12_CLEAR_FLAG_STENCIL)
                                   : D3D12_CLEAR_FLAG_DEPTH;
    graphics(list)->ClearDepthStencilView(cpu(dsv), static_cast<D3D12_CLEAR_FLAGS>(flags), depth,
                                          stencil, 0, nullptr);
  }
  void set_viewport(Dx12Object* list, float x, float y, float width, float height) override {
    // The depth range is fixed at 0 to 1, so the caller can't squeeze depth through the viewport.
    const D3D12_VIEWPORT viewport = {x, y, width, height, 0.0f, 1.0f};
    graphics(list)->RSSetViewports(1, &viewport);
  }
  void set_scissor(Dx12Object* list, int32_t left, int32_t top, int32_t right,
                   int32_t bottom) override {
    // Right and bottom lie just outside the rectangle: 0, 0, 640, 480 covers 640 by 480 pixels.
    // Direct3D 12 has no switch for the scissor test, so drawing without clipping still needs a
    // rectangle as large as the target.
    const D3D12_RECT rect = {left, top, right, bottom};
    graphics(list)->RSSetScissorRects(1, &rect);
  }
  void set_pipeline(Dx12Object* list, Dx12Object* pipeline) override {
    graphics(list)->SetPipelineState(as<ID3D12PipelineState>(pipeline));
  }
  // Switching to a different signature drops the root tables and constants set before, so this
  // comes ahead of set_root_table and set_root_constants.
  void set_root_signature(Dx12Object* list, Dx12Object* root_signature) override {
    graphics(list)->SetGraphicsRootSignature(as<ID3D12RootSignature>(root_signature));
  }
  // Replaces the list's bound heaps as a whole, so a heap left null is no longer bound, not kept
  // from before. Nulls are skipped to keep the array dense. Tables set with set_root_table have to
  // point into the heaps bound here.
  void set_heaps(Dx12Object* list, Dx12Object* srv_heap, Dx12Object* sampler_heap) override {
    ID3D12DescriptorHeap* heaps[2];
    UINT count = 0;
    if (srv_heap != nullptr) heaps[count++] = as<ID3D12DescriptorHeap>(srv_heap);
    if (sampler_heap != nullptr) heaps[count++] = as<ID3D12DescriptorHeap>(sampler_heap);
    graphics(list)->SetDescriptorHeaps(count, heaps);
  }
  void set_root_table(Dx12Object* list, uint32_t parameter, uint64_t gpu_handle) override {
    D3D12_GPU_DESCRIPTOR_HANDLE handle;
    handle.ptr = gpu_handle;
    graphics(list)->SetGraphicsRootDescriptorTable(parameter, handle);
  }
  void set_root_constants(Dx12Object* list, uint32_t parameter,
                          std::span<const uint32_t> values) override {
    graphics(list)->SetGraphicsRoot32BitConstants(parameter, static_cast<UINT>(values.size()),
                                                  values.data(), 0);
  }
  // Sets the topology itself and leaves it on the list, so a strip chosen earlier with
  // set_topology is lost for later draws. draw() and draw_indexed() use whatever topology was set
  // last.
  void draw_triangles(Dx12Object* list, uint32_t vertices) override {
    graphics(list)->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    graphics(list)->DrawInstanced(vertices, 1, 0, 0);
  }
  // Gives the address that set_vertex_buffer and set_index_buffer take, to which callers can add
  // an offset. It is meant for buffers; for textures Direct3D returns 0.
  uint64_t gpu_address(Dx12Object* resource) override {
    return as<ID3D12Resource>(resource)->GetGPUVirtualAddress();
  }
  void set_vertex_buffer(Dx12Object* list, uint64_t address, uint32_t bytes,
                         uint32_t stride) override {
    // Slot 0 is the one the input layouts of create_pipeline read from. The stride comes from here
    // and not from the pipeline, so it has to fit the layout in use.
    const D3D12_VERTEX_BUFFER_VIEW view = {address, bytes, stride};
    graphics(list)->IASetVertexBuffers(0, 1, &view);
  }
  void set_index_buffer(Dx12Object* list, uint64_t address, uint32_t bytes) override {
    // Indices are 32 bits wide, so the buffer holds bytes / 4 of them; 300 bytes make 75 indices.
    const D3D12_INDEX_BUFFER_VIEW view = {address, bytes, DXGI_FORMAT_R32_UINT};
    graphics(list)->IASetIndexBuffer(&view);
  }
  void set_topology(Dx12Object* list, bool strip) override {
    graphics(list)->IASetPrimitiveTopology(strip ? D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP
                                                 : D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  }
  void draw(Dx12Object* list, uint32_t vertices, uint32_t first_vertex) override {
    graphics(list)->DrawInstanced(vertices, 1, first_vertex, 0);
  }
  void draw_indexed(Dx12Object* list, uint32_t indices, uint32_t first_index,
                    int32_t base_vertex) override {
    // The base vertex is added to each index before the vertex is fetched. With base 100, index 3
    // reads vertex 103, so meshes can share a vertex buffer and keep indices that start at 0.
    graphics(list)->DrawIndexedInstanced(indices, 1, first_index, base_vertex, 0);
  }
  void set_stencil_ref(Dx12Object* list, uint32_t reference) override {
    graphics(list)->OMSetStencilRef(reference);
  }
  void set_blend_factor(Dx12Object* list, const std::array<float, 4>& factor) override {
    graphics(list)->OMSetBlendFactor(factor.data());
  }
  void copy_to_buffer(Dx12Object* list, Dx12Object* buffer, Dx12Object* texture,
                      const Dx12Footprint& footprint) override {
    copy_level_to_buffer(list, buffer, texture, 0, footprint);
  }
  void copy_level_to_buffer(Dx12Object* list, Dx12Object* buffer, Dx12Object* texture,
                            uint32_t level, const Dx12Footprint& footprint) override {
    // The copy takes the whole level, as the source box is null. The buffer side must be large
    // enough for the footprint, and barrier() has to put the texture in the copy source state
    // first.
    const D3D12_TEXTURE_COPY_LOCATION destination = placed(buffer, footprint);
    const D3D12_TEXTURE_COPY_LOCATION source = subresource(texture, level);
    graphics(list)->CopyTextureRegion(&destination, 0, 0, 0, &source, nullptr);
  }
  void copy_to_texture(Dx12Object* list, Dx12Object* texture, uint32_t level, Dx12Object* buffer,
                       const Dx12Footprint& footprint) override {
    // The reverse direction: the footprint now describes the source, and the level is overwritten
    // from its top-left corner. The buffer must stay alive and unchanged until the GPU has run the
    // list, not just until this returns.
    const D3D12_TEXTURE_COPY_LOCATION destination = subresource(texture, level);
    const D3D12_TEXTURE_COPY_LOCATION source = placed(buffer, footprint);
    graphics(list)->CopyTextureRegion(&destination, 0, 0, 0, &source, nullptr);
  }
  void copy_resource(Dx12Object* list, Dx12Object* destination, Dx12Object* source) override {
    // Copies all levels at once, so both resources must have the same size and compatible formats,
    // and they must be two different resources.
    graphics(list)->CopyResource(as<ID3D12Resource>(destination), as<ID3D12Resource>(source));
  }

  bool client_size(void* window, int32_t* width, int32_t* height) override {
    RECT rect = {};
    // On failure width and height are left as they were. A minimised window succeeds with 0 by 0,
    // a size callers have to expect before making targets from it.
    if (!GetClientRect(static_cast<HWND>(window), &rect)) return false;
    *width = rect.right - rect.left;
    *height = rect.bottom - rect.top;
    return true;
  }
  Dx12Result create_swap_chain(Dx12Object* factory, Dx12Object* queue, void* window,
                               uint32_t width, uint32_t height, uint32_t flags,
                               Dx12Object** swap_chain) override {
    DXGI_SWAP_CHAIN_DESC1 desc = {};
    desc.Width = width;
    desc.Height = height;
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.Stereo = FALSE;
    // Flip-model swap chains don't take multisampled buffers. Multisampled drawing goes to a
    // texture of its own and reaches the back buffer through resolve().
    desc.SampleDesc.Count = 1;
    desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    // The same count and format appear again in resize_buffers and have to be changed in both
    // places.
    desc.BufferCount = 2;
    desc.Scaling = DXGI_SCALING_STRETCH;
    desc.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
    desc.AlphaMode = DXGI_ALPHA_MODE_IGNORE;
    desc.Flags = flags;
    // In Direct3D 12 the swap chain is created on the queue, not the device, as presenting is
    // ordered with that queue's work. The slot receives an IDXGISwapChain1, which
    // query_swap_chain3 has to turn into the interface that the methods below cast to.
    return as<IDXGIFactory6>(factory)->CreateSwapChainForHwnd(
        as<IUnknown>(queue), static_cast<HWND>(window), &desc, nullptr, nullptr,
        reinterpret_cast<IDXGISwapChain1**>(swap_chain));
  }
  Dx12Result associate_window(Dx12Object* factory, void* window) override {
    // Stops DXGI from switching to full screen by itself on Alt+Enter, which leaves that key to
    // the program.
    return as<IDXGIFactory6>(factory)->MakeWindowAssociation(static_cast<HWND>(window),
                                                            DXGI_MWA_NO_ALT_ENTER);
  }
  // On success the result holds a reference of its own besides the original's, so both handles
  // have to be released.
  Dx12Result query_swap_chain3(Dx12Object* swap_chain, Dx12Object** swap_chain3) override {
    return as<IDXGISwapChain1>(swap_chain)->QueryInterface(__uuidof(IDXGISwapChain3),
                                                           out_void(swap_chain3));
  }
  // Each back buffer got from get_buffer must be released, and the GPU done with it, before this
  // call, or it fails. A width or height of 0 takes the size of the window's client area.
  Dx12Result resize_buffers(Dx12Object* swap_chain, uint32_t width, uint32_t height,
                            uint32_t flags) override {
    return as<IDXGISwapChain3>(swap_chain)->ResizeBuffers(2, width, height,
                                                          DXGI_FORMAT_R8G8B8A8_UNORM, flags);
  }
  Dx12Result get_buffer(Dx12Object* swap_chain, uint32_t index, Dx12Object** buffer) override {
    return as<IDXGISwapChain3>(swap_chain)->GetBuffer(index, __uuidof(ID3D12Resource),
                                                      out_void(buffer));
  }
  // With flip presentation the index moves on after each present, so it has to be asked for again
  // each frame to pick the matching buffer.
  uint32_t current_back_buffer(Dx12Object* swap_chain) override {
    return as<IDXGISwapChain3>(swap_chain)->GetCurrentBackBufferIndex();
  }
  Dx12Result present(Dx12Object* swap_chain, uint32_t sync_interval, uint32_t flags) override {
    return as<IDXGISwapChain3>(swap_chain)->Present(sync_interval, flags);
  }

 private:
  static D3D12_CPU_DESCRIPTOR_HANDLE cpu(uint64_t handle) {
    D3D12_CPU_DESCRIPTOR_HANDLE h;
    // Handles travel as 64-bit numbers in the layer's interface, while Direct3D's CPU handle is as
    // wide as a pointer, so a 32-bit build narrows them here.
    h.ptr = static_cast<SIZE_T>(handle);
    return h;
  }
  static ID3D12GraphicsCommandList* graphics(Dx12Object* list) {
    return as<ID3D12GraphicsCommandList>(list);
  }
};

}  // namespace

// The object is made on the first call and shared by all callers. Initialisation of a local static
// is guarded by the language, so two threads calling first at the same time still get one object.
Dx12Api* dx12_platform_api() {
  // Never destroyed: objects may still be released while the process ends.
  static Dx12Api* api = new Win32Dx12Api;
  return api;
}

}  // namespace tervalo
