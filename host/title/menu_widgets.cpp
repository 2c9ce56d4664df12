/*
 * Reads the game's menu pages from guest memory as trees of records and tells which widget, list
 * row, button prompt, scroll bar or slider track belongs to a point. The searches go through a
 * MenuWalk, whose visit checks a record and spends part of a budget, so a damaged or circular tree
 * ends the search. Rectangles are gathered in MenuBounds by grow_widget_bounds, which leaves out
 * empty and broken ones. Searches answer 0, -1 or an empty box when nothing fits, and callers must
 * test for that. Only select_menu_list_row writes to guest memory.
 */
#include "host/title/menu_widgets.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <sstream>
#include <utility>

namespace kestrin {
namespace {

constexpr uint32_t kRecordLow = 0x08800000;
constexpr uint32_t kRecordHigh = 0x09FFFFFF;
// The starting node is depth 0 and depth 8 is still walked, so a search goes through nine levels
// at most.
constexpr int kMaxDepth = 8;
constexpr uint32_t kPageChildren = 512;
constexpr uint32_t kNumericChildren = 64;
// Bounds the row search when a list's visible count is wrong or huge.
constexpr uint32_t kVisibleRowLimit = 64;
constexpr uint32_t kPromptGroupChildren = 32;
constexpr uint32_t kScrollBarPieces = 8;
constexpr float kPromptReach = 24.0f;

// Children of `node` to walk: the array and how many; {0, 0} when invalid.
std::pair<uint32_t, uint32_t> walkable_children(const MenuWalk& walk, uint32_t node,
                                                uint32_t limit) {
  const uint32_t array = walk.children(node);
  if (array == 0) return {0, 0};
  // The count may be lower than the record claims, as it is cut to the limit and to the mapped
  // part of the array.
  return {array, walk.child_count(node, array, limit)};
}

bool list_beside_bar(MenuWalk& walk, uint32_t node, const MenuBounds& bar, int depth,
                     uint32_t* found) {
  // Nested containers are visited twice, once in the parent's loop and once on entry here, so each
  // costs two units of the budget.
  if (depth > kMaxDepth || !walk.visit(node)) return false;
  if (walk.type(node) == kWidgetList && walk.selectable(node)) {
    const float top = walk.f32(node, widget::kY);
    const float right = walk.f32(node, widget::kX) + walk.f32(node, widget::kListWidth);
    const float bottom = top + walk.f32(node, widget::kListHeight);
    // The list's right edge must lie close to the bar: for a bar starting at 300, between 284 and
    // 304. The two must also share some height. The first match in tree order wins.
    if (right >= bar.left - 16.0f && right <= bar.left + 4.0f && top < bar.bottom &&
        bottom > bar.top) {
      *found = node;
      return true;
    }
  }
  const auto [array, count] = walkable_children(walk, node, kPageChildren);
  for (uint32_t i = 0; i < count && !walk.spent(); ++i) {
    const uint32_t child = walk.child(array, i);
    if (!walk.visit(child) || walk.type(child) <= kWidgetContainer) continue;
    if (list_beside_bar(walk, child, bar, depth + 1, found)) return true;
  }
  return false;
}

// The box of a page child for the loose-icon search: a leaf's own
// rectangle, a non-selectable container's first 32 children; selectable
// containers give none.
MenuBounds neighbour_box(MenuWalk& walk, uint32_t child) {
  MenuBounds box;
  if (walk.type(child) <= kWidgetContainer) {
    walk.grow_by(box, child);
    return box;
  }
  // Keeps menu entries out of a prompt's clickable box; the caller skips the empty result.
  if (walk.selectable(child)) return box;
  const auto [array, count] = walkable_children(walk, child, kPromptGroupChildren);
  for (uint32_t i = 0; i < count && !walk.spent(); ++i) {
    const uint32_t piece = walk.child(array, i);
    if (walk.visit(piece)) walk.grow_by(box, piece);
  }
  return box;
}

// A prompt group: its first icon's button when the point lies in the box
// of its leaves.
uint32_t prompt_group_button(MenuWalk& walk, uint32_t container, float x, float y) {
  const auto [array, count] = walkable_children(walk, container, kPromptGroupChildren);
  if (array == 0) return 0;
  uint32_t button = 0;
  bool icon_seen = false;
  MenuBounds box;
  for (uint32_t i = 0; i < count && !walk.spent(); ++i) {
    const uint32_t piece = walk.child(array, i);
    if (!walk.visit(piece) || walk.flagged(piece)) continue;
    // Only the first icon speaks for the group. If its name is unknown the whole group gives no
    // button, even when a later icon is known.
    if (walk.type(piece) == kWidgetPromptIcon && !icon_seen) {
      icon_seen = true;
      button = menu_button_for_name(walk.u32(piece, widget::kPromptHash));
    }
    if (walk.leaf(piece)) walk.grow_by(box, piece);
  }
  // The test waits for the full box, so a click on the caption beside the icon counts as well as
  // one on the icon.
  return button != 0 && box.holds(x, y) ? button : 0;
}

// Builds the clickable area of an icon that sits directly on the page by joining the siblings next
// to it, such as a caption, to the icon's own rectangle.
uint32_t loose_icon_button(MenuWalk& walk, uint32_t icon, uint32_t array, uint32_t count,
                           float x, float y) {
  const uint32_t button = menu_button_for_name(walk.u32(icon, widget::kPromptHash));
  if (button == 0) return 0;
  MenuBounds box;
  walk.grow_by(box, icon);
  // The box grows during this single pass, so order matters: a piece joined early extends the
  // reach for later ones, while a sibling already passed over is not tried again.
  for (uint32_t i = 0; i < count && !walk.spent(); ++i) {
    const uint32_t other = walk.child(array, i);
    if (other == icon || !walk.visit(other) || walk.flagged(other)) continue;
    const MenuBounds near = neighbour_box(walk, other);
    if (near.empty || box.empty) continue;
    const bool overlaps = near.top < box.bottom && near.bottom > box.top;
    // Keeps tall panels from joining: with a box 20 high, a neighbour must be lower than 3 * 21 =
    // 63.
    const bool short_enough = near.height() < 3.0f * (box.height() + 1.0f);
    // The gap may be up to 24 on either side. An icon ending at 120 takes in a caption starting at
    // 140, and the box then ends where the caption does.
    const bool beside = near.left <= box.right + kPromptReach && near.right >= box.left - kPromptReach;
    if (overlaps && short_enough && beside) {
      grow_widget_bounds(box, near.left, near.top, near.width(), near.height());
    }
  }
  return box.holds(x, y) ? button : 0;
}

}  // namespace

bool valid_guest_record_address(uint32_t address) {
  // The upper end is inclusive, and 0 falls below the range, so this also serves as the null test
  // for guest pointers.
  return address % 4 == 0 && address >= kRecordLow && address <= kRecordHigh;
}

int64_t round_menu_value(double value) {
  // NaN and infinities become 0, because converting them to an integer is undefined.
  if (!std::isfinite(value)) return 0;
  constexpr double kLimit = 1099511627776.0;  // 2^40
  // The clamp keeps the conversion in range and leaves callers room to add and subtract without
  // overflow. Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3.
  return static_cast<int64_t>(std::round(std::clamp(value, -kLimit, kLimit)));
}

void grow_widget_bounds(MenuBounds& bounds, float x, float y, float width, float height) {
  // Written as a negated comparison so that a NaN size is refused along with zero and negative
  // ones.
  if (!(width > 0.0f) || !(height > 0.0f)) return;
  if (!std::isfinite(x + width) || !std::isfinite(y + height)) return;
  // The first rectangle replaces the box and does not merge with it; otherwise the zero corner of
  // a new box would stretch it to the origin.
  if (bounds.empty) {
    bounds = {false, x, y, x + width, y + height};
    return;
  }
  bounds.left = std::min(bounds.left, x);
  bounds.top = std::min(bounds.top, y);
  bounds.right = std::max(bounds.right, x + width);
  bounds.bottom = std::max(bounds.bottom, y + height);
}

// Letter case and the slash direction do not change the result. "BU" and "bu" both give 98 * 31 +
// 117 = 3155. Longer names wrap at 32 bits, which is part of the hash.
uint32_t menu_name_hash(const char* name) {
  uint32_t hash = 0;
  for (const char* p = name; *p != 0; ++p) {
    uint8_t byte = static_cast<uint8_t>(*p);
    if (byte >= 'A' && byte <= 'Z') byte = static_cast<uint8_t>(byte - 'A' + 'a');
    if (byte == '\\') byte = '/';
    hash = hash * 31 + byte;
  }
  return hash;
}

uint32_t menu_button_for_name(uint32_t hash) {
  struct Entry {
    const char* name;
    uint32_t button;
  };
  static constexpr std::array<Entry, 16> kNames = {{
      {"BU_CROSS", 0x4000}, {"BU_CIRCLE", 0x2000}, {"BU_SQUARE", 0x8000},
      {"BU_TRIANGLE", 0x1000}, {"BU_BIG_CROSS", 0x4000}, {"BU_BIG_CIRCLE", 0x2000},
      {"BU_BIG_SQUARE", 0x8000}, {"BU_BIG_TRIANGLE", 0x1000}, {"BU_DPAD_UP", 0x10},
      {"BU_DPAD_DOWN", 0x40}, {"BU_DPAD_LEFT", 0x80}, {"BU_DPAD_RIGHT", 0x20},
      {"BU_[_L_]", 0x100}, {"BU_[_R_]", 0x200}, {"BU_[START]", 0x8}, {"BU_[SELECT]", 0x1},
  }};
  // Built once, on the first call, so later lookups only compare numbers.
  static const std::array<std::pair<uint32_t, uint32_t>, 16> kHashes = [] {
    std::array<std::pair<uint32_t, uint32_t>, 16> table{};
    for (size_t i = 0; i < kNames.size(); ++i) {
      table[i] = {menu_name_hash(kNames[i].name), kNames[i].button};
    }
    return table;
  }();
  for (const auto& [name_hash, button] : kHashes) {
    if (name_hash == hash) return button;
  }
  // No entry has button 0, so callers can take 0 as "not a known prompt".
  return 0;
}

bool MenuWalk::usable(const tervalo::GuestMemory& memory, uint32_t record) {
  // The whole record span must be mapped, which lets the field readers go without checks of their
  // own. Call this or visit before reading a record.
  return valid_guest_record_address(record) && memory.is_mapped(record, widget::kRecordSpan);
}

bool MenuWalk::visit(uint32_t record) {
  // An unusable record costs as much as a good one, so an array full of bad pointers runs the
  // budget down too.
  if (remaining_ == 0) return false;
  --remaining_;
  return usable(memory_, record);
}

float MenuWalk::f32(uint32_t record, uint32_t offset) const {
  const float value = std::bit_cast<float>(u32(record, offset));
  // A non-finite coordinate reads as 0, so later comparisons and sums do not have to deal with
  // NaN.
  return std::isfinite(value) ? value : 0.0f;
}

bool MenuWalk::selectable(uint32_t record) const {
  const uint32_t t = type(record);
  // Both bytes must be set; one alone is not enough. Scroll bars are left out whatever their bytes
  // say.
  return t > kWidgetContainer && t != kWidgetScrollBar &&
         memory_.read8(record + widget::kSelectable) != 0 &&
         memory_.read8(record + widget::kSelectable + 1) != 0;
}

bool MenuWalk::leaf(uint32_t record) const {
  const uint32_t t = type(record);
  return t >= kWidgetText && t <= kWidgetLastLeaf;
}

uint32_t MenuWalk::children(uint32_t record) const {
  const uint32_t array = u32(record, widget::kChildren);
  // Checks just the first entry of the array. child_count deals with the rest, so the two belong
  // together.
  return valid_guest_record_address(array) && memory_.is_mapped(array, 4) ? array : 0;
}

uint32_t MenuWalk::child_count(uint32_t record, uint32_t array, uint32_t limit) const {
  // A claimed count of 600 with limit 512 becomes 512, then drops one at a time until the whole
  // array of 4-byte pointers is mapped, possibly to 0.
  uint32_t count = std::min(u32(record, widget::kChildCount), limit);
  while (count > 0 && !memory_.is_mapped(array, 4ull * count)) --count;
  return count;
}

void MenuWalk::grow_by(MenuBounds& bounds, uint32_t record) const {
  grow_widget_bounds(bounds, f32(record, widget::kX), f32(record, widget::kY),
                     f32(record, widget::kWidth), f32(record, widget::kHeight));
}

bool MenuWalk::leaf_holds(uint32_t record, float x, float y) const {
  MenuBounds box;
  grow_by(box, record);
  return box.holds(x, y);
}

uint32_t count_selectable_widgets(MenuWalk& walk, uint32_t node, int depth) {
  if (depth > kMaxDepth || !walk.visit(node)) return 0;
  // The node itself counts, not only what lies below it. If the budget runs out the count is too
  // low, but it stays above 0 once something was found, which is what the cursor update depends
  // on.
  uint32_t count = walk.selectable(node) ? 1 : 0;
  const auto [array, children] = walkable_children(walk, node, kPageChildren);
  for (uint32_t i = 0; i < children && !walk.spent(); ++i) {
    const uint32_t child = walk.child(array, i);
    if (!walk.visit(child) || walk.type(child) <= kWidgetContainer) continue;
    count += count_selectable_widgets(walk, child, depth + 1);
  }
  return count;
}

uint32_t menu_widget_at(MenuWalk& walk, uint32_t node, float x, float y, bool text_only,
                        int depth) {
  if (depth > kMaxDepth || !walk.visit(node)) return 0;
  const auto [array, children] = walkable_children(walk, node, kPageChildren);
  // A node that claims children but has no valid array is given up whole, even if it is a list
  // whose own rectangle would hold the point.
  if (array == 0 && walk.u32(node, widget::kChildCount) != 0) return 0;
  if (walk.selectable(node)) {
    if (walk.type(node) == kWidgetList) {
      MenuBounds own;
      // Lists are hit by their own width and height, not by their leaves, so the space between
      // rows counts too. This holds for text_only searches as well.
      grow_widget_bounds(own, walk.f32(node, widget::kX), walk.f32(node, widget::kY),
                         walk.f32(node, widget::kListWidth), walk.f32(node, widget::kListHeight));
      if (own.holds(x, y)) return node;
    }
    for (uint32_t i = 0; i < children && !walk.spent(); ++i) {
      const uint32_t child = walk.child(array, i);
      if (!walk.visit(child) || !walk.leaf(child)) continue;
      if (text_only && walk.type(child) != kWidgetText) continue;
      // The answer is the selectable parent, not the leaf that was hit, since the parent is what
      // takes the focus.
      if (walk.leaf_holds(child, x, y)) return node;
    }
  }
  // Nested containers come after the node's own leaves, so where both cover the point the outer
  // widget wins.
  for (uint32_t i = 0; i < children && !walk.spent(); ++i) {
    const uint32_t child = walk.child(array, i);
    if (!walk.visit(child) || walk.type(child) <= kWidgetContainer) continue;
    if (const uint32_t found = menu_widget_at(walk, child, x, y, text_only, depth + 1)) {
      return found;
    }
  }
  return 0;
}

int64_t menu_list_row_at(const MenuWalk& walk, uint32_t list, float x, float y) {
  const uint32_t rows = walk.u32(list, widget::kRows);
  if (!valid_guest_record_address(rows)) return -1;
  // The index returned counts from the start of the list, not from the top of the window, and a
  // negative offset is taken as 0.
  const int64_t first = std::max<int64_t>(round_menu_value(walk.f32(list, widget::kFirstRow)), 0);
  const int64_t visible =
      std::min<int64_t>(walk.i32(list, widget::kVisibleRows), kVisibleRowLimit);
  const int64_t count = walk.i32(list, widget::kRowCount);
  for (int64_t i = first; i < first + visible && i < count; ++i) {
    // Each row takes 16 bytes, so row 5 starts 80 bytes in. The sum is made in 64 bits so that a
    // large index cannot wrap round to a valid address before the range test.
    const uint64_t at = rows + 16ull * static_cast<uint64_t>(i);
    if (at + 16 > uint64_t{kRecordHigh} + 1 ||
        !walk.memory().is_mapped(static_cast<uint32_t>(at), 16)) {
      return -1;
    }
    const uint32_t row = static_cast<uint32_t>(at);
    const float x0 = walk.f32(row, 0);
    const float y0 = walk.f32(row, 4);
    const float x1 = walk.f32(row, 8);
    const float y1 = walk.f32(row, 12);
    // The right and bottom edges are left out, so a point on the line shared by two rows belongs
    // to the lower one alone: with rows 20 to 40 and 40 to 60, y = 40 hits the second.
    if (x0 <= x && x < x1 && y0 <= y && y < y1) return i;
  }
  return -1;
}

// Sets selection and scroll offset together and keeps the selected row in view. Out-of-range input
// is clamped, and a list without rows or window is left untouched.
void select_menu_list_row(tervalo::GuestMemory& memory, uint32_t list, int64_t row,
                          int64_t first) {
  const int64_t count = static_cast<int32_t>(memory.read32(list + widget::kRowCount));
  const int64_t visible = static_cast<int32_t>(memory.read32(list + widget::kVisibleRows));
  if (count < 1 || visible < 1) return;
  // The row is clamped first because the window is then fitted around it. With 30 rows, 8 visible,
  // first 5 and row 20, the window 5 to 12 misses the row, so first becomes 20 - 8 + 1 = 13. Row 2
  // would pull first back to 2.
  row = std::clamp<int64_t>(row, 0, count - 1);
  first = std::clamp<int64_t>(first, 0, std::max<int64_t>(count - visible, 0));
  first = std::min(first, row);
  if (row >= first + visible) first = row - visible + 1;
  const uint32_t first_bits = std::bit_cast<uint32_t>(static_cast<float>(first));
  memory.write32(list + widget::kFirstRow, first_bits);
  // The offset is stored as a float in two fields, and both get the same bits so they do not
  // disagree.
  memory.write32(list + widget::kFirstRowAgain, first_bits);
  memory.write32(list + widget::kRowMoved, 0);
  memory.write32(list + widget::kSelectedRow, static_cast<uint32_t>(row));
}

uint32_t menu_spinner_direction(const MenuWalk& walk, uint32_t widget, float x, std::string* log) {
  MenuBounds all;
  MenuBounds text;
  std::ostringstream parts;
  uint32_t considered = 0;
  const auto [array, count] = walkable_children(walk, widget, kNumericChildren);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t child = walk.child(array, i);
    // Uses usable and not visit, so no budget is spent; the child limit alone bounds the loop.
    if (!MenuWalk::usable(walk.memory(), child)) continue;
    const float width = walk.f32(child, widget::kWidth);
    if (!(width > 0.0f)) continue;
    const float left = walk.f32(child, widget::kX);
    ++considered;
    parts << " [" << walk.type(child) << ' ' << left << '+' << width << ']';
    // The span is horizontal only: a unit height keeps it non-empty.
    grow_widget_bounds(all, left, 0.0f, width, 1.0f);
    if (walk.type(child) == kWidgetText) grow_widget_bounds(text, left, 0.0f, width, 1.0f);
  }
  // Text children give the span when there are some, so wider decoration does not shift the
  // middle. Otherwise all children with a width count.
  const MenuBounds& span = text.empty ? all : text;
  if (log != nullptr) {
    std::ostringstream line;
    line << "numeric parts " << considered << " span " << (span.empty ? 0.0f : span.left) << ".."
         << (span.empty ? 0.0f : span.right) << " cursor " << x << parts.str();
    *log = line.str();
  }
  // Without a span there are no halves to choose from, and CROSS tells the caller to treat the
  // widget like an ordinary one.
  if (span.empty) return kMenuCross;
  // A span from 100 to 200 splits at 150, and a point exactly on the middle goes right.
  return x < (span.left + span.right) * 0.5f ? kMenuLeft : kMenuRight;
}

