#pragma once

// The game's menu pages and widgets, read straight from guest memory: the
// record layout, the address test every record passes before it is read,
// and the searches the menu mouse support runs over a page's widget tree
// (hit tests, list rows, spinner halves, button prompts, scroll bars,
// slider tracks).
//
// A widget record (offsets; floats read as 0 when not finite):
//   4 type; 20, 24 x, y (float); 48 child array; 52 child count;
//   116 flags (0x300: ignored by the prompt and scroll-bar searches);
//   144 id; containers: 152, 153 both non-zero = selectable;
//   leaves: 152, 156 width, height (float); slider: 180 knob, 200 step,
//   216, 220 minimum, maximum (floats), 224 setting name; prompt icon:
//   184 name hash of its button picture; list: 200 row rectangles
//   (x0, y0, x1, y1 floats, 16 bytes a row), 240 row count, 244, 248 width,
//   height, 252 selected row, 260, 264 first visible row (floats),
//   268 cleared on a move, 276 visible rows.
// A page is a widget with 152 focused widget, 156 focused id, 236 state.
//
// Every walk visits at most kMenuWalkBudget records: a child array that
// points back at its own page would otherwise be walked 512^8 times. A
// spent walk ends as if nothing more were found.
//
// Main thread only; nothing here throws for bad guest data.

#include <cstdint>
#include <string>

#include "runtime/guest_memory.h"

namespace kestrin {

// Guest menu globals.
inline constexpr uint32_t kFocusedPageIndex = 0x08B15FA0;
inline constexpr uint32_t kPageSlotCount = 0x08B29BF8;
inline constexpr uint32_t kPageFlags = 0x08B29B78;
inline constexpr uint32_t kPageAddresses = 0x08B29978;
inline constexpr uint32_t kPageSlots = 128;

// Widget types.
inline constexpr uint32_t kWidgetText = 1001;
inline constexpr uint32_t kWidgetPromptIcon = 1002;
inline constexpr uint32_t kWidgetTrackPiece = 1003;
inline constexpr uint32_t kWidgetLastLeaf = 1006;
inline constexpr uint32_t kWidgetContainer = 2000;  // types above are containers
inline constexpr uint32_t kWidgetSlider = 2003;
inline constexpr uint32_t kWidgetList = 2005;
inline constexpr uint32_t kWidgetScrollBar = 2006;
inline constexpr uint32_t kWidgetNumeric = 2009;

// Record offsets.
namespace widget {
inline constexpr uint32_t kType = 4;
inline constexpr uint32_t kX = 20;
inline constexpr uint32_t kY = 24;
inline constexpr uint32_t kChildren = 48;
inline constexpr uint32_t kChildCount = 52;
inline constexpr uint32_t kFlags = 116;
inline constexpr uint32_t kId = 144;
inline constexpr uint32_t kSelectable = 152;  // two bytes
inline constexpr uint32_t kWidth = 152;
inline constexpr uint32_t kHeight = 156;
inline constexpr uint32_t kKnob = 180;
inline constexpr uint32_t kPromptHash = 184;
inline constexpr uint32_t kStep = 200;
inline constexpr uint32_t kRows = 200;
inline constexpr uint32_t kSliderMinimum = 216;
inline constexpr uint32_t kSliderMaximum = 220;
inline constexpr uint32_t kSettingName = 224;
inline constexpr uint32_t kRowCount = 240;
inline constexpr uint32_t kListWidth = 244;
inline constexpr uint32_t kListHeight = 248;
inline constexpr uint32_t kSelectedRow = 252;
inline constexpr uint32_t kFirstRow = 260;
inline constexpr uint32_t kFirstRowAgain = 264;
inline constexpr uint32_t kRowMoved = 268;
inline constexpr uint32_t kVisibleRows = 276;
inline constexpr uint32_t kRecordSpan = 280;  // every field above lies before it
// Page fields.
inline constexpr uint32_t kFocusedWidget = 152;
inline constexpr uint32_t kFocusedId = 156;
inline constexpr uint32_t kPageState = 236;
}  // namespace widget

inline constexpr uint32_t kPageAcceptsInput = 0x2000;
inline constexpr uint32_t kIgnoredFlags = 0x300;
inline constexpr uint32_t kMenuWalkBudget = 4096;

// PSP buttons the menus use.
inline constexpr uint32_t kMenuUp = 0x10;
inline constexpr uint32_t kMenuRight = 0x20;
inline constexpr uint32_t kMenuDown = 0x40;
inline constexpr uint32_t kMenuLeft = 0x80;
inline constexpr uint32_t kMenuCross = 0x4000;

// 4-aligned and within 0x08800000..0x09FFFFFF.
bool valid_guest_record_address(uint32_t address);
// Round half away from zero into [-2^40, 2^40]; 0 when not finite.
int64_t round_menu_value(double value);

// An axis-aligned box that grows; empty until the first rectangle.
struct MenuBounds {
  bool empty = true;
  float left = 0, top = 0, right = 0, bottom = 0;
  float width() const { return right - left; }
  float height() const { return bottom - top; }
  // Left and top inclusive, right and bottom exclusive.
  bool holds(float x, float y) const {
    return !empty && x >= left && x < right && y >= top && y < bottom;
  }
};
// Joins a rectangle; empty or negative sizes are ignored.
void grow_widget_bounds(MenuBounds& bounds, float x, float y, float width, float height);

// The game's hash of a picture name: bytes folded ('A'..'Z' to lower case,
// '\' to '/'), hash = hash * 31 + byte.
uint32_t menu_name_hash(const char* name);
// The PSP button a prompt picture's hash stands for; 0 for any other hash.
uint32_t menu_button_for_name(uint32_t hash);

// Reads one page's widget tree within one walk's budget. Every record is
// read only when its address passes the test and its whole span is mapped.
class MenuWalk {
 public:
  explicit MenuWalk(const tervalo::GuestMemory& memory) : memory_(memory) {}

