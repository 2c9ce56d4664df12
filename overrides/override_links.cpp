/*
 * One process-wide table of function pointers, built at first use, with a null-checked query
 * through one entry.
 */
#include "overrides/override_links.h"

namespace kestrin::overrides {

OverrideLinks& override_links() {
  static OverrideLinks links;
  return links;
}

bool modern_controls_mouse_active_link() {
  const auto active = override_links().modern_controls_mouse_active;
  return active != nullptr && active();
}

}  // namespace kestrin::overrides
