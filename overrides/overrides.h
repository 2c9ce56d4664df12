#pragma once

// Replacement assets: replacement textures and models, skins, captured
// poses and converted world geometry, consulted by the draw path.
//   model_hooks.h   the hooks translated code calls at fixed guest addresses
//                   of the game (model names, model loads, poses, emitters)
// Depends on the runtime core. Main thread only unless a declaration says
// otherwise.

#include "overrides/model_hooks.h"
