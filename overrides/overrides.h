#pragma once

// Replacement assets: replacement textures and models, skins, captured
// poses and converted world geometry, consulted by the draw path.
//   model_hooks.h   the hooks translated code calls at fixed guest addresses
//                   of the game (model names, model loads, poses, emitters)
//   texture_overrides.h       the texture lookup the draw path asks
//   texture_source_cache.h    the draw path's cache of answers by guest bytes
//   texture_discovery.h       the discovery dump (KESTRIN_DUMP_TEXTURES)
//   button_prompts.h          button glyphs repainted as key caps
//   override_links.h          what the assets ask of the layers above
//   texture_override_state.h  the process-wide state, texture_overrides_active
//   texture_tables.h          names.tsv, manifest.json, candidate files
//   texture_identity.h        tex-v1, tex-rgb and tex-idx identities
//   image_decoder.h           DDS, TGA and PNG files to RGBA8
//   model_traces.h            model names, the model and render-resources traces
//   guest_meshes.h            the meshes the game loaded; which segment a draw is
//   model_overrides.h         static replacement models of mesh segments
//   model_loader.h            replacement models from MSH files and their images
//   model_builder.h, model.h  parse trees to render parts; the Model they make
//   msh_file.h                the MSH reader and its parse tree
//   pose_store.h              captured poses, the skin and trace stores
//   command_pose_store.h      poses handed from the capture to the draws
//   pose_hooks.h              the pose capture hook's trace
//   skin_candidates.h         skinned replacements by mesh name, cached
//   skin_model.h              skin weights compiled, models deformed by a pose
//   skin_bindings.h           the model.bindings reader, the skin matrix check
//   world_manifest.h          the world-geometry manifest (KESTRIN_WORLD_GEOMETRY)
//   world_geometry.h          converted world geometry: its cells and the matcher
// Depends on the runtime core, FFmpeg (libavcodec, libswscale, libavutil)
// and nlohmann-json. Main thread only unless a declaration says
// otherwise.

#include "overrides/model_hooks.h"
#include "overrides/texture_overrides.h"