uint32_t menu_prompt_button_at(MenuWalk& walk, uint32_t page, float x, float y) {
  if (!walk.visit(page)) return 0;
  const auto [array, count] = walkable_children(walk, page, kPageChildren);
  // Looks at the page's direct children and returns the first button whose area holds the point. A
  // container is tried as a prompt group, an icon on its own as a loose one.
  for (uint32_t i = 0; i < count && !walk.spent(); ++i) {
    const uint32_t child = walk.child(array, i);
    if (!walk.visit(child) || walk.flagged(child)) continue;
    const uint32_t type = walk.type(child);
    uint32_t button = 0;
    if (type > kWidgetContainer) {
      button = prompt_group_button(walk, child, x, y);
    } else if (type == kWidgetPromptIcon) {
      button = loose_icon_button(walk, child, array, count, x, y);
    }
    if (button != 0) return button;
  }
  return 0;
}

uint32_t menu_scroll_bar_at(MenuWalk& walk, uint32_t page, float x, float y, float* bar_top,
                            float* bar_height) {
  if (!walk.visit(page)) return 0;
  const auto [array, count] = walkable_children(walk, page, kPageChildren);
  for (uint32_t i = 0; i < count && !walk.spent(); ++i) {
    const uint32_t bar = walk.child(array, i);
    if (!walk.visit(bar) || walk.flagged(bar) || walk.type(bar) != kWidgetScrollBar) continue;
    const auto [pieces, piece_count] = walkable_children(walk, bar, kScrollBarPieces);
    // A bar whose piece array is partly unmapped is skipped, since its bounds would be too small.
    // One claiming 5 pieces with 3 readable fails; one claiming 12 passes with the limit of 8.
    if (piece_count == 0 || piece_count < std::min(walk.u32(bar, widget::kChildCount),
                                                   kScrollBarPieces)) {
      continue;
    }
    MenuBounds bounds;
    bool all_text = true;
    for (uint32_t k = 0; k < piece_count && all_text; ++k) {
      const uint32_t piece = walk.child(pieces, k);
      all_text = walk.visit(piece) && !walk.flagged(piece) && walk.type(piece) == kWidgetText;
      if (all_text) walk.grow_by(bounds, piece);
    }
    // Shape decides what counts as a bar: all pieces text, at most 16 wide and at least 40 high.
    if (!all_text || bounds.empty || bounds.width() > 16.0f || bounds.height() < 40.0f) continue;
    // Allows 4 extra on each side, as the bar is narrow, but none above or below.
    if (x < bounds.left - 4.0f || x > bounds.right + 4.0f || y < bounds.top ||
        y > bounds.bottom) {
      continue;
    }
    uint32_t list = 0;
    // The bar record itself is not used to reach its list, so the page is searched for one lying
    // beside it. The outputs are written only on success, and a bar without such a list lets the
    // loop go on.
    if (list_beside_bar(walk, page, bounds, 0, &list)) {
      *bar_top = bounds.top;
      *bar_height = bounds.height();
      return list;
    }
  }
  return 0;
}

