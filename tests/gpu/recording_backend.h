/*
 * Stands in for a renderer in tests: each override appends its name to one shared list, and some
 * also copy their arguments into a list of their own. Results come from public fields that a test
 * sets before the call, or are a fixed success. Nothing is drawn and no call depends on an earlier
 * one, so the methods can run in any order. The lists only grow here; a test that wants to see a
 * single step clears them first. No method takes a lock, so calls must not overlap between
 * threads.
 */
#pragma once

// A backend that records what the facade hands it: the name of every call,
// the uploads and the submitted vertices. Answers as a ready renderer of the
// render size in `status`.

#include <string>
#include <utility>
#include <vector>

#include "gpu/backend.h"

namespace tervalo::test_support {

class RecordingBackend final : public GpuBackend {
 public:
  // One list for all methods, so it also shows the order of calls to different methods.
  std::vector<std::string> calls;
  // Filled by upload_texture_raw alone. It keeps the number of bytes, not the pixels, and the key
  // is the state's texture_key at the time of the call.
  struct Upload {
    uint32_t width, height;
    size_t bytes;
    uint64_t key;
  };
  std::vector<Upload> uploads;
  struct Submit {
    GeDrawState state;
    // An owned copy, because the span handed to submit_triangles is valid only as long as the
    // caller's storage.
    std::vector<GeStagedVertex> vertices;
  };
  std::vector<Submit> submits;
  // Draw states seen by bind_framebuffer_target, and the level uploads.
  std::vector<GeDrawState> bound;
  struct LevelUpload {
    uint32_t width, height, levels;
    std::vector<uint8_t> bytes;
  };
  std::vector<LevelUpload> level_uploads;
  struct Native {
    GeDrawState state;
    GeNativeDraw draw;
    std::vector<GeStagedVertex> vertices;
    std::vector<uint32_t> indices;
  };
  std::vector<Native> natives;
  // Keeps the size of the packed data but neither its contents nor the draw state.
  struct Packed {
    GeNativeDraw draw;
    size_t bytes;
    uint32_t vertex_count;
    std::vector<uint32_t> indices;
  };
  std::vector<Packed> packed;
  std::vector<std::vector<PaletteEntry>> palettes;
  // Answers, settable per test.
  uint32_t palette_answer = 1;
  uint32_t light_block_answer = 1;
  uint32_t presented_answer = 1;
  uint32_t display_answer = 1;
  bool packed_answer = true;
  bool framebuffer_answer = true;
  bool direct_present_answer = true;
  bool cached_answer = true;
  bool needs_upload_answer = true;
  bool entry_answer = true;
  WidescreenHud hud_answer{2.0f, 100.0f, 0.5f};
  bool set_key = false;  // refresh_texture_key writes key_answer into both words
  uint64_t key_answer = 0;
  // Returned unchanged by backend_status. The record's own default render size is 0 by 0, so a
  // test that needs a size has to set one.
  GeBackendStatus status;
  std::vector<uint8_t> readback;  // what readback_frame returns
  bool active = true;
  // Holds the last value given to set_smooth_fog; no method reads it back.
  bool smooth_fog = false;

