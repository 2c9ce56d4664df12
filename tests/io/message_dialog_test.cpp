/*
 * Drives the message dialog through its guest calls: a parameter block is laid out in guest
 * memory, InitStart checks it, GetStatus and Update move the dialog along, and ShutdownStart or
 * Abort ends it. Results are read in three places: the words written back to the block, the
 * dialog's process-wide state, and the views pushed to the host. Since that state outlives a
 * single call, a test that starts the dialog again first clears it or walks it back to status 0.
 * Pad input comes from a scripted list of masks.
 */
#include "io/message_dialog.h"

#include <gtest/gtest.h>

#include "io/osk.h"
#include "io/savedata_utility.h"
#include "tests/hle/installed_fixture.h"
#include "tests/io/dialog_test_support.h"

namespace {

using dialog_test::pushed_views;
using dialog_test::script_pad;
using tervalo::MessageDialogView;

constexpr uint32_t kParam = 0x08900000;
constexpr uint32_t kSaveParam = 0x08910000;
// One past the last byte of guest RAM: a block of n bytes fits at kRamEnd - n and no higher.
constexpr uint32_t kRamEnd = 0x0A000000;
constexpr uint32_t kCross = tervalo::kPadCross;
constexpr uint32_t kCircle = tervalo::kPadCircle;

class MessageDialog : public hle_test::InstalledTest {
 protected:
  // The order matters: clearing the links after record_views() would drop the recorder. The
  // install itself pushes an empty view, so the recorded list is emptied last and each test sees
  // only its own pushes.
  MessageDialog() {
    tervalo::provide_savedata_component();
    tervalo::provide_dialogs_component();
    tervalo::dialog_links() = {};
    dialog_test::record_views();
    install();
    pushed_views().clear();
  }
  // Links and the host view are process-wide, so they are reset here to keep one test's recorder
  // or leftover view from reaching the next.
  ~MessageDialog() override {
    tervalo::dialog_links() = {};
    tervalo::savedata_links() = {};
    tervalo::dialog_host_view() = {};
  }

  // A block at `at`; the result words hold 0xAAAA to show what is written.
  void block(uint32_t size, uint32_t mode, uint32_t options = 0, uint32_t swap = 1,
             const std::string& text = "Save?", uint32_t at = kParam) {
    // Zeroing comes first, so a text shorter than its field ends in a NUL without one being
    // written. The length is cut at the end of RAM: a block at kRamEnd - 600 gets 600 zero bytes,
    // not 708.
    runtime().memory.zero(at, std::min<uint32_t>(708, kRamEnd - at));
    // Offsets used here: size at 0, button swap at 8, result words at 28 and 48, mode at 52, text
    // from 60 to 571, options at 572 and the pressed button at 576. The size is only stored and
    // does not limit what is written, so a test can place options behind a 572-byte block.
    write32(at, size);
    write32(at + 8, swap);
    write32(at + 28, 0xAAAA);
    write32(at + 48, 0xAAAA);
    write32(at + 52, mode);
    runtime().memory.copy_in(at + 60, std::span(reinterpret_cast<const uint8_t*>(text.data()),
                                                std::min<size_t>(text.size(), 512)));
    if (at + 580 <= kRamEnd) {
      write32(at + 572, options);
      write32(at + 576, 0xAAAA);
    }
  }

  uint32_t init(uint32_t at = kParam) { return call(PSP(sceUtilityMsgDialogInitStart), {at}); }
  uint32_t update() { return call(PSP(sceUtilityMsgDialogUpdate)); }
  uint32_t status() { return call(PSP(sceUtilityMsgDialogGetStatus)); }
  uint32_t shutdown() { return call(PSP(sceUtilityMsgDialogShutdownStart)); }
  uint32_t abort() { return call(PSP(sceUtilityMsgDialogAbort)); }
  const tervalo::MessageDialogState& state() { return tervalo::message_dialog_state(); }

  // Init (quietly), the first GetStatus, then Updates until the dialog is
  // finished or `limit` Updates were made; the number of Updates.
  int drive(int limit = 20) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(0u, init());
    // The first GetStatus returns 1 and moves the dialog to status 2; before that, Update is
    // refused.
    EXPECT_EQ(1u, status());
    int updates = 0;
    while (state().status == 2 && updates < limit) {
      EXPECT_EQ(0u, update());
      ++updates;
    }
    testing::internal::GetCapturedStderr();
    return updates;
  }
};

