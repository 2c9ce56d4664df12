/*
 * Exercises the sceMpeg handlers through the fixture's call() and checks their results in guest
 * registers, guest memory, the virtual clock and the host-side MPEG context. The first group
 * builds a packet ring and an instance, then plays the guest's part by answering each ring
 * callback by hand. The second group also puts movie files on the fixture's disc. There a
 * stream-offset query ties a header in guest memory to a disc file, so it has to come before a
 * decode that expects frames. Packets are mostly credited by writing the ring's count at offset 12
 * directly, without a callback round.
 */
#include "media/mpeg.h"

#include <gtest/gtest.h>

#include "media/movie_frames.h"
#include "tests/media/movie_fixture.h"

namespace media_test {
namespace {

constexpr uint32_t kHandle = 0x08810000;
constexpr uint32_t kData = 0x08820000;
constexpr uint32_t kRing = 0x08840000;
constexpr uint32_t kPackets = 0x08850000;
constexpr uint32_t kAu = 0x08870000;
constexpr uint32_t kHeader = 0x08880000;
constexpr uint32_t kOut = 0x08890000;
// Highest of the buffers, so a full frame of 512 x 272 x 4 = 557,056 bytes written here cannot run
// into the structures below it.
constexpr uint32_t kFrame = 0x08900000;
constexpr uint32_t kCallback = 0x08808000;
constexpr uint32_t kCaller = 0x08804100;  // the fixture's ra
// Lies past 0x0A000000, the end of RAM that the bounds cases below count back from.
constexpr uint32_t kUnmapped = 0x0C000000;

const std::filesystem::path kMedia = TEST_MEDIA_DIR;

class MpegTest : public MovieTest {
 public:
  // The ring comes first because sceMpegCreate takes it and stores the handle in it. 2152 bytes
  // per packet is the smallest size accepted: 2048 of data plus 104 more, and one byte less is
  // refused. 77 is the callback's own argument and comes back in a2. A failed ASSERT leaves only
  // this helper, so the test body would carry on.
  void make_instance(uint32_t packets = 8) {
    ASSERT_EQ(call("sceMpegRingbufferConstruct", {kRing, packets, kPackets, packets * 2152, kCallback, 77}), 0u);
    ASSERT_EQ(call("sceMpegCreate", {kHandle, kData, 65536, kRing}), 0u);
  }
  // The callback returns `value` to address 4.
  void callback_returns(int32_t value) {
    // Valid only while a put is waiting on its callback. After the interrupt return, live() holds
    // either the next round's callback arguments or, once the rounds are over, the caller's pc
    // with the put's result in v0.
    ASSERT_EQ(live().pc, kCallback);
    ASSERT_EQ(live().gpr[tervalo::kRa], 4u);
    live().gpr[tervalo::kV0] = static_cast<uint32_t>(value);
    marl::psp_interrupt_return(&runtime(), &live());
  }
  // Looks at thread 0, the one the fixture runs. An entry with an empty list counts as nothing
  // pending, because the key may outlive its last frame.
  bool frame_pending() {
    auto it = marl::scheduler().async_frames.find(0);
    return it != marl::scheduler().async_frames.end() && !it->second.empty();
  }
  // Time stamps lie in guest memory with the high word first, unlike a plain little-endian 64-bit
  // value. The value is widened before the shift, since shifting a 32-bit word by 32 is undefined.
  uint64_t timestamp(uint32_t at) { return uint64_t{word(at)} << 32 | word(at + 4); }
};

TEST_F(MpegTest, RingPutRunsTheCallbackInRoundsAndWrapsAtTheEnd) {
  make_instance();
  runtime().memory.write32(kRing + 4, 6);
  runtime().memory.write32(kRing + 8, 6);
  // The return value is ignored: the handler has diverted the thread into the callback, so v0 is
  // not the put's result yet. With 8 slots and the write position at 6, the first round can offer
  // 8 - 6 = 2 packets and the second offers the other 3 from slot 0.
  call("sceMpegRingbufferPut", {kRing, 5, 5});
  EXPECT_EQ(live().gpr[tervalo::kA0], kPackets + 6 * 2048);
  EXPECT_EQ(live().gpr[tervalo::kA1], 2u);  // to the end of the ring first
  EXPECT_EQ(live().gpr[tervalo::kA2], 77u);
  callback_returns(2);
  EXPECT_EQ(live().gpr[tervalo::kA0], kPackets);
  EXPECT_EQ(live().gpr[tervalo::kA1], 3u);
  callback_returns(3);
  EXPECT_EQ(live().pc, kCaller);
  EXPECT_EQ(live().gpr[tervalo::kV0], 5u);
  EXPECT_FALSE(frame_pending());
  // Positions count on without wrapping: 6 + 5 = 11, which stands for slot 11 % 8 = 3. Only the
  // data address wraps. The count at offset 12 is what the free space comes from, 8 - 5 = 3.
  EXPECT_EQ(word(kRing + 4), 11u);
  EXPECT_EQ(word(kRing + 8), 11u);
  EXPECT_EQ(word(kRing + 12), 5u);
  EXPECT_EQ(call("sceMpegRingbufferAvailableSize", {kRing}), 3u);
}

TEST_F(MpegTest, WhatTheCallbackReturnsDecidesTheResult) {
  struct Case {
    const char* what;
    uint32_t write_position;
    uint32_t wanted;
    std::vector<int32_t> returns;  // one per round
    uint32_t result;
    uint32_t held;
  };
  // The last case starts at slot 2 of 8, so the first round runs 6 packets to the end. The ring
  // then has room for 2 more, however many were asked for. The error in that second round is
  // dropped in favour of the 6 already delivered.
  const Case cases[] = {
      {"nothing wanted: no callback", 0, 0, {}, 0, 0},
      {"more than asked is credited as asked", 0, 5, {9}, 5, 5},
      {"0 ends the rounds", 0, 5, {0}, 0, 0},
      {"negative at once is the result", 0, 5, {-7}, static_cast<uint32_t>(-7), 0},
      {"negative later: what was delivered", 2, 12, {6, -7}, 6, 6},  // 6 to the end, then 2
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Constructing the ring again clears the packet count left by the case before, so the write
    // position must be set after this call.
    make_instance(8);
    runtime().memory.write32(kRing + 8, c.write_position);
    call("sceMpegRingbufferPut", {kRing, c.wanted, 100});
    for (int32_t value : c.returns) callback_returns(value);
    // Without a callback the handler returns in place and pc keeps the thread's start address.
    // With one, the thread resumes at the ra that call() had set.
    EXPECT_EQ(live().pc, c.returns.empty() ? 0x08804000u : kCaller);
    EXPECT_EQ(live().gpr[tervalo::kV0], c.result);
    EXPECT_EQ(word(kRing + 12), c.held);
    EXPECT_FALSE(frame_pending());
    live() = at(0x08804000);
  }
}

TEST_F(MpegTest, DiagnosticLinesFollowTheRounds) {
  make_instance();
  runtime().memory.write32(kRing + 8, 6);
  test_support::ScopedEnv diag("TERVALO_MPEG_DIAG", "");
  testing::internal::CaptureStderr();
  const uint32_t video = call("sceMpegRegistStream", {kHandle, 0, 3});
  call("sceMpegRingbufferPut", {kRing, 5, 5});
  callback_returns(2);
  callback_returns(3);
  call("sceMpegGetAvcAu", {kHandle, video, kAu, 0});
  // Ids go on counting from one instance to the next, so the expected text takes the id from the
  // call instead of fixing a number.
  const std::string v = std::to_string(video);
  // The put prints one line although it takes two rounds, and each callback return prints its own.
  // The data address is the packet area plus 6 x 2048, or 0x3000. The whole capture is compared,
  // so a stray line on stderr fails the test too.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[mpeg] register stream id=" + v + " type=0 number=3\n"
            "[mpeg] ring put ring=0x08840000 callback=0x08808000 data=0x08853000 desired=2 remaining=3\n"
            "[mpeg] ring callback returned=2 total=2 remaining=3 write_pos=8 used=2\n"
            "[mpeg] ring callback returned=3 total=5 remaining=0 write_pos=11 used=5\n"
            "[mpeg] AVC AU stream=" + v + " pts=0 dts=0 used_packets=5\n");
}

TEST_F(MpegTest, ANestedPutStopsTheRun) {
  make_instance();
  call("sceMpegRingbufferPut", {kRing, 2, 2});
  ASSERT_EQ(live().pc, kCallback);
  // Issued while the first put's callback has not returned. One thread can have one ring callback
  // open, and a second stops the runtime instead of returning an error code.
  call("sceMpegRingbufferPut", {kRing, 2, 2});
  EXPECT_EQ(runtime().stop_reason(), "Nested MPEG ringbuffer callback on one PSP thread");
}

TEST_F(MpegTest, InstancesStreamsBuffersAndAccessUnits) {
  make_instance();
  EXPECT_EQ(word(kHandle), kData + 48);
  // The instance's own block starts 48 bytes into the guest's buffer and opens with this
  // signature. The word 20 bytes into the block, at kData + 68, marks the end of the packet data,
  // which excludes the extra 104 bytes per packet.
  EXPECT_EQ(peek(kData + 48, 12), (Bytes{'L', 'I', 'B', 'M', 'P', 'E', 'G', 0, '0', '0', '1', 0}));
  EXPECT_EQ(word(kData + 68), kPackets + 8 * 2048);
  EXPECT_EQ(word(kRing + 40), kHandle);

  const uint32_t video = call("sceMpegRegistStream", {kHandle, 0, 0});
  const uint32_t audio = call("sceMpegRegistStream", {kHandle, 1, 0});
  EXPECT_EQ(audio, video + 1);
  // The ring holds no packets yet. The failed call must not use up a time stamp: the first
  // successful one below still gets 0.
  EXPECT_EQ(call("sceMpegGetAvcAu", {kHandle, video, kAu, kOut}), kestrin::kMpegErrorNoData);
  EXPECT_EQ(timestamp(kAu), 0u);
  EXPECT_EQ(call("sceMpegGetAvcAu", {kHandle, audio, kAu, 0}), kestrin::kMpegErrorUnknown);

  runtime().memory.write32(kRing + 12, 4);
  ASSERT_EQ(call("sceMpegGetAvcAu", {kHandle, video, kAu, kOut}), 0u);
  EXPECT_EQ(timestamp(kAu), 0u);  // first PTS 0 (no header): dts 0 too
  EXPECT_EQ(word(kAu + 20), 2048u);
  EXPECT_EQ(word(kOut), 1u);
  // Each video unit moves on by 3003 ticks, one frame at 29.97 per second on the 90 kHz clock. The
  // decode stamp trails by one frame, here 3003 - 3003 = 0, whereas audio units carry the same
  // value in both stamps.
  ASSERT_EQ(call("sceMpegGetAvcAu", {kHandle, video, kAu, 0}), 0u);
  EXPECT_EQ(timestamp(kAu), 3003u);
  EXPECT_EQ(timestamp(kAu + 8), 0u);
  ASSERT_EQ(call("sceMpegGetAtracAu", {kHandle, audio, kAu, kOut}), 0u);
  EXPECT_EQ(word(kAu + 20), 2112u);
  EXPECT_EQ(word(kOut), 0u);
  ASSERT_EQ(call("sceMpegGetAtracAu", {kHandle, audio, kAu, kOut}), 0u);
  EXPECT_EQ(timestamp(kAu), 4180u);
  EXPECT_EQ(timestamp(kAu + 8), 4180u);

  // An instance has two buffers, handed out as 1 and 2, and 0 means none is left. A buffer can be
  // freed once per allocation.
  EXPECT_EQ(call("sceMpegMallocAvcEsBuf", {kHandle}), 1u);
  EXPECT_EQ(call("sceMpegMallocAvcEsBuf", {kHandle}), 2u);
  EXPECT_EQ(call("sceMpegMallocAvcEsBuf", {kHandle}), 0u);
  EXPECT_EQ(call("sceMpegFreeAvcEsBuf", {kHandle, 1}), 0u);
  EXPECT_EQ(call("sceMpegFreeAvcEsBuf", {kHandle, 1}), kestrin::kMpegErrorUnknown);
  // The buffer number decides the kind of access unit. 2 is still allocated, so the unit is set up
  // for video with 2048 bytes. 1 was freed just above, so it is set up for audio, with 2112 bytes
  // and a decode stamp of all ones.
  EXPECT_EQ(call("sceMpegInitAu", {kHandle, 2, kAu}), 0u);
  EXPECT_EQ(word(kAu + 20), 2048u);
  EXPECT_EQ(call("sceMpegInitAu", {kHandle, 1, kAu}), 0u);
  EXPECT_EQ(word(kAu + 8), 0xFFFFFFFFu);
  EXPECT_EQ(word(kAu + 20), 2112u);

  // Ids keep counting in a new instance; deleting unlinks the ring.
  ASSERT_EQ(call("sceMpegCreate", {kHandle + 4, kData + 0x10000, 65536, kRing}), 0u);
  EXPECT_EQ(call("sceMpegRegistStream", {kHandle + 4, 0, 0}), audio + 1);
  EXPECT_EQ(call("sceMpegDelete", {kHandle}), 0u);
  EXPECT_EQ(word(kRing + 40), 0u);
  EXPECT_EQ(call("sceMpegRegistStream", {kHandle, 0, 0}), kestrin::kMpegErrorUnknown);
}

TEST_F(MpegTest, HostileArgumentsGetTheirCodes) {
  make_instance();
  struct Case {
    const char* function;
    std::vector<uint32_t> args;
    uint32_t expected;
  };
  // Several rows sit right at a limit. A 65536-byte instance at 0x09FF8000 would end at
  // 0x0A008000, past RAM. An access unit at 0x09FFFFF0 has 16 bytes left but needs 24. The audio
  // output at 0x09FFF000 has 4096 bytes left of the 8192 it needs.
  const Case cases[] = {
      {"sceMpegRingbufferQueryMemSize", {0xFFFFFFFF}, kestrin::kMpegErrorInvalid},
      {"sceMpegRingbufferConstruct", {kRing, 0xFFFFFFFF, kPackets, 0, 0, 0}, 0x800200D3},
      {"sceMpegRingbufferConstruct", {kRing, 8, kPackets, 8 * 2152 - 1, 0, 0}, kestrin::kMpegErrorInvalid},
      {"sceMpegRingbufferConstruct", {kUnmapped, 8, kPackets, 8 * 2152, 0, 0}, 0x800200D3},
      {"sceMpegRingbufferPut", {kUnmapped, 1, 1}, kestrin::kMpegErrorInvalid},
      {"sceMpegRingbufferAvailableSize", {kUnmapped}, 0x800200D3},
      {"sceMpegCreate", {kHandle, kData, 65535, kRing}, kestrin::kMpegErrorInvalid},
      {"sceMpegCreate", {kHandle, 0x09FF8000, 65536, kRing}, kestrin::kMpegErrorInvalid},
      {"sceMpegDelete", {0}, 0x800200D3},
      {"sceMpegRegistStream", {kUnmapped, 0, 0}, kestrin::kMpegErrorUnknown},
      {"sceMpegUnRegistStream", {kHandle, 0xFFFFFFFF}, kestrin::kMpegErrorUnknown},
      {"sceMpegFreeAvcEsBuf", {kHandle, 3}, kestrin::kMpegErrorUnknown},
      {"sceMpegInitAu", {kHandle, 1, 0x09FFFFF0}, kestrin::kMpegErrorInvalid},
      {"sceMpegQueryAtracEsSize", {kHandle, kOut, kUnmapped}, kestrin::kMpegErrorInvalid},
      {"sceMpegGetAvcAu", {kHandle, 6, kAu, 0}, kestrin::kMpegErrorUnknown},
      {"sceMpegQueryStreamOffset", {kHandle + 8, kHeader, kOut}, kestrin::kMpegErrorInvalid},
      {"sceMpegQueryStreamOffset", {kHandle, 0x09FFFC00, kOut}, kestrin::kMpegErrorInvalid},
      {"sceMpegQueryStreamSize", {kHeader, kUnmapped}, kestrin::kMpegErrorInvalid},
      {"sceMpegAvcDecode", {kHandle, kAu, 512, kOut, kOut + 4}, kestrin::kMpegErrorInvalid},  // no header
      {"sceMpegAvcDecodeStop", {kHandle + 8, 512, kOut, kOut + 4}, kestrin::kMpegErrorUnknown},
      {"sceMpegAvcDecodeStop", {kHandle, 512, kOut, kUnmapped}, kestrin::kMpegErrorInvalid},
      {"sceMpegAtracDecode", {kHandle, kAu, 0x09FFF000, 0}, kestrin::kMpegErrorInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    // call() takes an initializer list, which cannot be built from a vector, so each row is padded
    // to six arguments. The zeros also keep a short row from seeing the previous row's registers.
    uint32_t a[6] = {};
    std::copy(c.args.begin(), c.args.end(), a);
    EXPECT_EQ(call(c.function, {a[0], a[1], a[2], a[3], a[4], a[5]}), c.expected);
  }
  EXPECT_FALSE(runtime().stopped());
}

// A movie: the PSMF header and the MPEG-PS of the colour test media.
class MovieFileTest : public MpegTest {
 public:
  // The stamps span 89 intervals of 3003 ticks, which makes 90 frames. MOVIE.BIN holds the same
  // bytes and is listed first, so a lookup that ignored the extension would pick it over OP.pmf.
  void SetUp() override {
    const std::string ps = test_support::read_file(kMedia / "colours.mpg");
    PsmfFields f;
    f.size = static_cast<uint32_t>(ps.size());
    set_pts(f.pts_first, 90000);
    set_pts(f.pts_last, 90000 + 89 * 3003);
    f.entries = {{0xE0, 0}, {0xBD, 0}};
    header_ = psmf_header(f);
    Bytes movie = header_;
    movie.insert(movie.end(), ps.begin(), ps.end());
    add_disc_file("MOVIE.BIN", movie);  // right size, wrong extension
    movie_ = add_disc_file("OP.pmf", movie);
    make_instance(64);
    poke(kHeader, header_);
    runtime().memory.write32(kOut + 8, kFrame);  // the destination word
  }
  // The handler takes the address of a word that holds the destination, not the destination
  // itself. The word after it receives 1 when a frame was written and 0 otherwise.
  uint32_t decode(uint32_t width) {
    return call("sceMpegAvcDecode", {kHandle, kAu, width, kOut + 8, kOut + 12});
  }
  Bytes header_;
  std::filesystem::path movie_;
};

TEST_F(MovieFileTest, DecodesFramesAtStride512AndConsumesPackets) {
  ASSERT_EQ(call("sceMpegQueryStreamOffset", {kHandle, kHeader, kOut}), 0u);
  EXPECT_EQ(word(kOut), 2048u);
  ASSERT_EQ(call("sceMpegQueryStreamSize", {kHeader, kOut}), 0u);
  EXPECT_EQ(kestrin::mpeg_contexts().at(kHandle).source_path, movie_);
  const uint32_t total = (word(kOut) + 2047) / 2048;
  runtime().memory.write32(kRing + 12, 64);
  poke(kFrame, Bytes(512 * 272 * 4, 0xEE));

  std::vector<uint64_t> delays;
  for (int n = 1; n <= 3; ++n) {
    const uint64_t before = now();
    ASSERT_EQ(decode(512), 0u);
    delays.push_back(now() - before);
    EXPECT_EQ(word(kOut + 12), 1u);
    // Packets are used up in proportion to the frames shown, over the 89 intervals and rounded
    // down: a total of 60 would give 60 x 3 / 89 = 2 after three frames. The cap matters at frame
    // 90, where the quotient can pass the total.
    EXPECT_EQ(word(kRing + 12), 64 - std::min<uint32_t>(total * n / 89, total));
  }
  EXPECT_EQ(delays, (std::vector<uint64_t>{3600, 5400, 5400}));
  EXPECT_EQ(tervalo::movie_frame_destinations(), (std::set<uint32_t>{kFrame & 0x1FFFFFFF}));
  for (uint32_t y : {0u, 135u, 271u}) {
    const Bytes row = peek(kFrame + y * 2048, 2048);
    for (uint32_t x : {0u, 479u}) {
      EXPECT_NEAR(row[x * 4], 0xC8, 4);
      EXPECT_NEAR(row[x * 4 + 1], 0x28, 4);
      EXPECT_NEAR(row[x * 4 + 2], 0x28, 4);
      EXPECT_EQ(row[x * 4 + 3], 255);
    }
    // A row is 512 x 4 = 2048 bytes, of which the picture fills 480 x 4 = 1920. The last 128 must
    // keep the 0xEE fill, as a game may store other data there.
    EXPECT_EQ(Bytes(row.begin() + 1920, row.end()), Bytes(128, 0xEE)) << "row " << y;
  }

  // Run to the end: 90 frames, then no frame.
  int frames = 3;
  while (decode(0) == 0) ++frames;
  EXPECT_EQ(frames, 90);
  EXPECT_EQ(word(kOut + 12), 0u);
  EXPECT_TRUE(kestrin::mpeg_contexts().at(kHandle).video_ended);
  EXPECT_EQ(word(kRing + 12), 64 - total);

  // Audio of a movie without ATRAC: silence, a stamp and a 3000 us delay.
  // The file is searched for audio once, not at every call, and one line
  // says the movie plays silent.
  poke(kFrame, Bytes(8192, 0x11));
  const uint64_t before = now();
  test_support::ScopedEnv diag("TERVALO_MPEG_DIAG", "1");
  testing::internal::CaptureStderr();
  for (int n = 0; n < 3; ++n) ASSERT_EQ(call("sceMpegAtracDecode", {kHandle, kAu, kFrame, 0}), 0u);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(now() - before, 3 * 3000u);
  EXPECT_EQ(peek(kFrame, 8192), Bytes(8192, 0));
  EXPECT_EQ(timestamp(kAu), 90000u);
  const std::string search =
      "[pmf-audio] substream=0 elementary=0 bytes\n"
      "[pmf-audio] " + movie_.string() + ": substream 0 is not in the file; the movie plays silent\n";
  // Only the start of the log is compared, because other diagnostic lines may follow. The next
  // check makes sure the audio search is not among them.
  EXPECT_EQ(log.substr(0, search.size()), search);
  EXPECT_EQ(log.find("[pmf-audio]", search.size()), std::string::npos) << log;  // not again
}

TEST_F(MovieFileTest, StridesAndDestinationsAreChecked) {
  ASSERT_EQ(call("sceMpegQueryStreamOffset", {kHandle, kHeader, kOut}), 0u);
  EXPECT_EQ(decode(479), kestrin::kMpegErrorBadWidth);
  // In 32 bits this product wraps to exactly 0, which would pass a bounds check, so the size has
  // to be worked out in a wider type.
  EXPECT_EQ(decode(0x40000000), kestrin::kMpegErrorInvalid);  // stride x 272 x 4 passes 2^32
  runtime().memory.write32(kOut + 8, 0x0A000000 - 480 * 272 * 4 + 4);  // runs off the end of RAM
  EXPECT_EQ(decode(0), kestrin::kMpegErrorInvalid);
  runtime().memory.write32(kOut + 8, 0);
  EXPECT_EQ(decode(0), kestrin::kMpegErrorInvalid);
  runtime().memory.write32(kOut + 8, 0x0A000000 - 480 * 272 * 4);  // ends exactly at the end
  EXPECT_EQ(decode(0), 0u);

  // A header for a file that is not on the disc: offset given, no frames.
  Bytes other = header_;
  // One flipped bit is enough for the header to match neither file on the disc.
  other[15] ^= 1;
  poke(kHeader, other);
  testing::internal::CaptureStderr();
  ASSERT_EQ(call("sceMpegQueryStreamOffset", {kHandle, kHeader, kOut}), 0u);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("no disc movie matches"), std::string::npos);
  EXPECT_TRUE(tervalo::movie_frame_destinations().empty());
  const uint64_t before = now();
  EXPECT_EQ(decode(0), kestrin::kMpegErrorNoFrame);
  EXPECT_EQ(now(), before);

  // Bad headers write 0.
  Bytes bad = header_;
  bad[10] = 1;  // offset not a multiple of 2048
  poke(kHeader, bad);
  EXPECT_EQ(call("sceMpegQueryStreamOffset", {kHandle, kHeader, kOut}), kestrin::kMpegErrorUnknown);
  // The word still held 2048 from the query before, so 0 proves that the failing call wrote it.
  EXPECT_EQ(word(kOut), 0u);
  EXPECT_EQ(call("sceMpegQueryStreamSize", {kHeader, kOut}), kestrin::kMpegErrorUnknown);
}

TEST_F(MovieFileTest, AMovieWithoutLengthConsumesEveryPacketAtItsFirstFrame) {
  Bytes header = header_;
  // The first stamp takes bytes 84 to 89 and the last one bytes 90 to 95. Equal stamps give a
  // length of zero, which leaves nothing to spread the packets over. The second decode below must
  // not take them again.
  std::copy_n(header.begin() + 84, 6, header.begin() + 90);  // last stamp = first
  Bytes movie = header;
  const std::string ps = test_support::read_file(kMedia / "colours.mpg");
  movie.insert(movie.end(), ps.begin(), ps.end());
  add_disc_file("SHORT.PMF", movie);
  poke(kHeader, header);
  ASSERT_EQ(call("sceMpegQueryStreamOffset", {kHandle, kHeader, kOut}), 0u);
  runtime().memory.write32(kRing + 12, 64);
  ASSERT_EQ(decode(0), 0u);
  EXPECT_EQ(word(kRing + 12), 64 - (ps.size() + 2047) / 2048);
  ASSERT_EQ(decode(0), 0u);
  EXPECT_EQ(word(kRing + 12), 64 - (ps.size() + 2047) / 2048);

  // The same header again keeps the decoder; another movie's resets it.
  const kestrin::MpegContext& context = kestrin::mpeg_contexts().at(kHandle);
  ASSERT_EQ(call("sceMpegQueryStreamOffset", {kHandle, kHeader, kOut}), 0u);
  EXPECT_EQ(context.decoded_frames, 2u);
  EXPECT_FALSE(tervalo::movie_frame_destinations().empty());
  poke(kHeader, header_);
  ASSERT_EQ(call("sceMpegQueryStreamOffset", {kHandle, kHeader, kOut}), 0u);
  EXPECT_EQ(context.decoded_frames, 0u);
  EXPECT_EQ(context.source_path, movie_);
  EXPECT_TRUE(tervalo::movie_frame_destinations().empty());
}

// A header that declares 320x176 over a 480x272 stream: the stream is
// refused with one line and the movie shows no frames.
TEST_F(MovieFileTest, AStreamLargerThanItsHeaderGivesNoFrames) {
  const std::string ps = test_support::read_file(kMedia / "colours.mpg");
  PsmfFields f;
  f.size = static_cast<uint32_t>(ps.size());
  // Sizes are in blocks of 16 pixels: 20 x 16 = 320 and 11 x 16 = 176.
  f.width16 = 20;
  f.height16 = 11;
  Bytes movie = psmf_header(f);
  poke(kHeader, movie);
  movie.insert(movie.end(), ps.begin(), ps.end());
  const auto path = add_disc_file("SMALL.PMF", movie);
  ASSERT_EQ(call("sceMpegQueryStreamOffset", {kHandle, kHeader, kOut}), 0u);
  testing::internal::CaptureStderr();
  EXPECT_EQ(decode(0), kestrin::kMpegErrorNoFrame);
  EXPECT_EQ(decode(0), kestrin::kMpegErrorNoFrame);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[media] " + path.string() +
                ": video of 480x272 is larger than the 320x176 allowed; the stream is not decoded\n");
  EXPECT_EQ(word(kOut + 12), 0u);
}

