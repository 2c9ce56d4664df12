/*
 * Drives the on-screen keyboard's four HLE calls as a guest would: a parameter block is laid out
 * in guest memory, the calls run in the order init, status, update, shutdown, and the tests read
 * back the result words and the output buffer. The answer comes from a scripted text entry, from
 * hand-set links or, with no link, from an environment variable. The status call after init is
 * part of the protocol, since update is refused until it has been made. Links and dialog states
 * outlive a single run, so loops reset the state before they start another.
 */
#include "io/osk.h"

#include <gtest/gtest.h>

#include "io/message_dialog.h"
#include "io/savedata_utility.h"
#include "tests/hle/installed_fixture.h"
#include "tests/io/dialog_test_support.h"
#include "tests/support/test_support.h"

namespace {

using dialog_test::script_text_entry;
using dialog_test::scripted_text_entry;
using test_support::ScopedEnv;

// kField has to stay at kParam + 0x100, because BlockChecks reaches the field's words by their
// offset from kParam. Block, field and both texts lie within the 0x400 bytes that block() clears;
// the output buffer lies outside them and gets its own fill.
constexpr uint32_t kParam = 0x08900000;
constexpr uint32_t kField = 0x08900100;
constexpr uint32_t kDescription = 0x08900200;
constexpr uint32_t kInitial = 0x08900300;
constexpr uint32_t kOutput = 0x08901000;
// First address past mapped guest RAM. Tests subtract a few bytes from it to get ranges that begin
// mapped and run off the end.
constexpr uint32_t kRamEnd = 0x0A000000;

class Osk : public hle_test::InstalledTest {
 protected:
  Osk() {
    tervalo::provide_savedata_component();
    tervalo::provide_dialogs_component();
    tervalo::dialog_links() = {};
    install();
    block();
  }
  // The links are shared by the whole process, so whatever a test hooked in is dropped here before
  // the next test runs.
  ~Osk() override {
    tervalo::dialog_links() = {};
    tervalo::savedata_links() = {};
    tervalo::dialog_host_view() = {};
  }

  // Writes UTF-16 units and a closing zero. An empty vector writes the zero alone, which the
  // keyboard reads as an empty text.
  void units(uint32_t address, const std::vector<uint16_t>& text) {
    for (size_t i = 0; i < text.size(); ++i) runtime().memory.write16(address + 2 * static_cast<uint32_t>(i), text[i]);
    runtime().memory.write16(address + 2 * static_cast<uint32_t>(text.size()), 0);
  }
  // Widens byte by byte, so it suits ASCII alone: where char is signed, a byte from 0x80 up would
  // become a unit such as 0xFFE9.
  static std::vector<uint16_t> ascii(const std::string& text) { return {text.begin(), text.end()}; }

  // The block with one field; result words hold 0xAAAA, the output 0xEEEE.
  void block(uint32_t output_length = 16, uint32_t output_limit = 0, const std::string& description = "NAME",
             const std::vector<uint16_t>& initial = {}) {
    runtime().memory.zero(kParam, 0x400);
    write32(kParam, 64);
    // The filler differs from the results 0, 1 and 2, so a test can tell a word that was written
    // from one left alone.
    write32(kParam + 28, 0xAAAA);
    write32(kParam + 48, 1);
    write32(kParam + 52, kField);
    write32(kField + 28, kDescription);
    write32(kField + 32, kInitial);
    write32(kField + 36, output_length);
    write32(kField + 40, kOutput);
    write32(kField + 44, 0xAAAA);
    write32(kField + 48, output_limit);
    units(kDescription, ascii(description));
    units(kInitial, initial);
    fill(kOutput, 0x100, 0xEEEEEEEE);
  }
  // `count` units of the output buffer.
  std::vector<uint16_t> output(size_t count) {
    std::vector<uint16_t> out;
    for (size_t i = 0; i < count; ++i) out.push_back(runtime().memory.read16(kOutput + 2 * static_cast<uint32_t>(i)));
    return out;
  }

  uint32_t init(uint32_t at = kParam) { return call(PSP(sceUtilityOskInitStart), {at}); }
  uint32_t update() { return call(PSP(sceUtilityOskUpdate)); }
  uint32_t status() { return call(PSP(sceUtilityOskGetStatus)); }
  uint32_t shutdown() { return call(PSP(sceUtilityOskShutdownStart)); }