TEST_F(MessageDialog, BlockChecks) {
  struct Case {
    const char* label;
    uint32_t size, mode, options, swap;
    std::string text;
    uint32_t v0;
  };
  const Case cases[] = {
      {"572 bytes", 572, 1, 0, 1, "Save?", 0},
      {"580 bytes", 580, 1, 0x10, 1, "Save?", 0},
      {"708 bytes", 708, 1, 0x20, 0, "Save?", 0},
      {"700 bytes", 700, 1, 0, 1, "Save?", 0x80110004},
      {"576 bytes", 576, 1, 0, 1, "Save?", 0x80110004},
      {"size 0", 0, 1, 0, 1, "Save?", 0x80110004},
      {"size 0xFFFFFFFF", 0xFFFFFFFF, 1, 0, 1, "Save?", 0x80110004},
      {"options 0x30", 580, 1, 0x30, 1, "Save?", 0x80110004},
      {"options 0x200", 580, 1, 0x200, 1, "Save?", 0x80110004},
      {"options 0x193", 580, 1, 0x193, 1, "Save?", 0},
      {"mode 0", 580, 0, 0, 1, "", 0},
      {"mode 2", 580, 2, 0, 1, "Save?", 0x80110004},
      {"button swap 2", 580, 1, 0, 2, "Save?", 0x80110004},
      {"tab and line breaks", 580, 1, 0, 1, "Line\tone\r\nline two", 0},
      {"byte 0x7F", 580, 1, 0, 1, "Save\x7F", 0x80110004},
      {"byte 0xC3", 580, 1, 0, 1, "Caf\xC3\xA9", 0x80110004},
  };
  // An accepted block clears the result words and leaves status 1. A refused one must leave every
  // word at 0xAAAA and the status at 0. The word at 576 lies outside a 572-byte block, so there it
  // keeps 0xAAAA even on success.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // An accepted case leaves status 1, in which the next InitStart would fail with 0x80110001
    // whatever its block held.
    tervalo::message_dialog_state() = {};
    block(c.size, c.mode, c.options, c.swap, c.text);
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.v0, init());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.v0 == 0 ? 1u : 0u, state().status);
    EXPECT_EQ(c.v0 == 0 ? 0u : 0xAAAAu, read32(kParam + 28));
    EXPECT_EQ(c.v0 == 0 ? 0u : 0xAAAAu, read32(kParam + 48));
    EXPECT_EQ(c.v0 == 0 && c.size >= 580 ? 0u : 0xAAAAu, read32(kParam + 576));
  }
  EXPECT_TRUE(pushed_views().empty());  // InitStart pushes nothing
}

TEST_F(MessageDialog, ButtonTextsOfThe708ByteBlockMustBeEmpty) {
  // The 128 bytes past the first 580 hold two 64-byte texts, at 580 and 644, ending at 708.
  for (const uint32_t offset : {580u, 644u}) {
    SCOPED_TRACE(offset);
    block(708, 1, 0x10);
    runtime().memory.write8(kParam + offset, 'Y');
    EXPECT_EQ(0x80110004u, init());
    // The refused InitStart left the status at 0, so the same block can be tried again without a
    // reset.
    runtime().memory.write8(kParam + offset + 1, 'Y');  // only the first byte counts
    runtime().memory.write8(kParam + offset, 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(0u, init());
    testing::internal::GetCapturedStderr();
    tervalo::message_dialog_state() = {};
  }
}

TEST_F(MessageDialog, EveryStrayOptionBitIsRefused) {
  // Shifting bit 31 left gives 0, which ends the loop after all 32 bits. No reset is needed
  // between rounds because a refusal does not start the dialog.
  for (uint32_t bit = 1; bit != 0; bit <<= 1) {
    if (bit & tervalo::kDialogOptionMask) continue;
    SCOPED_TRACE(bit);
    block(580, 1, bit);
    EXPECT_EQ(0x80110004u, init());
  }
}

TEST_F(MessageDialog, BadBlockAddressesAreRefused) {
  struct Case {
    const char* label;
    uint32_t at;
  };
  const Case cases[] = {{"address 0", 0}, {"unmapped", 0x0B000000}, {"size past the end of RAM", kRamEnd - 600}};
  // The size field claims 708 bytes where only 600 remain, so the block would run 108 bytes past
  // the end although its first words are readable.
  block(708, 1, 0, 1, "x", kRamEnd - 600);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(0x80110004u, init(c.at));
  }
  // The last word of this block, the button at offset 576, occupies the final four bytes of RAM.
  block(580, 1, 0, 1, "x", kRamEnd - 580);  // exactly to the end
  tervalo::message_dialog_state() = {};
  testing::internal::CaptureStderr();
  EXPECT_EQ(0u, init(kRamEnd - 580));
  testing::internal::GetCapturedStderr();
}

