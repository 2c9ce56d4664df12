#pragma once

#include <cstdint>
#include <string>

namespace tervalo {

// Which guest thread's registers are in the live context. Process-wide, main
// thread only. The scheduler calls set_current_thread each time it has copied
// a thread's saved registers into the live context; everything else notices a
// switch by comparing a ThreadSnapshot.
struct ThreadIdentity {
  uint32_t uid = 0xFFFFFFFF;  // no thread made current yet
  char name[64] = {};         // NUL-terminated, at most 63 characters
  uint64_t switch_count = 0;  // changes of uid
  uint32_t last_dispatch_pc = 0;
};

// The one instance; a test resets it with `thread_identity() = {};`.
inline ThreadIdentity& thread_identity() {
  static ThreadIdentity identity;
  return identity;
}

// A different uid adds 1 to the switch counter; the name is cut to 63 bytes.
void set_current_thread(uint32_t uid, const std::string& name);
inline uint32_t current_thread_uid() { return thread_identity().uid; }
inline const char* current_thread_name() { return thread_identity().name; }
inline uint32_t last_dispatch_pc() { return thread_identity().last_dispatch_pc; }
inline void set_last_dispatch_pc(uint32_t pc) { thread_identity().last_dispatch_pc = pc; }

// Taken before a call to learn whether another guest thread became current
// inside it.
struct ThreadSnapshot {
  uint32_t uid = 0;
  uint64_t switch_count = 0;

  static ThreadSnapshot capture() {
    const ThreadIdentity& t = thread_identity();
    return {t.uid, t.switch_count};
  }
  bool unchanged() const {
    const ThreadIdentity& t = thread_identity();
    return uid == t.uid && switch_count == t.switch_count;
  }
};

}  // namespace tervalo
