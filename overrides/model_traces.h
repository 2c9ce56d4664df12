#pragma once

// What the model hooks share: the switches they read, the current model
// name, and the two trace files they write.
//   KESTRIN_TRACE_MODELS            one line per model object the game's
//                                   loader finishes (at most 4,096 lines)
//   KESTRIN_TRACE_RENDER_RESOURCES  "load" lines of the model-load hook and
//                                   "draw" lines of the draw path, one file
// Each switch is read once, at first use; it counts as set when the variable
// exists and is not empty. A trace file is opened, truncated, when its first
// line is written; one that cannot be opened receives nothing.
//
// Thread rule: the model trace and the current model name belong to the
// emulation thread. The render-resources stream is shared: each line is
// written whole under its own lock, from whichever thread writes it.

#include <cstdint>
#include <string>

namespace tervalo {
class Runtime;
}

namespace kestrin::overrides {

// The value of KESTRIN_TRACE_RENDER_RESOURCES, or null when it is unset.
const std::string* render_resource_trace_path();
// Whether that value exists and is not empty.
bool render_resource_trace_enabled();
// Writes `line` and a line feed to the render-resources trace and flushes,
// opening the file at the first line. False (nothing written) when the
// trace is off or the file is in a failed state. Any thread.
bool write_render_resource_line(const std::string& line);

// Whether any switch of the model features is set: the render-resources
// trace, KESTRIN_OVERRIDE_ROOT, KESTRIN_TRACE_MODEL_TRANSFORMS or
// KESTRIN_TRACE_MODEL_SUBMISSIONS. Without one the model hooks do nothing.
bool model_feature_switches_set();

// The name capture_model_name kept last; empty at start.
const std::string& current_model_name();

// "[w,w,...]": the byte_count / 4 words from `address` in unsigned decimal,
// or "[]" when the range is not wholly mapped guest memory.
std::string trace_guest_words(tervalo::Runtime& runtime, uint32_t address, uint32_t byte_count);

// `text` in double quotes, with a backslash before each double quote and
// backslash inside it; nothing else is escaped.
std::string trace_json_string(const std::string& text);

// Tests: reads the switches again, closes both trace files and forgets the
// pending trace names and the line count; the current model name stays.
void reset_model_traces();

}  // namespace kestrin::overrides
