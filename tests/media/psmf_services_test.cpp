/*
 * Drives the module manager and scePsmf handlers through the runtime's HLE dispatch and checks
 * return codes, log lines and guest memory. The fixture builds a temporary disc tree around a fake
 * PRX and installs the services with that file's size and digest. A test loads the module, starts
 * it by the returned uid and then hands over headers built by psmf_header(). Loading alone is not
 * enough, since scePsmf refuses headers until a module has been started.
 */
#include "media/psmf_services.h"

#include <gtest/gtest.h>

#include "runtime/host_case.h"
#include "tests/hle/kernel_fixture.h"
#include "tests/media/riff_writer.h"
#include "tests/support/test_support.h"

namespace media_test {
namespace {

// Scratch buffers in guest RAM that must not overlap. A header takes 2048 (0x800) bytes, which
// fits in the 0x2000 between kHeader and kStatus.
constexpr uint32_t kPath = 0x08900000;
constexpr uint32_t kObject = 0x08901000;
constexpr uint32_t kHeader = 0x08902000;
constexpr uint32_t kStatus = 0x08904000;

// The fake module the build wrote, with its size and digest.
const std::filesystem::path kFakePrx = FAKE_PSMF_PRX;

class PsmfServicesTest : public hle_test::KernelTest {
 public:
  // The disc tree is complete before the root is set and the case cache is reset, so lookups in a
  // test see this directory and not one from an earlier test.
  PsmfServicesTest() {
    const std::filesystem::path modules = root_.path() / "PSP_GAME" / "USRDIR" / "MODULE";
    std::filesystem::create_directories(modules);
    std::filesystem::copy_file(kFakePrx, modules / "PSMF.PRX");
    std::filesystem::create_directories(root_.path() / "OTHER");
    std::string changed = test_support::read_file(kFakePrx);
    changed[0] ^= 1;  // same size, another digest
    test_support::write_file(root_.path() / "OTHER" / "PSMF.PRX", changed);
    runtime().set_host_root(root_.path());
    tervalo::reset_host_case_cache();
    testing::internal::CaptureStderr();
    state_ = kestrin::install_psmf_services(runtime(), {FAKE_PSMF_PRX_SIZE, FAKE_PSMF_PRX_SHA256});
    testing::internal::GetCapturedStderr();
  }

  // Arguments fill consecutive registers from kA0 and the result comes back in kV0. Registers past
  // the list are not reset here, so pass an explicit 0 where a handler reads a further argument.
  uint32_t call(const char* module, uint32_t nid, std::initializer_list<uint32_t> args) {
    int reg = tervalo::kA0;
    for (uint32_t value : args) live().gpr[reg++] = value;
    runtime().call_hle(module, nid, live());
    return live().gpr[tervalo::kV0];
  }
  // The copy takes size() + 1 bytes so that the guest string keeps its terminator. GoogleTest
  // allows one stderr capture at a time, so a caller must not have its own open here or around
  // set_psmf().
  uint32_t load(const std::string& path, std::string* log = nullptr) {
    runtime().memory.copy_in(kPath, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(path.c_str()),
                                                           path.size() + 1));
    testing::internal::CaptureStderr();
    const uint32_t uid = call("ModuleMgrForUser", 0x977DE386, {kPath});
    const std::string printed = testing::internal::GetCapturedStderr();
    if (log) *log = printed;
    return uid;
  }
  // The fourth argument is where the handler writes the module's status word; stop() passes 0
  // there.
  uint32_t start(uint32_t uid) { return call("ModuleMgrForUser", 0x50F0C1EC, {uid, 0, 0, kStatus}); }
  uint32_t stop(uint32_t uid) { return call("ModuleMgrForUser", 0xD1FF982A, {uid, 0, 0, 0}); }
  uint32_t unload(uint32_t uid) { return call("ModuleMgrForUser", 0x2E0911AA, {uid}); }
  uint32_t set_psmf(const Bytes& header, std::string* log = nullptr) {
    runtime().memory.copy_in(kHeader, header);
    testing::internal::CaptureStderr();
    const uint32_t result = call("scePsmf", 0xC22C8327, {kObject, kHeader});
    const std::string printed = testing::internal::GetCapturedStderr();
    if (log) *log = printed;
    return result;
  }
  uint32_t count(uint32_t type) { return call("scePsmf", 0x68D42328, {kObject, type}); }

