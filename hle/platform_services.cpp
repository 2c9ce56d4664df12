#include "hle/platform_services.h"

#include "hle/handler_table.h"

namespace kestrin {

void register_named_hle(tervalo::Runtime& runtime, const std::string& module, uint32_t nid,
                        const std::string& function_name, tervalo::HleHandler handler) {
  runtime.nid_names().add(module, nid, function_name);
  runtime.register_hle(module, nid, std::move(handler));
}

void install_platform_services(tervalo::Runtime& runtime) {
  for (const marl::HandlerRow& row : marl::platform_handler_table()) {
    tervalo::HleHandler handler = marl::find_row_handler(runtime, row);
    if (!handler) continue;
    const std::string_view recorded = row.recorded_name.empty() ? row.function : row.recorded_name;
    register_named_hle(runtime, std::string(row.module), row.nid, std::string(recorded),
                       std::move(handler));
  }
}

}  // namespace kestrin
