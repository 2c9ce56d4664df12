/*
 * Builds menu records in guest memory with MenuPageBuilder and checks what the widget functions
 * make of them: name hashes, prompt hits, list selection, walk limits and address checks. The
 * fixture opens one page in slot 0, and the tests hang their widgets under it. Tree searches go
 * through a MenuWalk, whose visit budget is used up as it goes, so a walk serves one query here.
 * List selection skips the walk and is judged by the fields it leaves in memory.
 */
#include "host/title/menu_widgets.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

#include "runtime/runtime.h"
#include "tests/host/title/menu_page_builder.h"

namespace kestrin {
namespace {

using menu_test::MenuPageBuilder;

class MenuWidgetsTest : public testing::Test {
 protected:
  // Declaration order matters: b keeps a reference to runtime.memory, and page is written through
  // b while the fixture is being constructed.
  tervalo::Runtime runtime{0x2000000};
  MenuPageBuilder b{runtime.memory};
  uint32_t page = b.page(0x700);
};

TEST_F(MenuWidgetsTest, PromptPicturesAreNamedByTheGamesHash) {
  EXPECT_EQ(0x99313D54u, menu_name_hash("BU_CROSS"));
  EXPECT_EQ(menu_name_hash("bu_cross"), menu_name_hash("BU_CROSS"));
  EXPECT_EQ(menu_name_hash("a/b"), menu_name_hash("A\\B"));
  struct Case {
    const char* name;
    uint32_t button;
  };
  // BU_CROSSX shows that the whole name has to match, since a known name as its prefix still
  // yields 0.
  const Case cases[] = {{"BU_CROSS", 0x4000},  {"BU_BIG_CIRCLE", 0x2000}, {"BU_BIG_TRIANGLE", 0x1000},
                        {"BU_DPAD_LEFT", 0x80}, {"BU_[_R_]", 0x200},       {"BU_[SELECT]", 0x1},
                        {"BU_CROSSX", 0},       {"", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.button, menu_button_for_name(menu_name_hash(c.name)));
  }
}

// Rectangles take their left and top edges but not their right and bottom ones. The group spans x
// 300 to 354, so 353 answers and 354 does not.
TEST_F(MenuWidgetsTest, PromptGroupsAndLooseIconsGrownByTheirLabelsAnswer) {
  // A prompt group: icon and label in a container.
  const uint32_t group = b.container(page, 2001, 0, false);
  b.prompt_icon(group, "BU_CIRCLE", {300, 240, 12, 12});
  b.leaf(group, kWidgetText, {314, 240, 40, 12});
  // Loose icons on the page with neighbouring labels.
  b.prompt_icon(page, "BU_TRIANGLE", {300, 200, 12, 12});
  // Joining is measured from the area grown so far: 312 to 330 is 18, then 370 to 388 is 18 again,
  // which stretches the triangle's area to x = 428.
  b.leaf(page, kWidgetText, {330, 200, 40, 12});  // 18 units right: joins
  b.leaf(page, kWidgetText, {388, 200, 40, 12});  // 18 right of that: joins too
  b.leaf(page, kWidgetText, {200, 195, 40, 39});  // 3 x (12 + 1) tall: stays out
  b.prompt_icon(page, "BU_SQUARE", {300, 160, 12, 12});
  b.leaf(page, kWidgetText, {337, 160, 40, 12});  // 25 units right: stays out
  const uint32_t flagged = b.prompt_icon(page, "BU_[START]", {300, 130, 12, 12});
  // With this bit in the icon's flags, or 0x100 in its group's flags below, a point right on the
  // picture answers 0.
  runtime.memory.write32(flagged + widget::kFlags, 0x200);
  const uint32_t flagged_group = b.container(page, 2001, 0, false);
  b.prompt_icon(flagged_group, "BU_[SELECT]", {300, 100, 12, 12});
  runtime.memory.write32(flagged_group + widget::kFlags, 0x100);

  struct Case {
    float x, y;
    uint32_t button;
  };
  const Case cases[] = {{300, 240, 0x2000}, {353, 251, 0x2000}, {354, 245, 0},
                        {305, 205, 0x1000}, {350, 205, 0x1000}, {427, 211, 0x1000},
                        {428, 205, 0},      {210, 205, 0},      {305, 165, 0x8000},
                        {340, 165, 0},      {305, 135, 0},      {305, 105, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    MenuWalk walk(runtime.memory);
    EXPECT_EQ(c.button, menu_prompt_button_at(walk, page, c.x, c.y));
  }
}

TEST_F(MenuWidgetsTest, SelectingARowKeepsItVisible) {
  struct Case {
    int32_t rows, visible;
    int64_t row, first;
    uint32_t selected;
    float shown_first;
  };
  // Row and first row are both clamped. Row 10 with first 3 lies below the window 3 to 7, so first
  // becomes 10 - 5 + 1 = 6. Row 25 of 20 becomes 19, with first 15. Three rows in five places
  // leave first at 0.
  const Case cases[] = {{20, 5, 10, 3, 10, 6},  {20, 5, 2, 3, 2, 2},   {20, 5, 25, 0, 19, 15},
                        {20, 5, -4, 9, 0, 0},   {3, 5, 1, 2, 1, 0},    {20, 5, 6, 40, 6, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.row << " from " << c.first);
    const uint32_t list = b.list(page, 0x11, {0, 0, 100, 50}, c.rows, c.visible, 0, 0);
    select_menu_list_row(runtime.memory, list, c.row, c.first);
    EXPECT_EQ(c.selected, runtime.memory.read32(list + widget::kSelectedRow));
    EXPECT_EQ(c.shown_first, std::bit_cast<float>(runtime.memory.read32(list + widget::kFirstRow)));
    // The builder sets this field to 1, so a 0 proves that the selection cleared it.
    EXPECT_EQ(0u, runtime.memory.read32(list + widget::kRowMoved));
  }
  // No rows or none visible: nothing is written.
  for (const auto& [rows, visible] : {std::pair{0, 5}, std::pair{20, 0}, std::pair{-1, 5}}) {
    // The starting values 7 and 1 differ from what a selection of row 3 would write, so finding
    // them unchanged shows the early return.
    const uint32_t list = b.list(page, 0x11, {0, 0, 100, 50}, rows, visible, 0, 7);
    select_menu_list_row(runtime.memory, list, 3, 0);
    EXPECT_EQ(7u, runtime.memory.read32(list + widget::kSelectedRow));
    EXPECT_EQ(1u, runtime.memory.read32(list + widget::kRowMoved));
  }
}

TEST_F(MenuWidgetsTest, ASelfReferencingContainerSpendsTheWalkBudget) {
  // 512 children that are all the container itself: 512^8 visits unbounded.
  const uint32_t loop = b.container(page, 2001, 0x77, false);
  // 512 is also the capacity of the child array that add() allocates, so this count must not grow
  // by itself.
  for (int i = 0; i < 512; ++i) b.add(loop, loop);
  MenuWalk walk(runtime.memory);
  EXPECT_EQ(0u, menu_widget_at(walk, page, 400, 10, false));
  EXPECT_TRUE(walk.spent());
  // The first walk is already spent, so counting needs its own. The count stays 0 because the
  // looping container is not selectable.
  MenuWalk counting(runtime.memory);
  EXPECT_EQ(0u, count_selectable_widgets(counting, page));
  EXPECT_TRUE(counting.spent());
}

TEST_F(MenuWidgetsTest, RecordsAreUsedOnlyWhenValidAndWhollyMapped) {
  struct Case {
    uint32_t address;
    bool usable;
  };
  // An address has to be aligned, in range and followed by room for a record. 0x09FFFEE8 leaves
  // 280 bytes before 0x0A000000, which is enough, while 0x09FFFF00 leaves 256, which is not.
  const Case cases[] = {{0x08800000, true},  {0x087FFFFC, false}, {0x08C00002, false},
                        {0x09FFFEE8, true},  {0x09FFFF00, false}, {0x0A000000, false},
                        {0x48C00000, false}, {0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.address);
    EXPECT_EQ(c.usable, MenuWalk::usable(runtime.memory, c.address));
  }
}

}  // namespace
}  // namespace kestrin
