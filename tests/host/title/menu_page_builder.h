#pragma once

// Writes the game's menu records into synthetic guest memory: a page in a
// page slot (the menu globals), containers, leaves, lists with row
// rectangles, sliders with their track and setting name, scroll bars and
// prompt icons. Records and child arrays come from a bump arena.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "host/title/menu_widgets.h"
#include "runtime/runtime.h"

namespace menu_test {

struct Rect {
  float x, y, w, h;
};

class MenuPageBuilder {
 public:
  explicit MenuPageBuilder(tervalo::GuestMemory& memory, uint32_t arena = 0x08C00000)
      : memory_(memory), next_(arena) {}

  // A page with `id` in slot `slot`, focused and open, accepting input.
  // (Its type is no container's: its focus fields share the place of a
  // container's selectable bytes.)
  uint32_t page(uint32_t id, uint32_t slot = 0) {
    const uint32_t p = record(0, id);
    memory_.write32(kestrin::kFocusedPageIndex, slot);
    memory_.write32(kestrin::kPageSlotCount, slot + 1);
    memory_.write8(kestrin::kPageFlags + slot, 1);
    memory_.write32(kestrin::kPageAddresses + 4 * slot, p);
    memory_.write32(p + kestrin::widget::kPageState, kestrin::kPageAcceptsInput);
    return p;
  }
  // A container of `type` under `parent` (0: none), selectable or not.
  uint32_t container(uint32_t parent, uint32_t type, uint32_t id, bool selectable = true) {
    const uint32_t c = record(type, id);
    memory_.write8(c + kestrin::widget::kSelectable, selectable ? 1 : 0);
    memory_.write8(c + kestrin::widget::kSelectable + 1, selectable ? 1 : 0);
    if (parent != 0) add(parent, c);
    return c;
  }
  uint32_t leaf(uint32_t parent, uint32_t type, Rect r) {
    const uint32_t l = record(type, 0);
    place(l, r.x, r.y);
    set_float(l, kestrin::widget::kWidth, r.w);
    set_float(l, kestrin::widget::kHeight, r.h);
    if (parent != 0) add(parent, l);
    return l;
  }
  // A selectable button: a container with one text leaf.
  uint32_t button(uint32_t parent, uint32_t id, Rect r) {
    const uint32_t b = container(parent, 2001, id);
    leaf(b, kestrin::kWidgetText, r);
    return b;
  }
  // A list of `rows` rows of `r`'s width, 10 units tall, from r.y.
  uint32_t list(uint32_t parent, uint32_t id, Rect r, int32_t rows, int32_t visible, float first,
                int32_t selected) {
    const uint32_t l = container(parent, kestrin::kWidgetList, id);
    place(l, r.x, r.y);
    set_float(l, kestrin::widget::kListWidth, r.w);
    set_float(l, kestrin::widget::kListHeight, r.h);
    const uint32_t table = allocate(16 * static_cast<uint32_t>(rows > 0 ? rows : 1));
    for (int32_t i = 0; i < rows; ++i) {
      const float top = r.y + 10.0f * static_cast<float>(i - static_cast<int32_t>(first));
      set_float(table + 16 * i, 0, r.x);
      set_float(table + 16 * i, 4, top);
      set_float(table + 16 * i, 8, r.x + r.w);
      set_float(table + 16 * i, 12, top + 10.0f);
    }
    memory_.write32(l + kestrin::widget::kRows, table);
    memory_.write32(l + kestrin::widget::kRowCount, static_cast<uint32_t>(rows));
    memory_.write32(l + kestrin::widget::kVisibleRows, static_cast<uint32_t>(visible));
    set_float(l, kestrin::widget::kFirstRow, first);
    set_float(l, kestrin::widget::kFirstRowAgain, first);
    memory_.write32(l + kestrin::widget::kSelectedRow, static_cast<uint32_t>(selected));
    memory_.write32(l + kestrin::widget::kRowMoved, 1);
    return l;
  }
  // A slider with a track piece over `track`, its own bounds and step and
  // the name of its setting.
  uint32_t slider(uint32_t parent, uint32_t id, Rect track, float minimum, float maximum,
                  float step, const std::string& setting) {
    const uint32_t s = container(parent, kestrin::kWidgetSlider, id);
    leaf(s, kestrin::kWidgetTrackPiece, track);
    set_float(s, kestrin::widget::kSliderMinimum, minimum);
    set_float(s, kestrin::widget::kSliderMaximum, maximum);
    set_float(s, kestrin::widget::kStep, step);
    memory_.write32(s + kestrin::widget::kSettingName, text(setting));
    return s;
  }
  // A scroll bar of text pieces stacked in `r` (at most 8 of 20 units).
  uint32_t scroll_bar(uint32_t parent, Rect r) {
    const uint32_t bar = container(parent, kestrin::kWidgetScrollBar, 0x5C, false);
    for (float y = r.y; y < r.y + r.h; y += 20.0f) {
      leaf(bar, kestrin::kWidgetText, {r.x, y, r.w, std::min(20.0f, r.y + r.h - y)});
    }
    return bar;
  }
  uint32_t prompt_icon(uint32_t parent, const char* picture, Rect r) {
    const uint32_t icon = leaf(parent, kestrin::kWidgetPromptIcon, r);
    memory_.write32(icon + kestrin::widget::kPromptHash, kestrin::menu_name_hash(picture));
    return icon;
  }
  // Appends `child` to `parent`'s child array (512 places).
  void add(uint32_t parent, uint32_t child) {
    uint32_t& array = arrays_[parent];
    if (array == 0) {
      array = allocate(4 * 512);
      memory_.write32(parent + kestrin::widget::kChildren, array);
    }
    const uint32_t count = memory_.read32(parent + kestrin::widget::kChildCount);
    memory_.write32(array + 4 * count, child);
    memory_.write32(parent + kestrin::widget::kChildCount, count + 1);
  }
  void place(uint32_t record, float x, float y) {
    set_float(record, kestrin::widget::kX, x);
    set_float(record, kestrin::widget::kY, y);
  }
  void set_float(uint32_t record, uint32_t offset, float value) {
    memory_.write32(record + offset, std::bit_cast<uint32_t>(value));
  }
  // A C string in the arena.
  uint32_t text(const std::string& s) {
    const uint32_t at = allocate(static_cast<uint32_t>(s.size()) + 1);
    for (size_t i = 0; i < s.size(); ++i) memory_.write8(at + static_cast<uint32_t>(i), s[i]);
    memory_.write8(at + static_cast<uint32_t>(s.size()), 0);
    return at;
  }
  uint32_t allocate(uint32_t size) {
    const uint32_t at = next_;
    memory_.zero(at, size);
    next_ += (size + 15) & ~15u;
    return at;
  }

 private:
  uint32_t record(uint32_t type, uint32_t id) {
    const uint32_t r = allocate(288);
    memory_.write32(r + kestrin::widget::kType, type);
    memory_.write32(r + kestrin::widget::kId, id);
    return r;
  }

  tervalo::GuestMemory& memory_;
  uint32_t next_;
  std::map<uint32_t, uint32_t> arrays_;
};

}  // namespace menu_test