  // Init, GetStatus and the Update that completes; the log.
  std::string complete() {
    // Capturing starts before init because the log begins there. GoogleTest allows one stderr
    // capture at a time, so a caller must not have one open.
    testing::internal::CaptureStderr();
    EXPECT_EQ(0u, init());
    // This call returns 1 and moves the status on to 2; without it the update below would be
    // refused with 0x80110001.
    EXPECT_EQ(1u, status());
    EXPECT_EQ(0u, update());
    EXPECT_EQ(3u, status());
    return testing::internal::GetCapturedStderr();
  }
};

TEST_F(Osk, BlockChecks) {
  struct Case {
    const char* label;
    uint32_t at;
    uint32_t offset;  // word to change, from kParam
    uint32_t value;
  };
  // Rows at another address rewrite the size with its usual 64, so the address alone is wrong. At
  // kRamEnd - 60 just 60 of the 64 bytes are mapped. Output length 16 needs 32 bytes, 2 more than
  // kRamEnd - 30 leaves. Length 0x80000001 doubled wraps to 2 in 32 bits, so a wrapped byte count
  // would look acceptable.
  const Case cases[] = {
      {"address 0", 0, 0, 64},
      {"unmapped", 0x0B000000, 0, 64},
      {"64 bytes not mapped", kRamEnd - 60, 0, 64},
      {"size 63", kParam, 0, 63},
      {"no field", kParam, 48, 0},
      {"field unmapped", kParam, 52, 0x0B000000},
      {"field 0", kParam, 52, 0},
      {"output 0", kParam, 0x100 + 40, 0},
      {"output unmapped", kParam, 0x100 + 40, 0x0B000000},
      {"output length 0", kParam, 0x100 + 36, 0},
      {"output length 1", kParam, 0x100 + 36, 1},
      {"output length 0x80000001", kParam, 0x100 + 36, 0x80000001},
      {"output running off RAM", kParam, 0x100 + 40, kRamEnd - 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    block();
    write32(kParam + c.offset, c.value);
    EXPECT_EQ(0x80110004u, init(c.at));
    // A refused init leaves the status at 0, which is why this loop needs no state reset between
    // rows.
    EXPECT_EQ(0u, tervalo::osk_state().status);
    EXPECT_EQ(0xAAAAu, read32(kParam + 28));
  }
}

TEST_F(Osk, LimitComesFromTheOutputLengthAndTheOutputLimit) {
  struct Case {
    uint32_t output_length, output_limit;
    int64_t limit;
  };
  // The limit is the smallest of output length - 1 (room for the terminator), 255, and the output
  // limit unless that is 0. So 300 gives 299 and is held to 255, while length 10 with limit 20
  // gives 9.
  const Case cases[] = {{300, 0, 255}, {10, 4, 4}, {10, 20, 9}, {2, 0, 1}, {16, 0, 15}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output_length);
    // The previous row ended with the status at 1, and init is refused at any status but 0.
    tervalo::osk_state() = {};
    block(c.output_length, c.output_limit, "NAME");
    script_text_entry("x");
    EXPECT_EQ(0u, init());
    EXPECT_EQ(c.limit, scripted_text_entry().limit);
    EXPECT_EQ("", scripted_text_entry().title);
  }
}

TEST_F(Osk, WriteBack) {
  struct Case {
    const char* label;
    std::vector<uint16_t> initial;
    uint32_t output_length;
    std::string answer;
    bool cancel;
    std::vector<uint16_t> written;  // the output's first units
    uint32_t result;
  };
  const std::vector<uint16_t> guest_initial = {'J', 'o', 0xE9, 'l'};
  // The fill value after the terminator shows that writing stopped there.
  const uint16_t E = 0xEEEE;
  // Result 0 means unchanged, 1 cancelled, 2 changed. In the first row "NAME" comes from the
  // description, yet confirming it writes the guest's own initial text, which is empty. Length 8
  // keeps 7 characters and the zero. A changed answer is written as ASCII with one '?' per other
  // character, so U+1F600 gives one, while the cut-off sequence E6 97 gives one per byte.
  const Case cases[] = {
      {"description as initial, confirmed as is", {}, 16, "NAME", false, {0, E}, 0},
      {"cancel gives the guest's own units", guest_initial, 16, "typed", true, {'J', 'o', 0xE9, 'l', 0, E}, 1},
      {"unchanged gives the guest's own units", guest_initial, 16, "Jo\xC3\xA9l", false, {'J', 'o', 0xE9, 'l', 0, E}, 0},
      // A '?' typed in place of the character that is not ASCII is a change.
      {"'?' typed for a character", guest_initial, 16, "Jo?l", false, {'J', 'o', '?', 'l', 0, E}, 2},
      {"changed", guest_initial, 16, "Joel", false, {'J', 'o', 'e', 'l', 0, E}, 2},
      {"20 characters into length 8", {}, 8, "ABCDEFGHIJKLMNOPQRST", false,
       {'A', 'B', 'C', 'D', 'E', 'F', 'G', 0, E}, 2},
      {"Zo\xC3\xAB", {}, 16, "Zo\xC3\xAB", false, {'Z', 'o', '?', 0, E}, 2},
      {"two CJK characters", {}, 16, "\xE6\x97\xA5\xE6\x9C\xAC", false, {'?', '?', 0, E}, 2},
      {"an invalid sequence", {}, 16, "\xC3(", false, {'?', '(', 0, E}, 2},
      {"U+1F600", {}, 16, "\xF0\x9F\x98\x80", false, {'?', 0, E}, 2},
      {"a truncated sequence", {}, 16, "a\xE6\x97", false, {'a', '?', '?', 0, E}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    tervalo::osk_state() = {};
    block(c.output_length, 0, "NAME", c.initial);
    script_text_entry(c.answer, c.cancel);
    complete();
    EXPECT_EQ(c.written, output(c.written.size()));
    EXPECT_EQ(c.result, read32(kField + 44));
    EXPECT_EQ(0u, read32(kParam + 28));
    EXPECT_TRUE(scripted_text_entry().ended);
  }
}

TEST_F(Osk, InitialTextStartsTheEntry) {
  struct Case {
    std::string description;
    std::vector<uint16_t> initial;
    uint32_t output_limit;
    const char* begun_with;
  };
  // An empty initial text falls back to the description, and the limit cuts either one. The pair
  // D83D DE00 joins into U+1F600, four bytes in UTF-8; the lone surrogate D800 and the control
  // unit 0x01 each turn into '?'.
  const Case cases[] = {
      {"NAME", {}, 0, "NAME"},
      {"DESCRIPTION", {}, 4, "DESC"},
      {"NAME", {'J', 'o', 0xE9, 'l'}, 0, "Jo\xC3\xA9l"},
      {"NAME", {0xD83D, 0xDE00, 0xD800, 0x01, 'x'}, 0, "\xF0\x9F\x98\x80??x"},  // pair, lone, control
      {"NAME", {'A', 'B', 'C', 'D', 'E', 'F'}, 3, "ABC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.begun_with);
    tervalo::osk_state() = {};
    block(16, c.output_limit, c.description, c.initial);
    script_text_entry("");
    EXPECT_EQ(0u, init());
    EXPECT_EQ(c.begun_with, scripted_text_entry().initial);
  }
}

TEST_F(Osk, UnmappedTextPointersStopQuietly) {
  write32(kField + 28, 0x0B000000);
  write32(kField + 32, kRamEnd - 4);  // two units, then the end of RAM
  // No terminator follows these two units, so the end of RAM has to end the text.
  runtime().memory.write16(kRamEnd - 4, 'O');
  runtime().memory.write16(kRamEnd - 2, 'K');
  // The answer equals the text that could be read, so it counts as unchanged: result 0, and the
  // two units go back with a terminator added.
  script_text_entry("OK");
  complete();
  EXPECT_EQ("OK", scripted_text_entry().initial);
  EXPECT_EQ(0u, read32(kField + 44));
  EXPECT_EQ((std::vector<uint16_t>{'O', 'K', 0}), output(3));
}

TEST_F(Osk, WithoutATextEntryLinkTheAnswerComesAtOnce) {
  struct Case {
    const char* label;
    std::optional<std::string> preset;
    std::string log;
    std::vector<uint16_t> written;
    uint32_t result;
  };
  // The limit of 15 comes from block()'s output length of 16. With the variable unset the entry
  // confirms "NAME" unchanged, so the guest's empty initial text is written and the result is 0.
  const Case cases[] = {
      {"HELLO", "HELLO",
       "[text-entry] begin title=\"\" initial=\"NAME\" limit=15\n"
       "[text-entry] done confirmed text=\"HELLO\"\n",
       {'H', 'E', 'L', 'L', 'O', 0}, 2},
      {"Zo\xC3\xAB", "Zo\xC3\xAB",
       "[text-entry] begin title=\"\" initial=\"NAME\" limit=15\n"
       "[text-entry] done confirmed text=\"Zo?\"\n",
       {'Z', 'o', '?', 0}, 2},
      // 30 KB: Windows keeps no environment value of 32 K characters or more.
      {"30 KB, cut to the limit", std::string(30 * 1024, 'k'),
       "[text-entry] begin title=\"\" initial=\"NAME\" limit=15\n"
       "[text-entry] done confirmed text=\"kkkkkkkkkkkkkkk\"\n",
       std::vector<uint16_t>(15, 'k'), 2},
      {"unset: the initial text", std::nullopt,
       "[text-entry] begin title=\"\" initial=\"NAME\" limit=15\n"
       "[text-entry] done confirmed text=\"NAME\"\n",
       {0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    tervalo::osk_state() = {};
    block();
    ScopedEnv preset("KESTRIN_OSK_TEXT", c.preset);
    EXPECT_EQ(c.log, complete());
    std::vector<uint16_t> written = c.written;
    // The row with 15 'k' units lists no terminator; the others already end in 0.
    if (written.back() != 0) written.push_back(0);
    EXPECT_EQ(written, output(written.size()));
    EXPECT_EQ(c.result, read32(kField + 44));
    EXPECT_EQ(0u, shutdown());
    // This call reports 4 and drops the status to 0, so the next one reports 0.
    EXPECT_EQ(4u, status());
    EXPECT_EQ(0u, status());
  }
}

TEST_F(Osk, OutputUnmappedAtWriteTimeGetsNothing) {
  script_text_entry("HELLO");
  testing::internal::CaptureStderr();
  EXPECT_EQ(0u, init());
  EXPECT_EQ(1u, status());
  // Init accepted the old address, so this shows that update reads the address again. "HELLO" and
  // its zero take 6 units, 12 bytes, and 4 are mapped here. Neither buffer is written, but the run
  // still completes with result 2.
  write32(kField + 40, kRamEnd - 4);  // the game moved its buffer: 12 bytes needed
  const uint32_t last_word = read32(kRamEnd - 4);
  EXPECT_EQ(0u, update());
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(0xEEEEEEEEu, read32(kOutput));
  EXPECT_EQ(last_word, read32(kRamEnd - 4));
  EXPECT_EQ(2u, read32(kField + 44));
  EXPECT_EQ(0u, read32(kParam + 28));
  EXPECT_EQ(3u, tervalo::osk_state().status);
}

TEST_F(Osk, StatusTable) {
  struct Step {
    const char* call;
    uint32_t v0;
    uint32_t status_after;
  };
  // Init goes from 0 to 1, update from 2 to 3, shutdown from 3 to 4. The status call returns the
  // value it finds and then moves 1 to 2 and 4 to 0. A call made at another status returns
  // 0x80110001 and changes nothing. The last row shows that a finished run can be followed by a
  // new one.
  const Step steps[] = {
      {"update", 0x80110001, 0}, {"shutdown", 0x80110001, 0}, {"status", 0, 0},
      {"init", 0, 1},            {"init", 0x80110001, 1},     {"update", 0x80110001, 1},
      {"shutdown", 0x80110001, 1}, {"status", 1, 2},          {"init", 0x80110001, 2},
      {"shutdown", 0x80110001, 2}, {"status", 2, 2},          {"update", 0, 3},
      {"init", 0x80110001, 3},   {"update", 0x80110001, 3},   {"status", 3, 3},
      {"shutdown", 0, 4},        {"init", 0x80110001, 4},     {"update", 0x80110001, 4},
      {"shutdown", 0x80110001, 4}, {"status", 4, 0},          {"init", 0, 1},
  };
  testing::internal::CaptureStderr();
  for (const Step& step : steps) {
    SCOPED_TRACE(step.call);
    const std::string name = step.call;
    const uint32_t v0 = name == "init" ? init() : name == "update" ? update() : name == "status" ? status() : shutdown();
    EXPECT_EQ(step.v0, v0);
    EXPECT_EQ(step.status_after, tervalo::osk_state().status);
  }
  testing::internal::GetCapturedStderr();
}

TEST_F(Osk, PendingEntryKeepsTheKeyboardVisible) {
  tervalo::dialog_links().begin_text_entry = [](const std::string&, const std::string&, int64_t) {};
  // Returning false means no answer yet: update still succeeds, but the status stays at 2 and the
  // output keeps its fill.
  tervalo::dialog_links().poll_text_entry_controller = [](std::string*, bool*) { return false; };
  EXPECT_EQ(0u, init());
  EXPECT_EQ(1u, status());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(0u, update());
  EXPECT_EQ(2u, status());
  EXPECT_EQ(0xEEEEEEEEu, read32(kOutput));
}

TEST_F(Osk, RefusesWhileAnyUtilityIsActive) {
  // Each row sets a different nonzero status, so the refusal is shown not to hang on one
  // particular stage of a run.
  const std::pair<const char*, void (*)()> actives[] = {
      {"keyboard", [] { tervalo::osk_state().status = 3; }},
      {"message dialog", [] { tervalo::message_dialog_state().status = 1; }},
      {"save data", [] { tervalo::savedata_utility_state().status = 4; }},
  };
  for (const auto& [label, activate] : actives) {
    SCOPED_TRACE(label);
    install();
    activate();
    EXPECT_EQ(0x80110001u, init());
  }
}

TEST_F(Osk, FieldUnmappedWhileActiveEndsTheRun) {
  script_text_entry("x");
  EXPECT_EQ(0u, init());
  EXPECT_EQ(1u, status());
  // The block was valid at init; moving the stored address makes update find it unmapped in
  // mid-run, which raises an error instead of returning a code.
  tervalo::osk_state().data = 0x0B000000;
  EXPECT_EQ("OSK parameter invalidated while active",
            hle_test::error_text([&] { runtime().call_hle(PSP(sceUtilityOskUpdate), context_); }));
}

}  // namespace
