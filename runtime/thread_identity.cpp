/*
 * Records the guest thread made current in the one shared ThreadIdentity.
 */
#include "runtime/thread_identity.h"

#include <algorithm>
#include <cstring>

namespace tervalo {

void set_current_thread(uint32_t uid, const std::string& name) {
  ThreadIdentity& t = thread_identity();
  if (uid != t.uid) ++t.switch_count;
  t.uid = uid;
  const size_t length = std::min<size_t>(name.size(), sizeof(t.name) - 1);
  // Clearing the whole array first leaves a NUL after the copied bytes.
  std::memset(t.name, 0, sizeof(t.name));
  std::memcpy(t.name, name.data(), length);
}

}  // namespace tervalo
