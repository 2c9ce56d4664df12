/*
 * Holds the installed layer pointer and Dx12Ref's reference counting. Each release looks the layer
 * up anew, so change layers only while no Dx12Ref holds an object.
 */
#include "gpu/dx12/dx12_api.h"

namespace tervalo {
namespace {

Dx12Api*& installed_api() {
  static Dx12Api* api = nullptr;
  return api;
}

}  // namespace

Dx12Api* dx12_api() {
  Dx12Api* api = installed_api();
  return api != nullptr ? api : dx12_platform_api();
}

void dx12_install_api(Dx12Api* api) { installed_api() = api; }

#ifndef _WIN32
Dx12Api* dx12_platform_api() { return nullptr; }
#endif

void Dx12Ref::reset() {
  if (object_ == nullptr) return;
  Dx12Object* object = object_;
  object_ = nullptr;
  dx12_api()->release(object);
}

Dx12Ref Dx12Ref::share() const {
  Dx12Ref copy;
  if (object_ != nullptr) {
    // Balances the release that the copy's own reset makes.
    dx12_api()->add_ref(object_);
    *copy.put() = object_;
  }
  return copy;
}

}  // namespace tervalo
