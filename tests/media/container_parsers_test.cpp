/*
 * Builds small media containers byte by byte in memory and checks what the parsers make of them:
 * ATRAC sound in RIFF, clips packed in an archive, a program stream's private packets, ATRAC3plus
 * frames and the PSMF header. The helpers write well-formed pieces, which the tests then join, cut
 * short or alter. Sizes and fill bytes are chosen so that a wrong offset, length or resync shows
 * up as a different number.
 */
#include "media/container_parsers.h"

#include <gtest/gtest.h>

#include "tests/media/riff_writer.h"

namespace media_test {
namespace {

using kestrin::AtracRiffInfo;
using kestrin::parse_atrac_riff;

// The parsers are checked for sizes and offsets, not sound, so one repeated byte will do as the
// payload.
Bytes data_of(size_t n) { return Bytes(n, 0x55); }

TEST(AtracRiffTest, HeaderTable) {
  struct Case {
    const char* name;
    Bytes bytes;
    // When false, the loop checks only that no info came back; plus and total are then fillers.
    bool ok;
    bool plus;
    // The fact count when it is not 0, otherwise whole blocks times samples per frame: 384 * 3
    // bytes at block align 384 are 3 frames, and 3 x 2048 = 6144.
    uint32_t total;
  };
  const Case cases[] = {
      {"ATRAC3 without fact: frames x 1024",
       riff({chunk("fmt ", fmt_payload(0x270, 2, 44100, 192)), chunk("data", data_of(192 * 5))}), true,
       false, 5 * 1024},
      {"extensible 384 is ATRAC3plus: frames x 2048",
       riff({chunk("fmt ", fmt_payload(0xFFFE, 2, 44100, 384, true)), chunk("data", data_of(384 * 3))}),
       true, true, 3 * 2048},
      {"extensible 376 is ATRAC3",
       riff({chunk("fmt ", fmt_payload(0xFFFE, 2, 44100, 376, true)), chunk("data", data_of(376 * 2))}),
       true, false, 2 * 1024},
      {"fact gives the total",
       riff({chunk("fmt ", fmt_payload(0x270, 1, 22050, 96)), chunk("fact", fact_payload(777)),
             chunk("data", data_of(96))}),
       true, false, 777},
      {"fact of 0 falls back to frames",
       riff({chunk("fmt ", fmt_payload(0x270, 1, 22050, 96)), chunk("fact", fact_payload(0)),
             chunk("data", data_of(96 * 4))}),
       true, false, 4 * 1024},
      {"RIFF size 0xFFFFFFF8",
       riff({chunk("fmt ", fmt_payload(0x270, 2, 44100, 192)), chunk("data", data_of(192))}, 0xFFFFFFF8),
       false, false, 0},
      {"PCM format tag", riff({chunk("fmt ", fmt_payload(1, 2, 44100, 4)), chunk("data", data_of(4))}),
       false, false, 0},
      {"three channels",
       riff({chunk("fmt ", fmt_payload(0x270, 3, 44100, 192)), chunk("data", data_of(192))}), false, false, 0},
      {"rate 0", riff({chunk("fmt ", fmt_payload(0x270, 2, 0, 192)), chunk("data", data_of(192))}), false,
       false, 0},
      {"block align 0", riff({chunk("fmt ", fmt_payload(0x270, 2, 44100, 0)), chunk("data", data_of(8))}),
       false, false, 0},
      {"no data chunk", riff({chunk("fmt ", fmt_payload(0x270, 2, 44100, 192))}), false, false, 0},
      {"no fmt chunk", riff({chunk("data", data_of(192))}), false, false, 0},
      {"short fmt chunk", riff({chunk("fmt ", Bytes(14, 0)), chunk("data", data_of(192))}), false, false, 0},
      {"twelve bytes", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, false, false, 0},
      {"not WAVE", [] {
         Bytes b = riff({chunk("fmt ", fmt_payload(0x270, 2, 44100, 192)), chunk("data", data_of(192))});
         // Byte 8 follows the 4-byte RIFF id and the 4-byte size, so this spoils the first letter
         // of WAVE.
         b[8] = 'X';
         return b;
       }(),
       false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<AtracRiffInfo> info = parse_atrac_riff(c.bytes);
    // A mismatch has to end the test here, because the checks below read through the optional.
    ASSERT_EQ(info.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(info->atrac3plus, c.plus);
    EXPECT_EQ(info->total_samples, c.total);
    EXPECT_EQ(info->file_size, c.bytes.size());
  }
}

TEST(AtracRiffTest, DataChunkRunningPastTheBufferStillCountsAndLoopsAreRead) {
  // The game loads only the start of a file: the data chunk is cut off.
  Bytes whole = riff({chunk("fmt ", fmt_payload(0x270, 2, 44100, 192)), chunk("fact", fact_payload(4096)),
                      chunk("smpl", smpl_payload(100, 3000)), chunk("data", data_of(192 * 40))});
  // The data payload is the last thing in the file, so its offset is the total less its 7680
  // bytes.
  const size_t data_at = whole.size() - 192 * 40;
  // Keeps all the headers and 100 of the 7680 data bytes; the sizes expected below are the
  // declared ones, not those of this buffer.
  Bytes start(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(data_at + 100));
  const auto info = parse_atrac_riff(start);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->data_offset, data_at);
  EXPECT_EQ(info->data_size, 192u * 40);
  EXPECT_EQ(info->file_size, whole.size());
  EXPECT_EQ(info->loop_start, 100);
  EXPECT_EQ(info->loop_end, 3000);
}

TEST(AtracRiffTest, SmplWithoutLoopsLeavesNoLoopAndHugeChunkSizesDoNotWrap) {
  const auto no_loop = parse_atrac_riff(riff({chunk("fmt ", fmt_payload(0x270, 2, 44100, 192)),
                                              chunk("smpl", smpl_payload(5, 9, false)),
                                              chunk("data", data_of(192))}));
  ASSERT_TRUE(no_loop);
  // A smpl chunk alone does not set a loop; -1 marks its absence.
  EXPECT_EQ(no_loop->loop_start, -1);
  EXPECT_EQ(no_loop->loop_end, -1);

  // A chunk size of 0xFFFFFFF8 would bring a 32-bit walk back to offset 12
  // and loop there; the walk ends at the span instead.
  Bytes b = riff({chunk("fmt ", fmt_payload(0x270, 2, 44100, 192)), chunk("junk", Bytes(8, 0), 0xFFFFFFF8),
                  chunk("data", data_of(192))});
  // The data chunk sits behind the junk one and is not reached, so the result is empty as for a
  // file without data.
  EXPECT_FALSE(parse_atrac_riff(b));
}

TEST(RiffClipScanTest, FindsClipsThatFitAtAnyOffset) {
  const Bytes clip = riff({chunk("fmt ", fmt_payload(0x270, 2, 44100, 192)), chunk("data", data_of(192))});
  // Three bytes in front put the clip at an odd offset, which a scan in steps of 2 or 4 would
  // miss.
  Bytes archive(3, 0xEE);
  archive.insert(archive.end(), clip.begin(), clip.end());
  archive.push_back(0);
  archive.insert(archive.end(), clip.begin(), clip.end() - 10);  // declared size runs past the end
  const auto clips = kestrin::scan_riff_clips(archive);
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_EQ(clips[0].offset, 3u);
  EXPECT_EQ(clips[0].size, clip.size());
}

// ---- program stream --------------------------------------------------------

Bytes pack_header(uint8_t stuffing) {
  // The low three bits of the last byte hold the stuffing count, so it must be 0 to 7: 3 gives
  // 0xFB and three 0xFF bytes after it.
  Bytes b = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 1, 0x89, 0xC3, static_cast<uint8_t>(0xF8 | stuffing)};
  b.insert(b.end(), stuffing, 0xFF);
  return b;
}

Bytes pes(uint8_t code, const Bytes& body) {
  // The 16-bit big-endian length counts only the body, which must therefore stay below 65536
  // bytes.
  Bytes b = {0, 0, 1, code, static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())};
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// A private-stream-1 packet: 3 header bytes with a header-data length of 2,
// then the substream id, three bytes, and the payload.
Bytes private_packet(uint8_t substream, const Bytes& payload) {
  // 0xAA and 0xBB are the two header-data bytes. A reader that ignored the length of 2 would take
  // 0xAA for the substream id.
  Bytes body = {0x81, 0x80, 2, 0xAA, 0xBB, substream, 1, 2, 3};
  body.insert(body.end(), payload.begin(), payload.end());
  return pes(0xBD, body);
}

TEST(ProgramStreamTest, KeepsOneSubstreamAndStopsAtATruncatedPacket) {
  Bytes ps = pack_header(3);
  // The 0xE0 packet carries a private-stream start code in its body, so it must be skipped by its
  // length. The 0xB9 code has no length field, and the walk goes on after it to reach the 12.
  for (const Bytes& part : {private_packet(0, {10, 11}), pes(0xE0, {0, 0, 1, 0xBD, 9, 9}),
                            private_packet(1, {50}), Bytes{0, 0, 1, 0xB9}, private_packet(0, {12})}) {
    ps.insert(ps.end(), part.begin(), part.end());
  }
  Bytes truncated = private_packet(0, {13, 14, 15});
  // The packet now declares one byte more than is left; it is dropped whole, so 13 and 14 do not
  // appear either.
  truncated.pop_back();
  ps.insert(ps.end(), truncated.begin(), truncated.end());

  EXPECT_EQ(kestrin::extract_private_substream(ps, 0), (Bytes{10, 11, 12}));
  EXPECT_EQ(kestrin::extract_private_substream(ps, 1), (Bytes{50}));
  // Cut to 8 bits, 256 would match substream 0.
  EXPECT_TRUE(kestrin::extract_private_substream(ps, 256).empty());
  EXPECT_TRUE(kestrin::extract_private_substream(Bytes{0, 0, 1, 0xBA, 0}, 0).empty());
}

// ---- ATRAC3plus frames --------------------------------------------------------

// A frame of `size` bytes (header included; size = n x 8 + 16).
Bytes atrac3plus_frame(size_t size, uint8_t fill) {
  // The size must be 16 plus a multiple of 8, and no less than 16 or the subtraction wraps; 48
  // gives n = 4.
  const size_t n = (size - 16) / 8;
  // n is split into two high bits in byte 2 and eight low bits in byte 3.
  Bytes f = {0x0F, 0xD0, static_cast<uint8_t>(n >> 8 & 3), static_cast<uint8_t>(n), 0, 0, 0, 0};
  f.resize(size, fill);
  return f;
}

TEST(Atrac3PlusSplitTest, SplitsAtTheFirstFrameSizeAndCountsResyncs) {
  Bytes stream = {1, 2, 3};  // leading junk is skipped without a resync
  // 0x0F 0x11 shares only its first byte with the frame marker 0x0F 0xD0, so both bytes have to be
  // compared. The last 20 bytes are too few for a 48-byte frame.
  for (const Bytes& part : {atrac3plus_frame(48, 1), Bytes{9, 9, 9, 9, 9}, atrac3plus_frame(48, 2),
                            Bytes{0x0F, 0x11}, atrac3plus_frame(48, 3), Bytes(20, 7)}) {
    stream.insert(stream.end(), part.begin(), part.end());
  }
  const kestrin::Atrac3PlusSplit split = kestrin::split_atrac3plus_frames(stream);
  EXPECT_EQ(split.frame_size, 48u);
  ASSERT_EQ(split.frames.size(), 3u);
  EXPECT_EQ(split.resyncs, 2u);  // the junk after frames 1 and 2; the short tail ends the split
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(split.frames[i].payload_size, 40u);
    // Each frame is filled with its own number, so this shows that the offset points past the
    // 8-byte header: 3 + 8 = 11 for the first frame.
    EXPECT_EQ(stream[split.frames[i].payload_offset], i + 1);
  }
  // Seven bytes cannot hold the 8-byte header; a frame size of 0 means no frame was found.
  EXPECT_EQ(kestrin::split_atrac3plus_frames(Bytes{0x0F, 0xD0, 0, 0, 0, 0, 0}).frame_size, 0u);
}

// ---- PSMF header --------------------------------------------------------------

TEST(PsmfHeaderTest, ReadsFieldsWithTheFirstStampByteShiftedBy36) {
  PsmfFields f;
  f.version = "0014";
  f.offset = 4096;
  f.size = 123456;
  const uint8_t first[6] = {1, 0, 0, 0, 0, 5};  // 2^36 + 5
  const uint8_t last[6] = {0, 2, 0, 0, 0, 0};   // 2 x 2^32
  std::copy_n(first, 6, f.pts_first);
  std::copy_n(last, 6, f.pts_last);
  f.width16 = 30;
  f.height16 = 17;
  const auto info = kestrin::parse_psmf_header(psmf_header(f));
  ASSERT_TRUE(info);
  // The four characters read as a little-endian word: '0' is 0x30 and ends up lowest, '4' is 0x34
  // and ends up highest.
  EXPECT_EQ(info->version, 0x34313030u);
  EXPECT_EQ(info->stream_offset, 4096u);
  EXPECT_EQ(info->stream_size, 123456u);
  // Six plain big-endian bytes would give 2^40 + 5; the first byte is shifted by 36, only 4 bits
  // above the second.
  EXPECT_EQ(info->first_pts, (uint64_t{1} << 36) + 5);
  EXPECT_EQ(info->last_pts, uint64_t{2} << 32);
  // The header stores the size in units of 16 pixels: 30 x 16 = 480 and 17 x 16 = 272.
  EXPECT_EQ(info->width, 480u);
  EXPECT_EQ(info->height, 272u);

  PsmfFields version_0016;
  version_0016.version = "0016";
  Bytes bad_version = psmf_header(version_0016);
  EXPECT_FALSE(kestrin::parse_psmf_header(bad_version));
  Bytes short_header = psmf_header(PsmfFields{});
  // One missing byte is enough for the header to be refused.
  short_header.pop_back();
  EXPECT_FALSE(kestrin::parse_psmf_header(short_header));
  Bytes bad_magic = psmf_header(PsmfFields{});
  bad_magic[0] = 'X';
  EXPECT_FALSE(kestrin::parse_psmf_header(bad_magic));
}

}  // namespace
}  // namespace media_test
