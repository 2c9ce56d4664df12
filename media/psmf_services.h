#pragma once

// The title's module-loading and PSMF movie services (ModuleMgrForUser and
// scePsmf). Main thread only.

#include "runtime/runtime.h"

namespace kestrin {

// Creates the shared media state and registers the services' HLE handlers,
// replacing the profile's handlers for the same module and NID. Called last
// among the installers. The movie and module services are not built yet, so
// it registers nothing: their imports keep the profile's handlers, or stop
// the run with "Missing HLE import" where there are none.
void install_psmf_services(tervalo::Runtime& runtime);

}  // namespace kestrin
