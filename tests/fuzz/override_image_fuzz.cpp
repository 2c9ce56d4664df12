// Fuzz target for the replacement-image decoder: the first byte picks the
// decoder (DDS, TGA or PNG), the rest is the file's bytes. A decode either
// fails with a message or gives a texture of 1..4096 per side whose pixel
// count matches its size.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "overrides/image_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  using kestrin::overrides::ImageKind;
  const ImageKind kinds[3] = {ImageKind::kDds, ImageKind::kTga, ImageKind::kPng};
  kestrin::overrides::Texture texture;
  std::string error;
  const bool ok = kestrin::overrides::decode_override_image_bytes(std::span(data + 1, size - 1), kinds[data[0] % 3],
                                                                  &texture, &error);
  if (ok != error.empty()) std::abort();
  if (ok && (texture.width < 1 || texture.width > 4096 || texture.height < 1 || texture.height > 4096 ||
             texture.pixels.size() != uint64_t{texture.width} * texture.height * 4)) {
    std::abort();
  }
  return 0;
}
