// The pose capture hook (the part function's entry) with its
// model-submission trace, and the emitter hook (the command writer's store
// of a part's four command words).

#include <bit>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>

#include "overrides/command_pose_store.h"
#include "overrides/guest_meshes.h"
#include "overrides/model_hooks.h"
#include "overrides/model_traces.h"
#include "overrides/pose_hooks.h"
#include "overrides/skin_candidates.h"
#include "runtime/environment.h"

namespace kestrin::overrides {

namespace {

// Fixed guest addresses: the 4 x 4 camera matrix, the word holding the current mesh record's
// address, and a word added to the emitted vertex address. The hooks check that each is mapped
// before reading it.
constexpr uint32_t kCameraAddress = 0x08BB1E00;
constexpr uint32_t kMeshRecordPointer = 0x08BB1E5C;
constexpr uint32_t kVertexOffsetWord = 0x08C38270;
constexpr uint32_t kSampleLines = 256;

// The member initializers read the environment, so building a fresh object is what reads the
// switches again.
struct CaptureState {
  // Read at first use.
  std::string submissions = tervalo::env_value("KESTRIN_TRACE_MODEL_SUBMISSIONS").value_or("");
  bool root_set = tervalo::env_nonempty("KESTRIN_OVERRIDE_ROOT");
  // Also the quota: at kSampleLines tracing stops, while capture for skinned meshes goes on if
  // root_set.
  uint32_t samples = 0;  // sample lines written
  bool opened = false;
  std::ofstream file;
};

CaptureState& capture_state() {
  static CaptureState instance;
  return instance;
}

std::string u(uint64_t value) { return std::to_string(value); }

void append_floats(std::string& line, const std::array<float, 16>& values) {
  line += '[';
  for (size_t i = 0; i < values.size(); ++i) {
    if (i != 0) line += ',';
    line += format_trace_float(values[i]);
  }
  line += ']';
}

// Builds one JSON object on one line. Register 6 is the part index and register 31 the return
// address; a pose serial of 0 means this part completed no pose.
std::string sample_line(uint32_t sample, const GuestMesh& mesh, const tervalo::AllegrexContext& context,
                        uint64_t completed_pose, uint64_t runtime_pose, const std::array<float, 16>& part,
                        const std::array<float, 16>& camera) {
  std::string line = "{\"sample\":" + u(sample) + ",\"name\":" + trace_json_string(mesh.name) +
                     ",\"record\":" + u(mesh.record) + ",\"part\":" + u(context.gpr[6]) +
                     ",\"caller\":" + u(context.gpr[31]) + ",\"completed_pose\":" + u(completed_pose) +
                     ",\"runtime_pose\":" + u(runtime_pose) + ",\"registers\":[";
  for (int r = 0; r < 32; ++r) line += (r != 0 ? "," : "") + u(context.gpr[r]);
  line += "],\"matrix\":";
  append_floats(line, part);
  line += ",\"camera\":";
  append_floats(line, camera);
  line += "}\n";
  return line;
}

// The strip of part `part` of `mesh` from its segment entry, submitted to
// the command pose store; nothing when the entry lies outside guest memory
// or its addresses or triangle count do not fit.
void submit_part(const tervalo::GuestMemory& memory, const GuestMesh& mesh, const PoseCaptureKey& key,
                 uint32_t part_count, uint32_t part, std::shared_ptr<const PoseSnapshot> snapshot) {
  if (part_count > CommandPoseStore::kMaxParts || part >= part_count) return;
  if (!memory.is_mapped(mesh.record, 4)) return;
  // The record's first word points to a table of 16-byte entries, one per part. The words used are
  // the triangle count at +4, the first vertex at +8 and the first index at +12.
  const uint32_t table = memory.read32(mesh.record);
  if (!memory.is_mapped(table, uint64_t{16} * part_count)) return;
  const uint32_t entry = table + 16 * part;
  const uint32_t triangles = memory.read32(entry + 4);
  // Computed in 64 bits so that a sum past 32 bits is refused below instead of wrapping. With
  // stride 32 and base 0x09000000, first vertex 10 gives 0x09000140; indices take 2 bytes each.
  const uint64_t vertex_address = uint64_t{memory.read32(entry + 8)} * mesh.stride + mesh.vertex_base;
  const uint64_t index_address = uint64_t{memory.read32(entry + 12)} * 2 + mesh.index_base;
  if (vertex_address > 0xFFFFFFFF || index_address > 0xFFFFFFFF || triangles > 0xFFFD) return;
  // A strip of n triangles has n + 2 vertices, so the limit 0xFFFD keeps the count within 16 bits.
  // 0x40000 selects the triangle strip: 10 triangles give 0x4000C.
  const uint32_t argument = triangles != 0 ? (triangles + 2) | 0x40000 : 0;
  command_pose_store().record_submission(key, part_count, part, static_cast<uint32_t>(vertex_address),
                                         static_cast<uint32_t>(index_address), argument, std::move(snapshot));
}

// Stops at the first NaN or infinity and leaves the arrays partly filled, so the caller must drop
// them on false. The caller also has to check beforehand that both 64-byte ranges are mapped.
bool read_finite_matrices(const tervalo::GuestMemory& memory, uint32_t part_address, std::array<float, 16>& part,
                          std::array<float, 16>& camera) {
  for (uint32_t i = 0; i < 16; ++i) {
    part[i] = std::bit_cast<float>(memory.read32(part_address + 4 * i));
    if (!std::isfinite(part[i])) return false;
    camera[i] = std::bit_cast<float>(memory.read32(kCameraAddress + 4 * i));
    if (!std::isfinite(camera[i])) return false;
  }
  return true;
}

// One line of the model-submission trace, opening it at the first line.
void write_submission_sample(const GuestMesh& mesh, const tervalo::AllegrexContext& context,
                             uint64_t completed_pose, uint64_t runtime_pose, const std::array<float, 16>& part,
                             const std::array<float, 16>& camera) {
  CaptureState& state = capture_state();
  if (!state.opened) {
    // Set before the open is tried, so a failed open is not repeated for every part; the stream
    // test below then skips the sample without counting it.
    state.opened = true;
    state.file.open(state.submissions, std::ios::out | std::ios::trunc | std::ios::binary);
  }
  if (!state.file) return;
  ++state.samples;
  state.file << sample_line(state.samples, mesh, context, completed_pose, runtime_pose, part, camera);
  state.file.flush();
}

}  // namespace

// Nine significant digits are enough to read a finite float back unchanged.
std::string format_trace_float(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  return text;
}

// Reads the part function's arguments from the registers: 4 and 5 complete the capture key, 6 is
// the part index and 7 the address of the part matrix. Nothing thrown in here reaches the
// translated code.
void capture_pose_snapshot(tervalo::Runtime& runtime, tervalo::AllegrexContext& context) {
  try {
    CaptureState& state = capture_state();
    const bool submissions_on = !state.submissions.empty();
    if (!submissions_on && !state.root_set) return;
    // Runs ahead of the checks below, so a part that one of them turns away still clears the batch
    // left by an earlier part.
    clear_current_pose_batch();
    if (state.samples >= kSampleLines && !state.root_set) return;
    const tervalo::GuestMemory& memory = runtime.memory;
    const uint32_t part_address = context.gpr[7];
    if (!memory.is_mapped(kMeshRecordPointer, 4) || !memory.is_mapped(part_address, 64)) return;
    const std::optional<GuestMesh> mesh = find_guest_mesh(runtime, memory.read32(kMeshRecordPointer));
    if (!mesh) return;
    const bool traced = submissions_on && state.samples < kSampleLines && mesh->name == "drone_trooper";
    const std::shared_ptr<const SkinModel> skin = load_skin_candidate(*mesh);
    if (!traced && skin == nullptr) return;
    if (!memory.is_mapped(kCameraAddress, 64)) return;
    std::array<float, 16> part{};
    std::array<float, 16> camera{};
    if (!read_finite_matrices(memory, part_address, part, camera)) return;
    // The two argument registers are part of the key, so parts of one mesh submitted with
    // different arguments are not joined into one pose.
    const PoseCaptureKey key{mesh->record,       mesh->key,         mesh->vertex_base, mesh->index_base,
                             mesh->vertex_count, mesh->index_count, context.gpr[4],    context.gpr[5]};
    if (!memory.is_mapped(mesh->record + 12, 4)) return;
    const uint32_t part_count = memory.read32(mesh->record + 12);
    const uint32_t part_index = context.gpr[6];
    std::shared_ptr<const PoseSnapshot> pose;
    if (skin != nullptr) {
      // Null until the last part arrives. For a three-part mesh, parts 0 and 1 are submitted
      // without a pose and part 2 with the finished snapshot.
      pose = skin_pose_store().push_part(key, part_count, part_index, part, camera);
      submit_part(memory, *mesh, key, part_count, part_index, pose);
    }
    // The trace has its own store and serial counter, so completed_pose and runtime_pose can
    // differ for the same part.
    if (traced) {
      const std::shared_ptr<const PoseSnapshot> completed =
          trace_pose_store().push_part(key, part_count, part_index, part, camera);
      write_submission_sample(*mesh, context, completed != nullptr ? completed->serial : 0,
                              pose != nullptr ? pose->serial : 0, part, camera);
    }
  } catch (...) {
  }
}

// Ties the armed part to the command words being written. The addresses and the PRIM word are
// rebuilt from the registers and compared with what the submission state expects; only an exact
// match is recorded.
void record_emitter_pose(tervalo::Runtime& runtime, tervalo::AllegrexContext& context) {
  PoseSubmissionState& s = pose_submission_state();
  const uint64_t serial = s.armed_serial;
  if (serial == 0) return;
  try {
    const uint32_t v0 = context.gpr[2];
    const uint32_t v1 = context.gpr[3];
    const uint32_t t3 = context.gpr[11];
    const uint32_t t4 = context.gpr[12];
    const uint32_t a3 = context.gpr[7];
    const uint32_t ra = context.gpr[31];
    trace_command_pose("emitter", serial, s.last_part, v0 + 12, ra, t4, a3);
    // Only calls returning to these two places are matched; others are traced and leave the batch
    // as it is.
    if (ra != 0x08905FFC && ra != 0x08906058) return;
    const tervalo::GuestMemory& memory = runtime.memory;
    CommandPoseStore& store = command_pose_store();
    if (!memory.is_mapped(kVertexOffsetWord, 4) || !memory.is_mapped(v0, 16)) {
      store.close_batch(serial);
      return;
    }
    // Bits 16 to 20 of t3 become address bits 24 to 28, and t4 supplies the low 24 bits. With t3
    // 0x00090000, t4 0x01123456 and an offset word of 0, the result is 0x09123456.
    const uint32_t vertex_address =
        ((((t3 & 0x001F0000) << 8) | (t4 & 0x00FFFFFF)) + memory.read32(kVertexOffsetWord)) & 0x1FFFFFFF;
    // Dropping the top three bits makes cached and uncached addresses of the same memory compare
    // equal.
    const uint32_t index_address = a3 & 0x1FFFFFFF;
    // The PRIM word is the last of the four command words, 12 bytes after the first.
    const uint32_t address = (v0 + 12) & 0x1FFFFFFF;
    // The PRIM command is 0x04 in the top byte, so an expected argument of 0x4000C has to appear
    // in v1 as 0x0404000C.
    if (vertex_address == s.vertex_address && index_address == s.index_address &&
        v1 == (s.argument | 0x04000000)) {
      const bool ok = store.record_command_pose(serial, s.last_part, address, v1, vertex_address, index_address);
      trace_command_pose(ok ? "recorded" : "record_rejected", serial, s.last_part, address, v1, vertex_address,
                         index_address);
      return;
    }
    trace_command_pose("emitter_mismatch", serial, s.last_part, address, v1, vertex_address, index_address);
    // Gives up the batch rather than attach the pose to a different draw.
    store.close_batch(serial);
  } catch (...) {
    command_pose_store().close_batch(s.batch_serial);
  }
}

// Move-assigning a fresh state closes the old stream; with opened false again, the next sample
// truncates the file.
void reset_pose_capture_trace() { capture_state() = CaptureState{}; }

}  // namespace kestrin::overrides