  test_support::ScopedTempDir root_;
  std::shared_ptr<kestrin::MediaState> state_;
};

TEST_F(PsmfServicesTest, TheSupportedModuleLoadsStartsStopsAndUnloads) {
  std::string log;
  EXPECT_EQ(load("disc0:/PSP_GAME/USRDIR/MODULE/PSMF.PRX", &log), 4096u);
  // The host path in the system's form, with '\\' and '"' escaped inside the quotes.
  std::string native;
  for (const char c : (root_.path() / "PSP_GAME/USRDIR/MODULE/PSMF.PRX").make_preferred().string()) {
    if (c == '\\' || c == '"') native += '\\';
    native += c;
  }
  EXPECT_EQ(log, "[module] requested path=disc0:/PSP_GAME/USRDIR/MODULE/PSMF.PRX native=\"" + native +
                     "\"\n[module] identified PSMF.PRX: host header API implementation; guest PRX not "
                     "executed; uid=4096\n");
  // Loading the same path again yields a new uid, counted up from 4096. The absent file after it
  // is an ordinary error that lets the guest run on, unlike a file that is present but does not
  // match.
  EXPECT_EQ(load("disc0:/PSP_GAME/USRDIR/MODULE/PSMF.PRX"), 4097u);
  EXPECT_EQ(load("disc0:/PSP_GAME/USRDIR/MODULE/ABSENT.PRX"), 0x80010002u);
  EXPECT_FALSE(runtime().stopped());

  EXPECT_EQ(set_psmf(psmf_header({})), 0x8002012Eu);  // nothing started yet
  // Filled with ones so that the 0 read back proves that start() wrote the word.
  runtime().memory.write32(kStatus, 0xFFFFFFFF);
  EXPECT_EQ(start(4096), 4096u);
  EXPECT_EQ(runtime().memory.read32(kStatus), 0u);
  EXPECT_EQ(start(4095), 0x8002012Eu);
  EXPECT_EQ(call("ModuleMgrForUser", 0x50F0C1EC, {4096, 16, 0x0C000000, 0}), 0x800200D3u);
  ASSERT_EQ(set_psmf(psmf_header({})), 0u);
  EXPECT_EQ(count(0), 0u);
  // A started module must be stopped before it can be unloaded. Once it is gone, its uid gives the
  // same error as 4095, which was never handed out.
  EXPECT_EQ(unload(4096), 0x8002013Bu);
  EXPECT_EQ(stop(4096), 0u);
  EXPECT_EQ(unload(4096), 0u);
  EXPECT_EQ(unload(4096), 0x8002012Eu);
  EXPECT_EQ(count(0), 0x80615001u);  // unloading forgot the headers
}

TEST_F(PsmfServicesTest, AnyOtherModuleStopsTheRun) {
  const struct {
    const char* path;
  } cases[] = {
      {"disc0:/PSP_GAME/USRDIR/MODULE/psmf.prx"},  // found on disk by case, but not the guest's spelling
      {"disc0:/OTHER/PSMF.PRX"},                     // same size, another digest
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The previous case left the run stopped. Clearing the flag makes the next load set it, and
    // the reason, anew.
    runtime().stop_flag = false;
    EXPECT_EQ(load(c.path), 0x80020148u);
    EXPECT_EQ(runtime().stop_reason(), std::string("Unsupported or mismatched guest module: ") + c.path);
  }
  runtime().stop_flag = false;
  EXPECT_EQ(call("ModuleMgrForUser", 0xB7F46618, {0}), 0x80020148u);
  EXPECT_EQ(runtime().stop_reason(), "Module-by-descriptor is not implemented; refusing a fictitious module load");
}

TEST_F(PsmfServicesTest, WithoutTheTitlesValuesNoModuleIsAccepted) {
  testing::internal::CaptureStderr();
  // Installing again on the same runtime replaces the fixture's values, so even the file that
  // matched them is now refused.
  kestrin::install_psmf_services(runtime(), {});
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(load("disc0:/PSP_GAME/USRDIR/MODULE/PSMF.PRX"), 0x80020148u);
  EXPECT_TRUE(runtime().stopped());
}

TEST_F(PsmfServicesTest, HeaderTables) {
  ASSERT_EQ(load("disc0:/PSP_GAME/USRDIR/MODULE/PSMF.PRX"), 4096u);
  ASSERT_EQ(start(4096), 4096u);
  auto entries = [](size_t n, std::pair<uint8_t, uint8_t> e) {
    return std::vector<std::pair<uint8_t, uint8_t>>(n, e);
  };
  struct Case {
    const char* what;
    PsmfFields fields;
    uint32_t result;
    std::string log;
    uint32_t avc, atrac, pcm;
  };
  // Starts from the default fields, which make an acceptable header, so a case differs just in
  // what its change touches.
  auto with = [](auto change) {
    PsmfFields f;
    change(f);
    return f;
  };
  // Directory entries are 16 bytes from offset 130, so 119 of them end at 130 + 16 * 119 = 2034,
  // inside the 2048-byte header, while 120 would end at 2050. In the mixed case, 0xBD entries with
  // private ids 0 and 0x0F count as ATRAC and 0x10 as PCM.
  const Case cases[] = {
      {"119 entries", with([&](PsmfFields& f) { f.entries = entries(119, {0xE3, 0}); }), 0,
       "[psmf] header=0x8902000 AVC=119 ATRAC=0 PCM=0\n", 119, 0, 0},
      {"120 entries", with([&](PsmfFields& f) { f.entries = entries(120, {0xE0, 0}); }), 0x80615001,
       "[psmf] Invalid PSMF stream directory\n", 0, 0, 0},
      {"version 0016", with([](PsmfFields& f) { f.version = "0016"; }), 0x80615001,
       "[psmf] Unsupported PSMF version\n", 0, 0, 0},
      {"private id 0x20",
       with([](PsmfFields& f) { f.entries = {{0xE0, 0}, {0xBD, 0x20}}; }), 0x80615001,
       "[psmf] Unsupported PSMF stream descriptor\n", 0, 0, 0},
      {"offset below 2048", with([](PsmfFields& f) { f.offset = 0; }), 0x80615001,
       "[psmf] Invalid PSMF stream directory\n", 0, 0, 0},
      {"mixed streams",
       with([](PsmfFields& f) { f.entries = {{0xE0, 0}, {0xBD, 0}, {0xBD, 0x0F}, {0xBD, 0x10}}; }), 0,
       "[psmf] header=0x8902000 AVC=1 ATRAC=2 PCM=1\n", 1, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string log;
    EXPECT_EQ(set_psmf(psmf_header(c.fields), &log), c.result);
    EXPECT_EQ(log, c.log);
    if (c.result != 0) continue;
    EXPECT_EQ(count(0), c.avc);
    EXPECT_EQ(count(1), c.atrac);
    EXPECT_EQ(count(2), c.pcm);
    // Type 15 asks for both sound kinds together, while type 3 is answered with 0 and not with an
    // error.
    EXPECT_EQ(count(15), c.atrac + c.pcm);
    EXPECT_EQ(count(3), 0u);
    EXPECT_EQ(runtime().memory.read32(kObject), 63u);  // "0015"
    EXPECT_EQ(runtime().memory.read32(kObject + 4), 2048u);
    EXPECT_EQ(runtime().memory.read32(kObject + 8), kHeader);
  }
  Bytes bad_magic = psmf_header({});
  bad_magic[0] = 'X';
  std::string log;
  EXPECT_EQ(set_psmf(bad_magic, &log), 0x80615001u);
  EXPECT_EQ(log, "[psmf] Invalid PSMF magic\n");
  // Just 0x400 bytes lie between this address and the end of RAM at 0x0A000000, so a 2048-byte
  // header cannot fit.
  EXPECT_EQ(call("scePsmf", 0xC22C8327, {kObject, 0x09FFFC00}), 0x800200D3u);
  EXPECT_EQ(call("scePsmf", 0x68D42328, {0x0C000000, 0}), 0x800200D3u);
}

}  // namespace
}  // namespace media_test
