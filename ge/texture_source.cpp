#include "ge/texture_source.h"

#include "overrides/texture_override_state.h"

namespace tervalo {

void resolve_texture_source(Runtime& runtime, GeTextureLevel& level) {
  if (!kestrin::overrides::texture_overrides_active()) return;
  if (level.width > 4096 || level.height > 4096) return;
  level.replacement = resolve_texture_override(level, runtime);
}

}  // namespace tervalo