  // A usable widget record. Costs one visit; false once the budget is spent.
  bool visit(uint32_t record);
  bool spent() const { return remaining_ == 0; }
  // Valid address and whole span mapped. The reads below are for records
  // that passed it.
  static bool usable(const tervalo::GuestMemory& memory, uint32_t record);
  uint32_t u32(uint32_t record, uint32_t offset) const { return memory_.read32(record + offset); }
  int32_t i32(uint32_t record, uint32_t offset) const {
    return static_cast<int32_t>(u32(record, offset));
  }
  float f32(uint32_t record, uint32_t offset) const;
  uint32_t type(uint32_t record) const { return u32(record, widget::kType); }
  bool selectable(uint32_t record) const;
  bool flagged(uint32_t record) const { return (u32(record, widget::kFlags) & kIgnoredFlags) != 0; }
  bool leaf(uint32_t record) const;
  // The valid child array's address, else 0.
  uint32_t children(uint32_t record) const;
  // Children to consider: min(count, limit), further cut where the array
  // leaves mapped memory.
  uint32_t child_count(uint32_t record, uint32_t array, uint32_t limit) const;
  uint32_t child(uint32_t array, uint32_t index) const { return memory_.read32(array + 4 * index); }
  // Adds the leaf's rectangle (x, y, width, height).
  void grow_by(MenuBounds& bounds, uint32_t record) const;
  // The leaf rectangle holds (x, y); both sizes above 0.
  bool leaf_holds(uint32_t record, float x, float y) const;
  const tervalo::GuestMemory& memory() const { return memory_; }

 private:
  const tervalo::GuestMemory& memory_;
  uint32_t remaining_ = kMenuWalkBudget;
};

// The selectable containers of the tree under `node`, itself included
// (depth 8, 512 children a node).
uint32_t count_selectable_widgets(MenuWalk& walk, uint32_t node, int depth = 0);

// The selectable widget under (x, y): a list whose own rectangle holds the
// point, or a container with a leaf (only text leaves when `text_only`)
// holding it; 0 when none.
uint32_t menu_widget_at(MenuWalk& walk, uint32_t node, float x, float y, bool text_only,
                        int depth = 0);

// The list row (among the visible ones, at most 64) whose rectangle holds
// the point; -1 when none or the row array is invalid.
int64_t menu_list_row_at(const MenuWalk& walk, uint32_t list, float x, float y);

// Selects `row` and scrolls so it is visible, starting from `first`.
// Nothing when the list has no rows or no visible rows.
void select_menu_list_row(tervalo::GuestMemory& memory, uint32_t list, int64_t row, int64_t first);

// Which half of a numeric widget x lies on: kMenuLeft, kMenuRight, or
// kMenuCross when it has no parts. With `log` set, the parts are written
// to it as one diagnostic text (without the line end).
uint32_t menu_spinner_direction(const MenuWalk& walk, uint32_t widget, float x, std::string* log);

// The button of the prompt under (x, y): a prompt group (container) or a
// loose prompt icon grown by its neighbours; 0 when none.
uint32_t menu_prompt_button_at(MenuWalk& walk, uint32_t page, float x, float y);

// The selectable list beside the scroll bar under (x, y), with the bar's
// top and height; 0 when none.
uint32_t menu_scroll_bar_at(MenuWalk& walk, uint32_t page, float x, float y, float* bar_top,
                            float* bar_height);

// The slider's track, from its leaves; empty when it has none.
MenuBounds menu_slider_track(MenuWalk& walk, uint32_t slider);

}  // namespace kestrin
