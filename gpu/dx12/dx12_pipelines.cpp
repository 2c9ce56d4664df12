// The pipeline-state cache of the GE batches, by 64-bit pipeline key.

#include "gpu/dx12/dx12_choices.h"
#include "gpu/dx12/dx12_state.h"

namespace tervalo {

// A miss builds the pipeline and stores it; the returned pointer is borrowed, since the cache
// holds the reference. On failure nothing is stored, so the next batch with this key tries again.
Dx12Object* Dx12GeState::get_pipeline(const Dx12Batch& batch, bool packed, bool cull_back,
                                      bool front_clockwise, std::string* error) {
  const uint64_t key = dx12_full_pipeline_key(batch, packed, cull_back, front_clockwise);
  if (const auto found = pipelines.find(key); found != pipelines.end()) return found->second.get();
  Dx12PipelineDesc desc = dx12_pipeline_desc(key);
  // The key function is given none of these renderer fields, so a cached pipeline matches only
  // while the shaders, depth format and sample settings stay as they were when it was made.
  desc.root_signature = ge_root_signature.get();
  desc.vertex_shader =
      shaders[static_cast<size_t>(packed ? Dx12Shader::VSMainPacked0115 : Dx12Shader::VSMain)].get();
  desc.pixel_shader = shaders[static_cast<size_t>(Dx12Shader::PSMain)].get();
  desc.target_format = Dx12Format::R8G8B8A8Unorm;
  desc.depth_format = depth_format;
  desc.samples = msaa_count;
  desc.quality = msaa_quality;
  Dx12Ref pipeline;
  const Dx12Result result = dx12_api()->create_pipeline(device.get(), desc, pipeline.put());
  if (!dx12_check(result, "CreateGraphicsPipelineState(DX12 GE)", error)) return nullptr;
  Dx12Object* made = pipeline.get();
  pipelines.emplace(key, std::move(pipeline));
  status.pipeline_count = pipelines.size();
  status.feature_flags[13] = 1;
  return made;
}

}  // namespace tervalo
