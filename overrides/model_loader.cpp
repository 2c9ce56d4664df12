/*
 * Runs a replacement model through three stages, parsing, building and attaching images, and hands
 * it to the caller only once the last has succeeded. Within the image stage errors travel as
 * exceptions: the helpers throw, and read_msh_options turns the exception into a message and a
 * false return. One context per call lets the parts share decoded textures and a single byte
 * budget. Image settings gather in a scratch list first and reach the model's parts in a second
 * pass.
 */
#include "overrides/model_loader.h"

#include <cmath>
#include <exception>
#include <fstream>
#include <locale>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "overrides/image_decoder.h"
#include "overrides/model_builder.h"
#include "overrides/msh_file.h"
#include "overrides/texture_override_state.h"
#include "runtime/host_case.h"

namespace kestrin::overrides {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

std::string narrow(const fs::path& path) { return path.string(); }

// The file `name` in `dir` as spelled on disk: the exact name, else a
// case-insensitive match.
fs::path beside(const fs::path& dir, const fs::path& name) { return tervalo::match_host_case(dir, name); }

// Applies the option file of a part's normal image, when there is one.
void apply_options(const fs::path& dir, const std::string& image_name, ModelPart& part) {
  // The suffix is appended to the whole authored name, extension included: rock.tga is looked up
  // as rock.tga.option, even when the image actually found was rock.png.
  fs::path option_name = utf8_to_path(image_name);
  option_name += ".option";
  std::ifstream in(beside(dir, option_name));
  // An option file that does not open is no error; the part keeps the bump settings it was given.
  if (!in) return;
  read_msh_option_tokens(in, &part.bump, &part.bump_scale);
}

}  // namespace

void read_msh_option_tokens(std::istream& in, bool* bump, float* bump_scale) {
  // The classic locale fixes the decimal point, so "0.5" reads the same whatever the global locale
  // is.
  in.imbue(std::locale::classic());
  // Work on copies, since a bad scale late in the file throws after earlier tokens have already
  // been taken.
  bool bump_set = *bump;
  float scale_set = *bump_scale;
  std::string token;
  while (in >> token) {
    if (token == "-bump" || token == "-bumpmap") {
      bump_set = true;
    } else if (token == "-bumpscale") {
      float scale = 0.0f;
      // When a token repeats, the last one wins, but each scale must pass: 1024 is accepted, while
      // 0 or a missing number throws.
      if (!(in >> scale) || !std::isfinite(scale) || !(scale > 0.0f) || scale > 1024.0f) {
        fail("Invalid MSH bump scale");
      }
      scale_set = scale;
    }
  }
  *bump = bump_set;
  *bump_scale = scale_set;
}

fs::path utf8_to_path(const std::string& text) {
  if (text.empty()) return {};
  // Going through u8string makes the path constructor read the bytes as UTF-8 instead of the
  // host's narrow encoding.
  return fs::path(std::u8string(text.begin(), text.end()));
}