  // Succeeds every time and leaves the error string untouched.
  bool initialize(std::string*) override { return note("initialize", true); }
  void shutdown() override { calls.push_back("shutdown"); }
  bool native_active() override { return note("native_active", active); }
  GeBackendStatus backend_status() override {
    calls.push_back("backend_status");
    return status;
  }
  void submit_triangles(const GeDrawState& state, std::span<const GeStagedVertex> v) override {
    calls.push_back("submit_triangles");
    submits.push_back({state, {v.begin(), v.end()}});
  }
  bool draw_packed_0115(const GeDrawState&, const GeNativeDraw& draw, std::span<const uint8_t> bytes,
                        uint32_t vertex_count, std::span<const uint32_t> indices) override {
    // The braces follow the member order of Packed, and the iterator pair copies the indices into
    // a new vector.
    packed.push_back({draw, bytes.size(), vertex_count, {indices.begin(), indices.end()}});
    return note("draw_packed_0115", packed_answer);
  }
  void draw_native(const GeDrawState& state, const GeNativeDraw& draw,
                   std::span<const GeStagedVertex> v, std::span<const uint32_t> i) override {
    calls.push_back("draw_native");
    natives.push_back({state, draw, {v.begin(), v.end()}, {i.begin(), i.end()}});
  }
  // The pixels are not moved from, so the caller's vector keeps its contents after the call.
  bool upload_texture_rgba(const GeDrawState&, uint32_t, uint32_t, std::vector<uint8_t>&&) override {
    return note("upload_texture_rgba", true);
  }
  // Reports success without writing to the buffer, so a test can't expect pixels in it.
  bool copy_readback(std::span<uint8_t>) override { return note("copy_readback", true); }
  uint32_t display_framebuffer() override { return note("display_framebuffer", display_answer); }
  bool end_frame(uint64_t) override { return note("end_frame", true); }
  std::span<const uint8_t> readback_frame() override {
    calls.push_back("readback_frame");
    // The span points into the member vector, so changing the size of readback or destroying the
    // recorder invalidates it.
    return readback;
  }
  uint32_t upload_light_block(LightBlockView) override {
    return note("upload_light_block", light_block_answer);
  }
  uint32_t upload_palette(std::span<const PaletteEntry> entries) override {
    // Each call adds a palette of its own, so an upload of 16 entries and then one of 256 gives
    // two vectors of those sizes.
    palettes.emplace_back(entries.begin(), entries.end());
    return note("upload_palette", palette_answer);
  }
  bool texture_is_framebuffer(const GeDrawState&) override {
    return note("texture_is_framebuffer", framebuffer_answer);
  }
  void mark_frame_presented() override { calls.push_back("mark_frame_presented"); }
  void record_camera(std::span<const float, 12>, std::span<const float, 16>,
                     std::span<const float, 6>, std::span<const float, 3>, const GeDrawState&,
                     uint32_t) override {
    calls.push_back("record_camera");
  }
  uint32_t presented_framebuffer() override {
    return note("presented_framebuffer", presented_answer);
  }
  void refresh_texture_key(GeDrawState& state) override {
    calls.push_back("refresh_texture_key");
    // Both key words get the same value. With set_key left false the state stays as the caller
    // passed it.
    if (set_key) state.texture_key = state.texture_key_2 = key_answer;
  }
  // The four output references are left unwritten although the answer is true, so callers can't
  // rely on their values.
  bool present_rect(int, int, int&, int&, int&, int&) override { return note("present_rect", true); }
  bool direct_present_active() override {
    return note("direct_present_active", direct_present_answer);
  }
  void bind_framebuffer_target(const GeDrawState& state) override {
    calls.push_back("bind_framebuffer_target");
    // Copies the state as it is now; later changes by the caller don't show in the record.
    bound.push_back(state);
  }
  void set_bloom_enabled(bool) override { calls.push_back("set_bloom_enabled"); }
  void set_display_framebuffer(uint32_t) override { calls.push_back("set_display_framebuffer"); }
  void attach_window(void*) override { calls.push_back("attach_window"); }
  void set_shadows_enabled(bool) override { calls.push_back("set_shadows_enabled"); }
  void set_smooth_fog(bool enabled) override {
    calls.push_back("set_smooth_fog");
    smooth_fog = enabled;
  }
  std::vector<size_t> counted;  // vertices of each count_host_draw
  void count_host_draw(const GeDrawState&, std::span<const GeStagedVertex> v) override {
    counted.push_back(v.size());
    calls.push_back("count_host_draw");
  }
  bool texture_cached(const GeDrawState&) override { return note("texture_cached", cached_answer); }
  bool texture_entry(const GeDrawState&) override { return note("texture_entry", entry_answer); }
  bool texture_needs_upload(const GeDrawState&) override {
    return note("texture_needs_upload", needs_upload_answer);
  }
  bool upload_texture_raw(const GeDrawState& state, uint32_t width, uint32_t height,
                          std::span<const uint8_t> bytes) override {
    uploads.push_back({width, height, bytes.size(), state.texture_key});
    return note("upload_texture_raw", true);
  }
  bool upload_texture_levels(const GeDrawState&, uint32_t width, uint32_t height,
                             uint32_t levels, std::vector<uint8_t>&& bytes) override {
    // Takes over the caller's buffer by moving it, which avoids a copy and, unlike
    // upload_texture_raw, keeps the bytes for a test to inspect.
    level_uploads.push_back({width, height, levels, std::move(bytes)});
    return note("upload_texture_levels", true);
  }
  WidescreenHud widescreen_hud(const GeDrawState&) override {
    calls.push_back("widescreen_hud");
    return hud_answer;
  }

 private:
  // Records the name and hands the answer straight back, so an override fits in one return
  // statement. T comes from the answer, which lets the same helper serve the bool and the uint32_t
  // methods. The name has to be a null-terminated string, as it is copied into a std::string.
  template <typename T>
  T note(const char* name, T answer) {
    calls.push_back(name);
    return answer;
  }
};

}  // namespace tervalo::test_support
