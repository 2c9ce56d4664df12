// The HLE registry and the two call paths into it, with the per-function call
// histogram.

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "runtime/runtime.h"

namespace tervalo {

namespace {

// Records the call site for the length of one handler and its post-HLE hook;
// nested calls restore the outer one.
class CallSiteScope {
 public:
  // The initialiser list copies the old call site into outer_ before the body overwrites the
  // shared record; otherwise the destructor would restore the inner site.
  CallSiteScope(HleCallSite& site, const AllegrexContext& context) : site_(site), outer_(site) {
    site_ = {true, context.pc, context.gpr[kRa], ThreadSnapshot::capture()};
  }
  // Also runs when the handler or hook throws, so the outer site comes back on every way out.
  ~CallSiteScope() { site_ = outer_; }
  CallSiteScope(const CallSiteScope&) = delete;
  CallSiteScope& operator=(const CallSiteScope&) = delete;

 private:
  HleCallSite& site_;
  HleCallSite outer_;
};

}  // namespace

// print_hle_histogram splits this key at its first colon and reads the rest as base 16, so a
// change of format must be made there too.
std::string hle_histogram_key(std::string_view module, uint32_t nid) {
  std::string key(module);
  key += ':';
  key += format_hex32(nid);
  return key;
}

// Registering the same pair again replaces its earlier handler.
void Runtime::register_hle(std::string module, uint32_t nid, HleHandler handler) {
  hle_handlers[std::move(module)][nid] = std::move(handler);
}

void Runtime::count_hle_call(std::string_view module, uint32_t nid) {
  ++hle_histogram[hle_histogram_key(module, nid)];
}

// The stop message gives the function's name when the table knows it, else the NID in hexadecimal.
void Runtime::stop_missing_import(std::string_view module, uint32_t nid) {
  const std::string module_name(module);
  const auto name = nid_name_table.find(module_name, nid);
  stop("Missing HLE import " + module_name + "::" + (name ? *name : format_hex32(nid)));
}

// Searches by module and NID on each call. Counting comes before the search, so calls to missing
// imports are in the histogram too.
void Runtime::call_hle(std::string_view module, uint32_t nid, AllegrexContext& context) {
  if (hle_histogram_enabled) count_hle_call(module, nid);
  const auto by_module = hle_handlers.find(std::string(module));
  if (by_module != hle_handlers.end()) {
    const auto it = by_module->second.find(nid);
    if (it != by_module->second.end()) {
      const CallSiteScope scope(hle_call_site, context);
      it->second(*this, context);
      // stop_flag is read after the handler has run, so a handler that stops the runtime also
      // suppresses the hook.
      if (!stop_flag && hook_slots().post_hle != nullptr) hook_slots().post_hle(*this, context);
      return;
    }
  }
  stop_missing_import(module, nid);
}

void Runtime::call_import(uint32_t slot, std::string_view module, uint32_t nid,
                          AllegrexContext& context) {
  if (hle_histogram_enabled) count_hle_call(module, nid);
  // A slot beyond the cache counts as unresolved, like a null entry. On a hit, module and nid
  // serve only the histogram, so a slot must keep standing for the same pair.
  HleHandler* handler = slot < import_slot_cache.size() ? import_slot_cache[slot] : nullptr;
  if (handler == nullptr) [[unlikely]] {
    const auto by_module = hle_handlers.find(std::string(module));
    if (by_module == hle_handlers.end() || by_module->second.find(nid) == by_module->second.end()) {
      // Nothing is cached on failure, so a later call with this slot searches again.
      stop_missing_import(module, nid);
      return;
    }
    handler = &by_module->second.find(nid)->second;
    // Slot 5 on an empty cache grows it to 6 entries, with 0 to 4 null. Widening before the
    // addition keeps the largest slot number from wrapping to 0.
    if (slot >= import_slot_cache.size()) import_slot_cache.resize(size_t{slot} + 1, nullptr);
    // The cache points into hle_handlers, so a cached entry must stay in place there.
    import_slot_cache[slot] = handler;
  }
  const CallSiteScope scope(hle_call_site, context);
  (*handler)(*this, context);
  if (!stop_flag && hook_slots().post_hle != nullptr) hook_slots().post_hle(*this, context);
}

std::vector<HleHistogramRow> Runtime::hle_histogram_rows() const {
  std::vector<HleHistogramRow> rows;
  rows.reserve(hle_histogram.size());
  for (const auto& [key, count] : hle_histogram) rows.push_back({key, count});
  std::sort(rows.begin(), rows.end(), [](const HleHistogramRow& a, const HleHistogramRow& b) {
    // Highest count first; equal counts fall back to the key, which makes the order repeatable.
    return a.count != b.count ? a.count > b.count : a.key < b.key;
  });
  return rows;
}

void Runtime::print_hle_histogram(uint64_t maximum_rows) const {
  if (!hle_histogram_enabled) return;
  const auto rows = hle_histogram_rows();
  uint64_t sum = 0;
  // The total covers all rows, including those that maximum_rows keeps from being printed.
  for (const auto& row : rows) sum += row.count;
  std::fprintf(stderr, "[hle-histogram] unique=%zu calls=%llu\n", rows.size(),
               static_cast<unsigned long long>(sum));
  for (size_t i = 0; i < rows.size() && i < maximum_rows; ++i) {
    const std::string& key = rows[i].key;
    const size_t colon = key.find(':');
    const std::string module = key.substr(0, colon);
    const uint32_t nid = static_cast<uint32_t>(std::strtoul(key.c_str() + colon + 1, nullptr, 16));
    const auto name = nid_name_table.find(module, nid);
    std::fprintf(stderr, "[hle-histogram] %s count=%llu name=%s\n", key.c_str(),
                 static_cast<unsigned long long>(rows[i].count), name ? name->c_str() : "unknown");
  }
}

}  // namespace tervalo
