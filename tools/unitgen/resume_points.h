#pragma once

// Control-flow discovery: the resume points of every page of the translated
// range. Every word of the range is decoded (code and data alike), and the
// leaders of the basic blocks are collected:
//   - every address a call names as its target, and every branch or jump target;
//   - the word after the delay slot of every call (its return address) and of
//     every conditional branch (its not-taken continuation);
//   - a page's first word when the code of the page before runs on into it
//     (straight-line execution, from one of that page's resume points, past
//     its last word);
//   - the entry point, and the extra entries the caller asks for (code
//     addresses named by relocations, hook sites).
// Only addresses inside the translated range count. Branches that always
// take (beq x, x; bgez zero; blez zero) are jumps: they have no not-taken
// continuation.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "tools/unitgen/guest_image.h"

namespace unitgen {

// Why an address is a resume point (the first reason found), for comments.
enum class ResumeKind : uint8_t {
  kEntryPoint,
  kCallTarget,
  kBranchTarget,
  kReturnAddress,
  kContinuation,
  kExtraEntry,
  kHookSite,
  kCallbackEntry,  // only in the plans of callback-entry units
  kPageStart,
};

struct ResumePoint {
  uint32_t address = 0;
  ResumeKind kind = ResumeKind::kPageStart;
  uint32_t source = 0;  // the transfer that named it (not for entries and page starts)
};

struct UnitPlan {
  uint32_t index = 0;
  uint32_t page_start = 0;
  std::vector<ResumePoint> resume_points;  // ascending; case number = position + 1
  bool page_start_runs_on = false;  // the page before runs on into this page's first word
};

struct DiscoveryOptions {
  bool relocation_entries = false;  // treat GuestImage::relocation_targets as entries
  // Per title: also give the branches that always take (beq x, x and the
  // like) a not-taken continuation, as a reading of every BEQ, BGEZ and BLEZ
  // as conditional would. Their code is the same either way.
  bool always_taken_continuations = false;
  std::vector<uint32_t> extra_entries;
  // Per title: the hook sites, each made a resume point so that its hook
  // call can stand after a case label.
  std::vector<uint32_t> hook_sites;
};

struct ProgramPlan {
  std::vector<UnitPlan> units;  // one per page, in address order
  std::set<uint32_t> stub_addresses;  // import stubs: never entered by a body
  uint32_t relocation_entry_count = 0;  // relocation targets taken as entries
  uint32_t total_resume_points = 0;

  // The unit whose page holds `address`. REQUIRES: the address is in range.
  const UnitPlan& unit_of(uint32_t address) const;
  // The case number of `address` in its unit, or 0 when it is no resume point
  // (or out of range).
  uint16_t case_of(uint32_t address) const;
  uint32_t range_start() const { return units.empty() ? 0 : units.front().page_start; }
  uint32_t range_end() const {
    return units.empty() ? 0 : units.back().page_start + kPageSize;
  }
};

ProgramPlan discover_resume_points(const GuestImage& image, const DiscoveryOptions& options);

// A short phrase for a resume point's comment, e.g.
// "return address of the call at 0x08804008".
std::string describe(const ResumePoint& point);

}  // namespace unitgen