// Chooses the rectangle that the pointer is measured against in a drag. The result is empty when
// no leaf has a size, and the caller must check for that.
MenuBounds menu_slider_track(MenuWalk& walk, uint32_t slider) {
  MenuBounds small_text;
  MenuBounds last_piece;
  MenuBounds all;
  const auto [array, count] = walkable_children(walk, slider, kPageChildren);
  for (uint32_t i = 0; i < count && !walk.spent(); ++i) {
    const uint32_t child = walk.child(array, i);
    if (!walk.visit(child) || !walk.leaf(child)) continue;
    const float width = walk.f32(child, widget::kWidth);
    const float height = walk.f32(child, widget::kHeight);
    if (!(width > 0.0f) || !(height > 0.0f)) continue;
    walk.grow_by(all, child);
    // Small text pieces, up to 20 by 12, are joined into one box and come first in the choice
    // below.
    if (walk.type(child) == kWidgetText && width <= 20.0f && height <= 12.0f) {
      walk.grow_by(small_text, child);
    }
    if (walk.type(child) == kWidgetTrackPiece) {
      // Cleared each time, so the last track piece stands alone and is not merged with earlier
      // ones.
      last_piece = {};
      walk.grow_by(last_piece, child);
    }
  }
  if (!small_text.empty) return small_text;
  if (!last_piece.empty) return last_piece;
  return all;
}

}  // namespace kestrin
