// The shader table and the sources it compiles.

#include "gpu/dx12/dx12_state.h"
#include "gpu/shaders/dx12_hlsl.h"

namespace tervalo {
namespace {

// D3DCOMPILE_OPTIMIZATION_LEVEL3 | D3DCOMPILE_WARNINGS_ARE_ERRORS, and the
// optimisation level alone.
constexpr uint32_t kStrict = 0x48000;
constexpr uint32_t kOptimised = 0x8000;

// The first flag is true in the vertex shader rows; the second is true in the present and cloud
// rows. The cloud march and temporal resolve rows use kOptimised, so a compiler warning does not
// stop them, while in the other rows a warning fails the compile.
constexpr Dx12ShaderEntry kTable[] = {
    {Dx12Shader::VSMain, "VSMain", true, kStrict, "MarlNativeDX12GE", false,
     "D3DCompile(DX12 GE VS)"},
    {Dx12Shader::ShadowVS, "ShadowVS", true, kStrict, "MarlNativeDX12GE", false,
     "D3DCompile(DX12 shadow VS)"},
    {Dx12Shader::ShadowCutoutVS, "ShadowCutoutVS", true, kStrict, "MarlNativeDX12GE", false,
     "D3DCompile(DX12 shadow VS)"},
    {Dx12Shader::ShadowCutoutPS, "ShadowCutoutPS", false, kStrict, "MarlNativeDX12GE", false,
     "D3DCompile(DX12 shadow VS)"},
    {Dx12Shader::VSMainPacked0115, "VSMainPacked0115", true, kStrict, "MarlNativeDX12GE", false,
     "D3DCompile(DX12 GE packed 0115 VS)"},
    {Dx12Shader::PSMain, "PSMain", false, kStrict, "MarlNativeDX12GE", false,
     "D3DCompile(DX12 GE PS)"},
    {Dx12Shader::PresentVS, "PresentVS", true, kStrict, "MarlNativeDX12GEPresent", true,
     "D3DCompile(DX12 GE Present VS)"},
    {Dx12Shader::PresentPS, "PresentPS", false, kStrict, "MarlNativeDX12GEPresent", true,
     "D3DCompile(DX12 GE Present PS)"},
    {Dx12Shader::CloudMarchPS, "CloudMarchPS", false, kOptimised, "MarlNativeDX12GECloudMarch",
     true, "D3DCompile(DX12 GE cloud target PS)"},
    {Dx12Shader::CloudTemporalResolvePS, "CloudTemporalResolvePS", false, kOptimised,
     "MarlNativeDX12GECloudTemporalResolve", true,
     "D3DCompile(DX12 GE cloud temporal resolve PS)"},
    {Dx12Shader::CloudCompositePS, "CloudCompositePS", false, kStrict,
     "MarlNativeDX12GECloudComposite", true, "D3DCompile(DX12 GE cloud composite PS)"},
};
// A new Dx12Shader value without a row stops the build here. Only the counts are compared, so a
// repeated or misplaced row goes unnoticed.
static_assert(std::size(kTable) == static_cast<size_t>(Dx12Shader::Count));

// Returns a reference to the pointer so that the setter can assign through it. Null, the starting
// value, selects the built-in sources.
const Dx12ShaderSources*& replaced_sources() {
  static const Dx12ShaderSources* sources = nullptr;
  return sources;
}

}  // namespace

std::span<const Dx12ShaderEntry> dx12_shader_table() { return kTable; }

Dx12ShaderSources dx12_builtin_shader_sources() {
  return {dx12_ge_hlsl(), dx12_present_hlsl(), "5_1"};
}

// Keeps the pointer and copies nothing, so the caller's object must live until another call
// replaces it. Null goes back to the built-in sources. Shaders that are already compiled are not
// touched here.
void dx12_set_shader_sources(const Dx12ShaderSources* sources) { replaced_sources() = sources; }

Dx12ShaderSources dx12_current_shader_sources() {
  const Dx12ShaderSources* sources = replaced_sources();
  return sources != nullptr ? *sources : dx12_builtin_shader_sources();
}

}  // namespace tervalo