TEST_F(MovieFileTest, AMovieFileOfGarbageGivesNoFrames) {
  PsmfFields f;
  f.size = 64 * 1024;
  f.version = "0012";
  Bytes header = psmf_header(f);
  Bytes file = header;
  for (uint32_t i = 0; i < f.size; ++i) file.push_back(static_cast<uint8_t>(i * 7919 >> 3));
  add_disc_file("GARBAGE.PMF", file);
  poke(kHeader, header);
  ASSERT_EQ(call("sceMpegQueryStreamOffset", {kHandle, kHeader, kOut}), 0u);
  // The header alone ties the file to the instance, so garbage after it shows up only at the
  // decode. That failure must cost neither packets nor virtual time.
  EXPECT_FALSE(kestrin::mpeg_contexts().at(kHandle).source_path.empty());
  runtime().memory.write32(kRing + 12, 10);
  const uint64_t before = now();
  EXPECT_EQ(decode(0), kestrin::kMpegErrorNoFrame);
  EXPECT_EQ(word(kOut + 12), 0u);
  EXPECT_EQ(now(), before);
  EXPECT_EQ(word(kRing + 12), 10u);
}

// A movie whose sound is 48,000 tiny ATRAC3plus frames of noise, each of
// which FFmpeg's decoder may turn into 2048 samples (decoded whole at open,
// 375 MB): the sound is decoded as calls need it, one frame held at a time,
// FFmpeg's complaints are cut to a few lines, and the video goes on.
TEST_F(MovieFileTest, HostileMovieSoundIsDecodedAsCallsNeedIt) {
  std::vector<Bytes> pieces;
  // A fixed seed gives the same noise in each run, and the unsigned multiplication wraps by
  // definition.
  uint32_t noise = 12345;
  for (int piece = 0; piece < 20; ++piece) {
    Bytes frames;
    for (int n = 0; n < 2400; ++n) {
      frames.insert(frames.end(), {0x0F, 0xD0, 0, 1, 0, 0, 0, 0});  // 24-byte frames
      for (int i = 0; i < 16; ++i) {
        noise = noise * 1103515245 + 12345;
        frames.push_back(static_cast<uint8_t>(noise >> 24));
      }
    }
    pieces.push_back(frames);
  }
  const std::string video = test_support::read_file(kMedia / "colours.mpg");
  Bytes ps(video.begin(), video.end());
  const Bytes sound = movie_with_substream(0, pieces);
  ps.insert(ps.end(), sound.begin(), sound.end());
  PsmfFields f;
  f.size = static_cast<uint32_t>(ps.size());
  set_pts(f.pts_first, 90000);
  set_pts(f.pts_last, 90000 + 89 * 3003);
  Bytes movie = psmf_header(f);
  poke(kHeader, movie);
  movie.insert(movie.end(), ps.begin(), ps.end());
  add_disc_file("NOISE.PMF", movie);
  ASSERT_EQ(call("sceMpegQueryStreamOffset", {kHandle, kHeader, kOut}), 0u);

  testing::internal::CaptureStderr();
  for (int n = 0; n < 40; ++n) {
    ASSERT_EQ(call("sceMpegAtracDecode", {kHandle, kAu, kFrame + 0x10000, 0}), 0u);
  }
  ASSERT_EQ(decode(0), 0u);
  const std::string log = testing::internal::GetCapturedStderr();
  const kestrin::PmfAudioDecoder& audio = *kestrin::mpeg_contexts().at(kHandle).audio;
  EXPECT_EQ(audio.elementary.size(), 48000u * 24);
  // Capacity is checked rather than size because a vector keeps its largest allocation, so a
  // buffer that had once grown beyond one frame would still show it.
  EXPECT_LE(audio.pcm.capacity(), 8192u);
  EXPECT_LE(std::count(log.begin(), log.end(), '\n'), static_cast<long>(kestrin::kShownDecodeLines)) << log;
  EXPECT_EQ(word(kOut + 12), 1u);  // a video frame came out
}

TEST_F(MovieFileTest, AudioTakesTheEarliestRegisteredAudioStream) {
  ASSERT_EQ(call("sceMpegQueryStreamOffset", {kHandle, kHeader, kOut}), 0u);
  // Enough streams that the hash map's order differs from registration.
  for (uint32_t number : {7u, 3u, 9u, 1u, 5u, 2u, 8u, 4u, 6u, 0u}) {
    call("sceMpegRegistStream", {kHandle, 15, 30 + number});
    call("sceMpegRegistStream", {kHandle, 1, number});
  }
  ASSERT_EQ(call("sceMpegAtracDecode", {kHandle, kAu, kFrame, 0}), 0u);
  // Number 7 is the first stream of type 1. Number 37 was registered before it, but as type 15, so
  // it does not count as audio.
  EXPECT_EQ(kestrin::mpeg_contexts().at(kHandle).audio_substream, 7u);
}

}  // namespace
}  // namespace media_test