std::shared_ptr<const Texture> load_msh_material_textures(ModelImageContext& context, const std::string& name,
                                                          bool required) {
  // An empty name gives null even when the image is required; only a name that finds no file can
  // count as missing.
  if (name.empty()) return nullptr;
  // Refusing separators, colons and the dot names keeps the lookup to a single name in the model's
  // directory.
  if (name == "." || name == ".." || name.find_first_of("/\\:") != std::string::npos) {
    fail("MSH diffuse texture must be a filename beside the model");
  }
  const fs::path dir = context.model_path.parent_path();
  fs::path base = utf8_to_path(name);
  // The authored extension does not affect the choice: rock.tga tries rock.dds, then rock.tga,
  // then rock.png, and the first regular file wins.
  for (const char* extension : {".dds", ".tga", ".png"}) {
    const fs::path candidate = beside(dir, fs::path(base).replace_extension(extension));
    std::error_code ec;
    const fs::file_status status = fs::status(candidate, ec);
    // Absence just moves on to the next extension; any other error stops the load, so an
    // unreadable file is not mistaken for a missing one.
    if (ec && ec != std::errc::no_such_file_or_directory) {
      throw fs::filesystem_error("status", candidate, ec);
    }
    if (!fs::is_regular_file(status)) continue;
    // The key is the resolved path, so parts whose names lead to the same file share one texture,
    // which is charged to the budget once.
    auto cached = context.cache.find(candidate);
    if (cached != context.cache.end()) return cached->second;
    auto texture = std::make_shared<Texture>();
    std::string message;
    const bool decoded = context.decode ? context.decode(candidate, texture.get(), &message)
                                        : decode_override_image(candidate, texture.get(), &message);
    if (!decoded) {
      if (context.error != nullptr) *context.error = message;
      fail(message);
    }
    // Widening before the multiplication keeps the product in 64 bits. A 4096 x 4096 image counts
    // 67,108,864 bytes, so two of them meet the limit exactly and pass, and any further image
    // fails.
    context.decoded_bytes += static_cast<uint64_t>(texture->width) * texture->height * 4;
    if (context.decoded_bytes > kModelImageBudgetBytes) fail("Model material texture budget exceeded");
    context.cache.emplace(candidate, texture);
    return texture;
  }
  if (required) fail("Missing MSH diffuse texture: " + name);
  if (context.reported_missing.insert(name).second) {
    write_override_line("[overrides] Missing authored normal/bump image " + name + "; geometric normals used for " +
                        narrow(context.model_path));
  }
  return nullptr;
}

bool read_msh_options(const fs::path& model_path, Model* model, std::string* error, const ModelImageDecoder& decode) {
  try {
    // The image settings of every part, kept apart until all succeed so
    // that a failure leaves the model as it was (and no vertex is copied).
    std::vector<ModelPart> images(model->parts.size());
    const std::string source = narrow(model_path);
    ModelImageContext context;
    context.model_path = model_path;
    context.error = error;
    context.decode = decode;
    const fs::path dir = model_path.parent_path();
    for (size_t i = 0; i < model->parts.size(); ++i) {
      const ModelPart& part = model->parts[i];
      ModelPart& found = images[i];
      found.bump = part.bump;
      found.bump_scale = part.bump_scale;
      found.diffuse_texture = load_msh_material_textures(context, part.diffuse_image_name, true);
      found.normal_texture = load_msh_material_textures(context, part.normal_image_name, false);
      // True only for a name that found no file; a part that names no normal image stays false.
      found.normal_image_missing = !part.normal_image_name.empty() && found.normal_texture == nullptr;
      if (found.normal_texture != nullptr) apply_options(dir, part.normal_image_name, found);
    }
    // Reached only when every image has loaded, so a model refused for its images logs no repair
    // line.
    if (model->derived_normals != 0 || model->degenerate_triangles != 0) {
      write_override_line("[overrides] Geometry repair derived_normals=" + std::to_string(model->derived_normals) +
                          " degenerate_triangles=" + std::to_string(model->degenerate_triangles) +
                          " model=" + source);
    }
    for (size_t i = 0; i < model->parts.size(); ++i) {
      ModelPart& part = model->parts[i];
      part.diffuse_texture = std::move(images[i].diffuse_texture);
      part.normal_texture = std::move(images[i].normal_texture);
      part.normal_image_missing = images[i].normal_image_missing;
      part.bump = images[i].bump;
      part.bump_scale = images[i].bump_scale;
    }
    model->source = source;
    error->clear();
    return true;
  } catch (const std::exception& e) {
    *error = e.what();
    return false;
  }
}

bool load_msh_model(const fs::path& path, Model* out, std::string* error, const ModelImageDecoder& decode) {
  MshFile file;
  if (!read_msh_file(path, &file, error)) return false;
  // The stages fill this local model, so a failure in any of them cannot leave *out half replaced.
  Model model;
  if (!build_override_model(file, &model, error)) return false;
  if (!read_msh_options(path, &model, error, decode)) return false;
  if (file.shadow) {
    write_override_line("[overrides] Static visible surfaces loaded; supplied shadow-volume payload not rendered: " +
                        narrow(path));
  }
  *out = std::move(model);
  return true;
}

}  // namespace kestrin::overrides
