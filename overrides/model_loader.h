#pragma once

// Loading a replacement model from disk: the MSH file, its render parts,
// then every part's images from the model's own directory and the option
// file beside each normal image. Image and option names were mostly
// authored on Windows, so each candidate is found with the shared case
// matcher, the exact name first (rock.tga finds ROCK.PNG).
//
// Messages, besides the reader's, the builder's and the image decoder's:
//   "MSH diffuse texture must be a filename beside the model"
//   "Missing MSH diffuse texture: " + the name as written in the file
//   "Model material texture budget exceeded"  (above 128 MiB of RGBA8 for one model)
//   "Invalid MSH bump scale"
// and the messages of file-system, conversion and allocation errors.
// Log lines (standard error, through write_override_line):
//   "[overrides] Missing authored normal/bump image <name>; geometric normals used for <model>"
//   "[overrides] Geometry repair derived_normals=<d> degenerate_triangles=<g> model=<model>"
//   "[overrides] Static visible surfaces loaded; supplied shadow-volume payload not rendered: <model>"
// Failures are not logged here: the callers log them and keep the game's
// model. Calling thread only; nothing is shared between calls.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "overrides/model.h"

namespace kestrin::overrides {

inline constexpr uint64_t kModelImageBudgetBytes = 134217728;  // 128 MiB of RGBA8

// Decodes one image file into a texture; decode_override_image unless a
// test counts the decodes.
using ModelImageDecoder =
    std::function<bool(const std::filesystem::path& path, Texture* texture, std::string* error)>;

// What the images of one model share during one read_msh_options call.
struct ModelImageContext {
  std::filesystem::path model_path;
  std::set<std::string> reported_missing;  // optional image names already logged
  std::map<std::filesystem::path, std::shared_ptr<const Texture>> cache;  // by resolved path
  std::string* error = nullptr;   // receives the decoder's message
  uint64_t decoded_bytes = 0;     // RGBA8 bytes decoded for this model
  ModelImageDecoder decode;       // empty: decode_override_image
};

// Reads, parses and builds the model at `path`, then runs read_msh_options.
// On success replaces *out (parts, source, counters) and returns true;
// logs the shadow-volume line after a successful load of a file with the
// shadow flag. On failure returns false with the message in *error and
// leaves *out untouched. Never throws.
bool load_msh_model(const std::filesystem::path& path, Model* out, std::string* error,
                    const ModelImageDecoder& decode = {});

// Loads every part's images beside `model_path`, applies the option files,
// sets the source to the model path and logs the repair line. On failure
// returns false with the message in *error and leaves *model unchanged.
// Never throws.
bool read_msh_options(const std::filesystem::path& model_path, Model* model, std::string* error,
                      const ModelImageDecoder& decode = {});

// Finds and decodes the image `name` beside the model: null for an empty
// name, or for a missing optional image (logged once per name). Throws
// std::runtime_error (or the file system's error) with the message.
std::shared_ptr<const Texture> load_msh_material_textures(ModelImageContext& context, const std::string& name,
                                                          bool required);

// Reads the whitespace-separated tokens of an option file with the classic
// locale: "-bump" and "-bumpmap" set *bump, "-bumpscale" reads the next
// token as a number into *bump_scale, other tokens are ignored. A scale
// that does not read, or is not finite, above 0 and at most 1024, throws
// "Invalid MSH bump scale" with both outputs unchanged.
void read_msh_option_tokens(std::istream& in, bool* bump, float* bump_scale);

// A host path from UTF-8 text (the identity on Linux); empty for empty
// text. Throws the conversion's error for text that does not convert.
std::filesystem::path utf8_to_path(const std::string& text);

}  // namespace kestrin::overrides
