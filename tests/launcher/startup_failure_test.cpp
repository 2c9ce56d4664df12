// What the player is told for each kind of error that reaches the program
// entry: the log line's message, the box's message, and whether the box adds
// the sentence on the game data.

#include "launcher/startup_failure.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include "launcher/game_data_error.h"
#include "runtime/error.h"

namespace kestrin {
namespace {

namespace fs = std::filesystem;

// The description is made inside the handler, while the caught exception is still alive and keeps
// its dynamic type, which is what separates a GameDataError from a plain runtime_error. Only types
// derived from std::exception are caught. A thrower that returns normally yields a default
// StartupFailure, so its row then fails on the empty texts.
StartupFailure failure_of(const std::function<void()>& thrower) {
  try {
    thrower();
  } catch (const std::exception& e) {
    return describe_failure(e);
  }
  return {};
}

// Builds the error by hand and touches no disk. The path given here and the message of the code
// are the two parts that the expected texts quote, as in "/games/kv/data (Permission denied)".
fs::filesystem_error file_error(std::errc code) {
  return fs::filesystem_error("create_directories", "/games/kv/data", std::make_error_code(code));
}

TEST(StartupFailure, EachKindOfErrorIsToldInItsOwnWords) {
  const std::string image_words =
      "The disc image /games/kv/game.iso cannot be used: ISO extent is outside the file. Make "
      "the image again from your own US disc (QRVS40713); this one may be incomplete, damaged "
      "or of another disc.";
  // A guest error carries two texts: this full one with the register dump for the log, and the
  // short one for the box. The one-argument form of tervalo::Error further down has the same text
  // in both places.
  const std::string decorated =
      "Malformed controller replay line 3 while executing sceCtrl::0x1F803938 dispatch=0x08800000"
      "\n  r0=0x00000000 ...";
  // One row per kind of error. An empty box means that the box shows the same text as the log, so
  // rows fill it in only to stress the pair or where the two differ.
  struct Case {
    const char* name;
    std::function<void()> thrower;
    std::string log;
    std::string box;
    bool game_data;
  };
  // The guest error row captures the decorated text by reference, which holds because the rows run
  // before this test returns. The four file errors differ only in their code: permission denied
  // and a read-only disk share one piece of advice, a full disk has its own, and file_exists gets
  // the general wording.
  const Case cases[] = {
      {"game data", [] { throw GameDataError("BOOT.BIN identity mismatch"); },
       "BOOT.BIN identity mismatch", "BOOT.BIN identity mismatch", true},
      {"a disc image",
       [] { throw GameDataError("ISO extent is outside the file", "/games/kv/game.iso"); },
       image_words, image_words, true},
      {"a guest error keeps its dump in the log",
       [&] { throw tervalo::Error(decorated, "Malformed controller replay line 3"); }, decorated,
       "Malformed controller replay line 3", false},
      {"an undecorated guest error", [] { throw tervalo::Error("SDL video: no device"); },
       "SDL video: no device", "SDL video: no device", false},
      {"a folder without write access", [] { throw file_error(std::errc::permission_denied); },
       "The game cannot write to /games/kv/data (Permission denied). Move the game to a folder "
       "you can write to, or allow writing there.",
       "", false},
      {"a read-only disk", [] { throw file_error(std::errc::read_only_file_system); },
       "The game cannot write to /games/kv/data (Read-only file system). Move the game to a "
       "folder you can write to, or allow writing there.",
       "", false},
      {"a full disk", [] { throw file_error(std::errc::no_space_on_device); },
       "There is no room left on the disk for /games/kv/data (No space left on device). Free "
       "some disk space and start again.",
       "", false},
      {"a file where a folder belongs", [] { throw file_error(std::errc::file_exists); },
       "The game cannot use /games/kv/data (File exists). Check that the folder is there and can "
       "be written.",
       "", false},
      {"memory", [] { throw std::bad_alloc(); },
       "Not enough memory: a block of the game's working memory could not be allocated. Close "
       "other programs and start again.",
       "", false},
      {"anything else", [] { throw std::runtime_error("Vulkan renderer is not built"); },
       "Vulkan renderer is not built", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StartupFailure failure = failure_of(c.thrower);
    EXPECT_EQ(c.log, failure.log_message);
    // Resolves the shorthand of the table: an empty box is compared as if it held the log text.
    EXPECT_EQ(c.box.empty() ? c.log : c.box, failure.box_message);
    EXPECT_EQ(c.game_data, failure.game_data);
  }
}

// The word "log" in the first field must appear in neither text, since the box is built from the
// second field and the flag alone.
TEST(StartupFailure, OnlyGameDataBoxesEndWithTheDiscSentence) {
  EXPECT_EQ("The game could not start.\n\nThe game cannot write to /x.",
            startup_error_text({"log", "The game cannot write to /x.", false}));
  EXPECT_EQ(
      "The game could not start.\n\nBOOT.BIN identity mismatch\n\nThe game data must be the "
      "extracted US disc (QRVS40713), with its PSP_GAME folder placed in the \"data\" folder next "
#ifdef _WIN32
      "to KestrinVigil.exe.",  // the installed program's name, whatever runs
#else
      "to launcher_tests.",
#endif
      startup_error_text({"log", "BOOT.BIN identity mismatch", true}));
}

TEST(StartupFailure, MemoryMessagesSayWhatAndHowMuch) {
  // The size is passed in MiB, not bytes: 64 is printed as "(64 MiB)".
  EXPECT_EQ(
      "Not enough memory: the program thread's stack could not be allocated (64 MiB). Close "
      "other programs and start again.",
      memory_failure_message("the program thread's stack", 64));
}

}  // namespace
}  // namespace kestrin
