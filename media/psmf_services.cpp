#include "media/psmf_services.h"

namespace kestrin {

void install_psmf_services(tervalo::Runtime&) {}

}  // namespace kestrin