TEST_F(MessageDialog, ViewFollowsTheOptionsAndTheSwap) {
  struct Case {
    uint32_t size, options, swap;
    MessageDialogView view;
  };
  // Expected views are built from this one by changing only what a case alters. They are compared
  // whole, with visible still false because InitStart does not show the dialog.
  MessageDialogView plain;  // the 572-byte block: no options
  plain.cancel_allowed = true;
  plain.cross_confirms = true;
  plain.text = "Save?";
  MessageDialogView no_first = plain;
  no_first.yes_no = true;
  no_first.cancel_allowed = false;
  no_first.yes_selected = false;
  MessageDialogView ok_circle = plain;
  ok_circle.ok_button = true;
  ok_circle.cross_confirms = false;
  // In the first case 0x1B3 contains both 0x10 and 0x20, a pair that is refused when the options
  // are read, so success also shows that the word was ignored. 0x193 gives yes/no without cancel,
  // starting on NO. With swap 0, CIRCLE confirms instead of CROSS.
  const Case cases[] = {
      {572, 0x1B3, 1, plain},  // the options word is not part of the block
      {580, 0x193, 1, no_first},
      {708, 0x20, 0, ok_circle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    tervalo::message_dialog_state() = {};
    block(c.size, 1, c.options, c.swap);
    testing::internal::CaptureStderr();
    EXPECT_EQ(0u, init());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.view, state().view);
  }
}

TEST_F(MessageDialog, ErrorModeTexts) {
  const std::pair<uint32_t, const char*> cases[] = {
      {0x80110306, "Saved profile data is damaged.\nSystem error 0x80110306"},
      {0x1234, "System error 0x00001234"},
  };
  for (const auto& [error, text] : cases) {
    tervalo::message_dialog_state() = {};
    // In mode 0 the text is made from the error code at offset 56, and the block's own text is not
    // used. A code without a known message yields just the code, padded to eight hex digits.
    block(580, 0, 0, 1, "ignored");
    write32(kParam + 56, error);
    testing::internal::CaptureStderr();
    EXPECT_EQ(0u, init());
    EXPECT_EQ(std::string("[msgdialog] init size=580 mode=0 options=0x0 text=") + text + "\n",
              testing::internal::GetCapturedStderr());
    EXPECT_EQ(text, state().view.text);
  }
}

TEST_F(MessageDialog, TextIsReadToItsFieldEndAtMost) {
  // 512 characters fill bytes 60 to 571, leaving no room for a NUL inside the field.
  block(580, 1, 0, 1, std::string(512, 'T'));
  write32(kParam + 572, 0);  // options right after the text
  testing::internal::CaptureStderr();
  EXPECT_EQ(0u, init());
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::string(512, 'T'), state().view.text);
}

