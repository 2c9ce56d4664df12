// Resume-point discovery over the whole translated range.

#include "tools/unitgen/resume_points.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "tools/unitgen/decoder.h"

namespace unitgen {
namespace {

// Ordered so that one address keeps its first reason in a fixed priority.
using PointMap = std::map<uint32_t, ResumePoint>;

// Addresses outside the range or not on a 4-byte boundary are dropped silently, so callers can
// pass targets unchecked. When an address is named twice, the kind with the lower enumerator value
// wins and brings its own source along; with equal kinds the first one stays. The order of the
// ResumeKind enumerators is therefore the priority.
void add_point(PointMap& points, const GuestImage& image, uint32_t address, ResumeKind kind,
               uint32_t source) {
  if (!image.in_range(address) || (address & 3) != 0) return;
  auto [it, inserted] = points.try_emplace(address, ResumePoint{address, kind, source});
  if (!inserted && kind < it->second.kind) it->second = ResumePoint{address, kind, source};
}

// The leaders named by one transfer.
void collect_transfer(PointMap& points, const GuestImage& image, const Instruction& i,
                      const DiscoveryOptions& options) {
  const bool always_taken_branch = i.flow == Flow::kJump && i.op != Op::kJ;
  // Skips the transfer and its delay slot, 4 bytes each: a branch at 0x08804010 continues at
  // 0x08804018.
  const uint32_t after_slot = i.address + 8;
  if (i.has_direct_target()) {
    const bool call = i.flow == Flow::kCall || i.flow == Flow::kConditionalCall ||
                      i.flow == Flow::kConditionalCallLikely;
    add_point(points, image, i.target, call ? ResumeKind::kCallTarget : ResumeKind::kBranchTarget,
              i.address);
  }
  // A linking transfer gets a return address even when it is conditional, since the not-taken path
  // arrives at the same address.
  if (i.links()) {
    add_point(points, image, after_slot, ResumeKind::kReturnAddress, i.address);
  } else if (i.is_conditional() || (always_taken_branch && options.always_taken_continuations)) {
    add_point(points, image, after_slot, ResumeKind::kContinuation, i.address);
  }
}

// True when straight-line execution entered at `start` runs past `page_end`
// without meeting a transfer, a trap or another resume point (which is walked
// on its own).
bool runs_past_end(const GuestImage& image, const PointMap& points, uint32_t start,
                   uint32_t page_end) {
  // `start` is itself a resume point, so it is exempt from the lookup; otherwise every walk would
  // end at once.
  for (uint32_t address = start; address < page_end; address += 4) {
    if (address != start && points.count(address) != 0) return false;
    const Instruction i = decode(address, image.word(address));
    // A transfer ends the straight line: whatever follows it is reached as
    // its continuation, which is a resume point of its own.
    if (i.is_transfer() || i.is_trap()) return false;
  }
  return true;
}

}  // namespace

// All points from transfers, entries, hook sites and relocations must be in the map before the
// page loop begins. That loop copies them into the units and ends its walks at them, so a point
// added later for an earlier page would be missed.
ProgramPlan discover_resume_points(const GuestImage& image, const DiscoveryOptions& options) {
  PointMap points;
  // Decodes every word of the range in turn, with no distinction between code and data.
  for (uint32_t address = image.range_start; address < image.range_end; address += 4) {
    const Instruction i = decode(address, image.word(address));
    if (i.is_transfer()) collect_transfer(points, image, i, options);
  }
  add_point(points, image, image.entry_point, ResumeKind::kEntryPoint, 0);
  for (uint32_t entry : options.extra_entries) {
    add_point(points, image, entry, ResumeKind::kExtraEntry, 0);
  }
  for (uint32_t site : options.hook_sites) {
    add_point(points, image, site, ResumeKind::kHookSite, 0);
  }

  ProgramPlan plan;
  for (const ImportStub& stub : image.imports) plan.stub_addresses.insert(stub.stub_address);
  if (options.relocation_entries) {
    for (uint32_t target : image.relocation_targets) {
      // Repeats the test of add_point so that the count covers usable targets only. A target that
      // is already a point still counts.
      if (!image.in_range(target) || (target & 3) != 0) continue;
      ++plan.relocation_entry_count;
      add_point(points, image, target, ResumeKind::kExtraEntry, 0);
    }
  }

  // Pages in address order, so that a page start added by run-on is already
  // a block start when the next page is examined.
  bool previous_runs_on = false;
  // One unit per page, pushed in order, so a unit's position in `units` equals its index. unit_of
  // depends on that.
  for (uint32_t page = image.range_start; page < image.range_end; page += kPageSize) {
    UnitPlan unit;
    unit.index = (page - image.range_start) / kPageSize;
    unit.page_start = page;
    unit.page_start_runs_on = previous_runs_on;
    // Has to come before the points are gathered, so that the page start is in this unit's list
    // and is walked in its turn. A page start that is already a point of higher priority keeps its
    // kind.
    if (previous_runs_on) add_point(points, image, page, ResumeKind::kPageStart, 0);
    const uint32_t page_end = page + kPageSize;
    // The map is ordered, so the list comes out sorted by address, as the binary search in case_of
    // requires.
    for (auto it = points.lower_bound(page); it != points.end() && it->first < page_end; ++it) {
      unit.resume_points.push_back(it->second);
    }
    previous_runs_on = false;
    for (const ResumePoint& point : unit.resume_points) {
      // One point that runs on is enough, since they would all arrive at the same next page start.
      if (runs_past_end(image, points, point.address, page_end)) {
        previous_runs_on = true;
        break;
      }
    }
    plan.total_resume_points += static_cast<uint32_t>(unit.resume_points.size());
    plan.units.push_back(std::move(unit));
  }
  return plan;
}

// Does no range check: the address must lie in the planned range, as case_of makes sure before
// calling.
const UnitPlan& ProgramPlan::unit_of(uint32_t address) const {
  return units[(address - range_start()) / kPageSize];
}

// Case numbers start at 1 in address order within the unit; 0 means "not a resume point". With
// points at 0x08804000, 0x08804010 and 0x08804018, address 0x08804010 gives 2, while 0x08804014
// finds 0x08804018, does not match and gives 0.
uint16_t ProgramPlan::case_of(uint32_t address) const {
  if (units.empty() || address < range_start() || address >= range_end()) return 0;
  const std::vector<ResumePoint>& points = unit_of(address).resume_points;
  const auto it = std::lower_bound(
      points.begin(), points.end(), address,
      [](const ResumePoint& point, uint32_t value) { return point.address < value; });
  if (it == points.end() || it->address != address) return 0;
  return static_cast<uint16_t>(it - points.begin() + 1);
}

// The source address appears only for kinds that come from a transfer; the others are added with
// source 0.
std::string describe(const ResumePoint& point) {
  char source[16];
  std::snprintf(source, sizeof source, "0x%08X", point.source);
  switch (point.kind) {
    case ResumeKind::kEntryPoint: return "entry point";
    case ResumeKind::kCallTarget: return std::string("call target of ") + source;
    case ResumeKind::kBranchTarget: return std::string("branch target of ") + source;
    case ResumeKind::kReturnAddress:
      return std::string("return address of the call at ") + source;
    case ResumeKind::kContinuation:
      return std::string("not-taken continuation of the branch at ") + source;
    case ResumeKind::kExtraEntry: return "entry named by the executable";
    case ResumeKind::kHookSite: return "hook site";
    case ResumeKind::kCallbackEntry: return "callback entry";
    case ResumeKind::kPageStart: return "page start, run on from the page before";
  }
  return "";
}

}  // namespace unitgen
