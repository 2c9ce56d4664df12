#pragma once

// The PSP save-data utility of module sceUtility. The game hands over a
// parameter block with InitStart, calls Update and GetStatus each frame until
// the status reads 3 (finished), then ShutdownStart, and GetStatus until the
// utility is free again. Here the whole operation runs inside the Update
// call that finds the utility running, without any user interface; the
// operation's result reaches the game only through the result word (+28) of
// the block. Saves are written through savedata_commit.h, the host layout is
// in savedata_layout.h.
//
// Host file-system failures never end the run: each becomes the operation's
// failure code and a "[savedata] ..." line naming the step and the path.
//
// Another copy of the program may use the same save root at the same time:
// every operation holds the root's lock (savedata_commit.h), shared for
// loads, lists and size queries, exclusive for saves, deletes and erases.
// Saves go to the save root; loads, lists and size queries read it and the
// other root of savedata_layout.h, and deletes and erases act on both. A
// delete or erase of a profile that is a link (or not a directory) is
// refused like a save: "[savedata] delete refused: ..." or "[savedata] erase
// refused: ...", with 0x80110388 or 0x80110328.
//
// Thread rule: main thread only.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hle/handler_table.h"
#include "io/savedata_commit.h"
#include "runtime/runtime.h"

namespace tervalo {

// Utility status words, shared with the dialogs.
inline constexpr uint32_t kUtilityNone = 0;
inline constexpr uint32_t kUtilityInitialised = 1;
inline constexpr uint32_t kUtilityRunning = 2;
inline constexpr uint32_t kUtilityFinished = 3;
inline constexpr uint32_t kUtilityShutDown = 4;

inline constexpr uint32_t kUtilityErrorStatus = 0x80110001;
inline constexpr uint32_t kUtilityErrorBadParameter = 0x80110004;
inline constexpr uint32_t kSavedataErrorMode = 0x80110300;
inline constexpr uint32_t kSavedataErrorLoadFailed = 0x80110305;
inline constexpr uint32_t kSavedataErrorNoData = 0x80110307;
inline constexpr uint32_t kSavedataErrorLoadBuffer = 0x80110308;
inline constexpr uint32_t kSavedataErrorFileBuffer = 0x80110328;  // also list, file-mode rejected
inline constexpr uint32_t kSavedataErrorFileMissing = 0x80110329;  // also erase, file-mode failed
inline constexpr uint32_t kSavedataErrorDeleteFailed = 0x80110345;
inline constexpr uint32_t kSavedataErrorNoProfile = 0x80110347;
inline constexpr uint32_t kSavedataErrorSaveFailed = 0x80110385;
inline constexpr uint32_t kSavedataErrorRejected = 0x80110388;
inline constexpr uint32_t kSavedataErrorInfoRecord = 0x801103C8;

inline constexpr uint32_t kSavedataParamMinimum = 1472;
inline constexpr uint32_t kSavedataParamMapped = 1536;

// The one process-wide record; all zero whenever the profile is installed.
struct SavedataUtilityState {
  uint32_t status = kUtilityNone;
  uint32_t parameter = 0;  // guest address of the accepted block
  bool done = false;       // the operation of this run has been performed
};
SavedataUtilityState& savedata_utility_state();

// What InitStart asks of the dialogs, set when they are provided.
struct SavedataLinks {
  // The message dialog's status word. Null: 0 (no dialog).
  uint32_t (*message_dialog_status)() = nullptr;
  // Tells the player that a save failed (the log has `reason` already); the
  // previous save is left as it was. Null: the log line only.
  void (*report_save_failure)(const std::string& reason) = nullptr;
};
// The one instance; a test resets it with `savedata_links() = {};`.
SavedataLinks& savedata_links();

// One guest buffer of a save: {address, capacity, size}.
struct SavedataBuffer {
  uint32_t address = 0;
  uint32_t capacity = 0;
  uint32_t size = 0;
};

// Copies the buffers of a save out of guest memory: the first always (empty
// when its size is 0), the others only when their size is not 0; with
// `data_only` only the first is considered. Throws std::invalid_argument
// "Savedata actual size exceeds buffer capacity", "Savedata guest pointer is
// null or wraps", "Savedata aggregate payload is too large", "Savedata guest
// range is not fully mapped", or a name check's message.
std::vector<SavedataBlob> capture_savedata_payload(std::span<const SavedataBuffer> buffers,
                                                   std::span<const std::string> names,
                                                   bool data_only, Runtime& runtime);

// The operations; each answers the code for the block's result word.
uint32_t run_savedata_operation(Runtime& runtime, uint32_t parameter);
uint32_t load_savedata_file(Runtime& runtime, uint32_t parameter,
                            const std::filesystem::path& data_file, bool file_mode);
// The load modes: under a shared lock of each root (a copy holding one
// throughout the wait: 0x80110305, file mode 0x80110329), the newest copy of
// the data file among the roots saves are read from.
uint32_t load_from_roots(Runtime& runtime, uint32_t parameter,
                         const std::vector<std::filesystem::path>& roots, bool file_mode);
uint32_t list_savedata(Runtime& runtime, uint32_t parameter);
uint32_t savedata_size_info(Runtime& runtime, uint32_t parameter);
// Captures the save's buffers and commits them. Rejected before the commit:
// 0x80110388 (file mode 0x80110328); failed on the host: 0x80110385 (file
// mode 0x80110329). Logs "[savedata] rejected before publication: ",
// "[savedata] host save error: " or "[savedata] staged save failed: " with
// the message.
uint32_t stage_savedata_write(Runtime& runtime, uint32_t parameter,
                              const std::filesystem::path& data_file, bool file_mode);

// ---- sceUtility handlers: a0 in, v0 out ----
void sceUtilitySavedataInitStart(Runtime& runtime, AllegrexContext& context);
void sceUtilitySavedataUpdate(Runtime& runtime, AllegrexContext& context);
void sceUtilitySavedataGetStatus(Runtime& runtime, AllegrexContext& context);
void sceUtilitySavedataShutdownStart(Runtime& runtime, AllegrexContext& context);

// The component's lookup and reset (a fresh state at the dialogs step, and,
// with the settings loaded, note_other_running_copies), and the call that
// enters them into the profile's components.
HleHandler savedata_handler(Runtime& runtime, std::string_view function, marl::Variant variant);
void reset_savedata(Runtime& runtime, marl::ProfileStep step, uint32_t heap_start);
void provide_savedata_component();

}  // namespace tervalo