TEST_F(MessageDialog, ButtonsFromThePad) {
  struct Case {
    const char* label;
    uint32_t options, swap;
    std::vector<uint32_t> pad;  // InitStart reads the first mask, each Update the next
    int updates;                // until finished
    uint32_t button;
  };
  const uint32_t R = tervalo::kPadRight, L = tervalo::kPadLeft;
  // Button 1 is YES or OK, 2 is NO and 3 is going back. In the first case InitStart reads CROSS,
  // Updates 1 and 2 still see it held, Update 3 sees the release, Update 4 moves to NO and Update
  // 5 confirms: five Updates, button 2.
  const Case cases[] = {
      {"CROSS held at init waits for release", 0x10, 1, {kCross, kCross, kCross, 0, R, kCross}, 5, 2},
      {"RIGHT then CROSS", 0x10, 1, {0, 0, R, kCross}, 3, 2},
      {"CROSS alone", 0x10, 1, {0, 0, kCross}, 2, 1},
      {"pressed again after release", 0x10, 1, {kCross, 0, kCross}, 2, 1},
      {"LEFT and RIGHT together: NO", 0x10, 1, {0, 0, L | R, kCross}, 3, 2},
      {"RIGHT then LEFT", 0x10, 1, {0, 0, R, L, kCross}, 4, 1},
      {"CIRCLE goes back", 0x10, 1, {0, 0, kCircle}, 2, 3},
      {"OK dialog, CIRCLE confirms", 0x20, 0, {0, 0, kCircle}, 2, 1},
      {"OK dialog, CROSS goes back", 0x20, 0, {0, 0, kCross}, 2, 3},
      {"confirm ignored without yes/no and OK", 0, 1, {0, 0, kCross, 0, kCircle}, 4, 3},
      {"back ignored without cancel", 0x90, 1, {0, 0, kCircle, 0, kCross}, 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    tervalo::message_dialog_state() = {};
    block(580, 1, c.options, c.swap);
    script_pad(c.pad);
    EXPECT_EQ(c.updates, drive());
    EXPECT_EQ(3u, state().status);
    EXPECT_EQ(c.button, read32(kParam + 576));
    EXPECT_EQ(0u, read32(kParam + 28));
    EXPECT_EQ(0u, read32(kParam + 48));
  }
}

TEST_F(MessageDialog, PushedViewsAndLogOfAYesNoRun) {
  block(580, 1, 0x10, 1, "Overwrite the save?");
  // InitStart takes the first CROSS, and the four Updates see it held, released, RIGHT, then a new
  // CROSS that confirms NO.
  script_pad({kCross, kCross, 0, tervalo::kPadRight, kCross});
  testing::internal::CaptureStderr();
  EXPECT_EQ(0u, init());
  EXPECT_EQ(1u, status());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(0u, update());
  EXPECT_EQ(3u, status());
  EXPECT_EQ(0u, shutdown());
  EXPECT_EQ(4u, status());
  EXPECT_EQ(0u, status());
  EXPECT_EQ(
      "[msgdialog] init size=580 mode=1 options=0x10 text=Overwrite the save?\n"
      "[message-dialog] visible=1 text=\"Overwrite the save?\"\n"
      "[message-dialog] visible=0 text=\"Overwrite the save?\"\n"
      "[msgdialog] complete button=2 (no savedata bytes modified)\n",
      testing::internal::GetCapturedStderr());
  MessageDialogView shown;
  shown.visible = true;
  shown.yes_no = true;
  shown.cancel_allowed = true;
  shown.text = "Overwrite the save?";
  MessageDialogView no = shown;
  no.yes_selected = false;
  MessageDialogView hidden = no;
  hidden.visible = false;
  // The held and released Updates change nothing and add no view. Moving to NO pushes a view but
  // prints no line, and the two hidden views share a single visible=0 line.
  const std::vector<MessageDialogView> expected = {shown, no, hidden, hidden, MessageDialogView{}};
  EXPECT_EQ(expected, pushed_views());
}

TEST_F(MessageDialog, ScrollStaysWithin0And512) {
  std::vector<uint32_t> pad = {0, 0, tervalo::kPadUp};
  for (int i = 0; i < 600; ++i) {
    pad.push_back(tervalo::kPadDown);
    pad.push_back(0);
  }
  block(580, 1, 0);
  script_pad(pad);
  // UP's Update and the idle one before it make 2, and 600 DOWN presses with their releases make
  // 1200. Nothing closes the dialog, so the limit ends the loop.
  drive(2 + 1200);
  EXPECT_EQ(2u, state().status);
  EXPECT_EQ(512u, state().view.scroll_line);
  script_pad({tervalo::kPadUp});
  testing::internal::CaptureStderr();
  update();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(511u, pushed_views().back().scroll_line);
}

TEST_F(MessageDialog, StatusTable) {
  struct Step {
    const char* call;
    uint32_t v0;
    uint32_t status_after;
  };
  // The accepted path is 0, InitStart to 1, GetStatus to 2, Abort to 3, ShutdownStart to 4,
  // GetStatus back to 0. GetStatus returns the status from before its own move. Calls out of turn
  // return 0x80110001 and change nothing. Abort also works from status 1, as the last two steps
  // show.
  const Step steps[] = {
      {"update", 0x80110001, 0}, {"shutdown", 0x80110001, 0}, {"abort", 0x80110001, 0},
      {"status", 0, 0},          {"init", 0, 1},              {"init", 0x80110001, 1},
      {"update", 0x80110001, 1}, {"shutdown", 0x80110001, 1}, {"status", 1, 2},
      {"init", 0x80110001, 2},   {"shutdown", 0x80110001, 2}, {"status", 2, 2},
      {"update", 0, 2},          {"abort", 0, 3},             {"init", 0x80110001, 3},
      {"update", 0x80110001, 3}, {"abort", 0x80110001, 3},    {"status", 3, 3},
      {"shutdown", 0, 4},        {"init", 0x80110001, 4},     {"update", 0x80110001, 4},
      {"shutdown", 0x80110001, 4}, {"abort", 0x80110001, 4},  {"status", 4, 0},
      {"init", 0, 1},            {"abort", 0, 3},
  };
  block(580, 1, 0x10);
  testing::internal::CaptureStderr();
  for (const Step& step : steps) {
    SCOPED_TRACE(step.call);
    const std::string name = step.call;
    const uint32_t v0 = name == "init"     ? init()
                        : name == "update" ? update()
                        : name == "status" ? status()
                        : name == "abort"  ? abort()
                                           : shutdown();
    EXPECT_EQ(step.v0, v0);
    EXPECT_EQ(step.status_after, state().status);
  }
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(0u, read32(kParam + 576));  // the last Abort: button 0
}

// The message dialog and the save-data utility exclude each other; the
// keyboard waits for both, and neither of them waits for the keyboard.
TEST_F(MessageDialog, ExclusionAcrossDialogKeyboardAndSaveData) {
  runtime().memory.zero(kSaveParam, 1536);
  write32(kSaveParam, 1536);
  write32(kSaveParam + 48, 12);
  block(580, 1, 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(0u, init());
  EXPECT_EQ(0x80110001u, call(PSP(sceUtilitySavedataInitStart), {kSaveParam}));
  EXPECT_EQ(0x80110001u, call(PSP(sceUtilityOskInitStart), {0x08920000}));
  EXPECT_EQ(0u, abort());
  // Finishing is not enough to let the save-data utility in: the dialog stays busy through
  // statuses 3 and 4, until the GetStatus that returns 4 brings it to 0.
  EXPECT_EQ(0x80110001u, call(PSP(sceUtilitySavedataInitStart), {kSaveParam}));  // status 3
  EXPECT_EQ(0u, shutdown());
  EXPECT_EQ(4u, status());
  EXPECT_EQ(0u, status());
  // The same save block is accepted now, so the earlier refusals came from the message dialog and
  // not from the block.
  EXPECT_EQ(0u, call(PSP(sceUtilitySavedataInitStart), {kSaveParam}));
  EXPECT_EQ(0x80110001u, init());
  EXPECT_EQ(0x80110001u, call(PSP(sceUtilityOskInitStart), {0x08920000}));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(0u, state().status);

  // Clears the save-data utility so that the keyboard is the only one active for the last
  // InitStart.
  tervalo::savedata_utility_state() = {};
  tervalo::osk_state().status = 2;
  testing::internal::CaptureStderr();
  EXPECT_EQ(0u, init());  // the keyboard is not consulted
  testing::internal::GetCapturedStderr();
}

TEST_F(MessageDialog, BlockUnmappedWhileActiveEndsTheRun) {
  block(580, 1, 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(0u, init());
  EXPECT_EQ(1u, status());
  testing::internal::GetCapturedStderr();
  // The address is changed in the dialog's own state, as if the block's memory had gone after
  // InitStart accepted it. Abort then has to raise an error that ends the run instead of returning
  // a code to the guest.
  tervalo::message_dialog_state().parameter = 0x0B000000;
  EXPECT_EQ("Message parameter invalidated while active",
            hle_test::error_text([&] { runtime().call_hle(PSP(sceUtilityMsgDialogAbort), context_); }));
}

TEST_F(MessageDialog, WithoutAViewLinkTheHostRecordKeepsTheView) {
  // Removes the recorder set up by the fixture, so the view goes to the host record instead.
  tervalo::dialog_links() = {};
  block(580, 1, 0x10, 1, std::string(512, 'v'));
  testing::internal::CaptureStderr();
  EXPECT_EQ(0u, init());
  EXPECT_EQ(1u, status());
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(tervalo::dialog_host_view().visible);
  EXPECT_EQ(std::string(512, 'v'), tervalo::dialog_host_view().text);
  install();  // the profile pushes an empty view
  EXPECT_EQ(MessageDialogView{}, tervalo::dialog_host_view());
}

}  // namespace
