/*
 * Exercises the sceAtrac calls as a guest program would make them, with synthetic RIFF files built
 * from sine PCM. A test puts a file on the disc, copies its first bytes to guest memory and takes
 * an id; the set call looks for the disc file or archive clip that matches those bytes, and
 * decoding then reads from that source. Results are checked in three places: the returned code,
 * the words written to guest memory and the slot behind the id. The disc file therefore has to be
 * added before the id is taken, or the id has no source.
 */
#include "media/atrac.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/media/movie_fixture.h"

namespace media_test {
namespace {

// The buffer, PCM and output areas lie 1 MiB apart, so the small files and the 4096 bytes of a
// decode cannot run into each other.
constexpr uint32_t kBuffer = 0x08900000;
constexpr uint32_t kPcm = 0x08A00000;
constexpr uint32_t kOut = 0x08B00000;  // sample count, finish, remaining at +0, +4, +8
// An address outside guest RAM, for the rows that expect a pointer or data error.
constexpr uint32_t kUnmapped = 0x0C000000;

class AtracTest : public MovieTest {
 public:
  // Puts the first `read` bytes of `file` in the guest buffer and takes an id.
  uint32_t set_halfway(const Bytes& file, uint32_t read, uint32_t capacity) {
    // read must not exceed the file size, because the range is cut with plain iterator arithmetic.
    // Only these bytes are written, so guest memory beyond them keeps what an earlier call left
    // there.
    poke(kBuffer, Bytes(file.begin(), file.begin() + read));
    return call("sceAtracSetHalfwayBufferAndGetID", {kBuffer, read, capacity});
  }
  // Returns the code of the call; the sample count, finish flag and remaining frames land at kOut.
  // Each call reuses the same PCM and output words, so they have to be read before the next one.
  uint32_t decode(uint32_t id) {
    return call("sceAtracDecodeData", {id, kPcm, kOut, kOut + 4, kOut + 8});
  }
  uint32_t samples() { return word(kOut); }
  uint32_t finish() { return word(kOut + 4); }
  uint32_t remaining() { return word(kOut + 8); }

  // Decodes until the end code; the PCM of every call, joined.
  Bytes decode_all(uint32_t id, int* calls) {
    Bytes all;
    // The limit of 100 calls keeps a stream that never ends from hanging the test. Any non-zero
    // code stops the loop, not just the end code, and *calls is left at the number of decodes that
    // succeeded.
    for (*calls = 0; *calls < 100; ++*calls) {
      if (decode(id) != 0) break;
      // A sample is one stereo frame of two 16-bit values, 4 bytes, so a full call of 1024 samples
      // gives 4096 bytes.
      const Bytes got = peek(kPcm, samples() * 4);
      all.insert(all.end(), got.begin(), got.end());
    }
    return all;
  }
};

TEST_F(AtracTest, TheSourceIsADirectFileOrAClipInsideASoundArchive) {
  const Bytes pcm = sine_pcm(3000);
  const Bytes file = standin_atrac3(pcm);
  Bytes other_pcm = pcm;
  // Flipping one bit keeps the size equal, so OTHER.AT3 can be told apart only by comparing its
  // bytes with the buffer.
  other_pcm[50] ^= 1;  // inside the first 256 bytes of the file
  const Bytes other = standin_atrac3(other_pcm);

  add_disc_file("SAME_SIZE.WAV", file);            // wrong extension
  add_disc_file("OTHER.AT3", other);              // same size, other bytes
  const auto direct = add_disc_file("bgm01.at3", file);
  const uint32_t id = set_halfway(file, 2048, 8192);
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(kestrin::atrac_slots()[0].source_id, direct.string());

  // A clip at offset 5 of an archive that enters the disc after the index
  // was first built.
  testing::internal::CaptureStderr();
  // No file on the disc holds 2999 samples, so the search fails. The id is still handed out, with
  // an empty source and a line on stderr.
  const uint32_t missing = set_halfway(standin_atrac3(sine_pcm(2999)), 2048, 8192);
  EXPECT_EQ(kestrin::atrac_slots()[missing].source_id, "");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("no disc file matches the buffer"),
            std::string::npos);
  // Five bytes before the clip and seven after it make both ends matter: the clip starts at 5 and
  // stops short of the end of the archive, so its length has to come from its own header.
  Bytes archive(5, 0xAB);
  Bytes clip = standin_atrac3(sine_pcm(2000, 5000.0));
  archive.insert(archive.end(), clip.begin(), clip.end());
  archive.insert(archive.end(), 7, 0xCD);
  const auto am = add_disc_file("SE.AM", archive);
  // The first 300 bytes of the clip are enough to find it in the archive.
  const uint32_t from_clip = set_halfway(clip, 300, 8192);
  // The source is an FFmpeg subfile URL, where start and end are byte offsets in the archive and
  // end is exclusive.
  EXPECT_EQ(kestrin::atrac_slots()[from_clip].source_id,
            "subfile,,start,5,end," + std::to_string(5 + clip.size()) + ",,:file:" + am.string());
  int calls = 0;
  const Bytes decoded = decode_all(from_clip, &calls);
  const Bytes clip_pcm(clip.end() - 8000, clip.end());
  EXPECT_EQ(decoded, clip_pcm);
}

TEST_F(AtracTest, TruncatedFilesAndClipsAreNoSource) {
  const Bytes file = standin_atrac3(sine_pcm(3000));
  add_disc_file("CUT.AT3", Bytes(file.begin(), file.end() - 100));  // shorter than its header says
  Bytes archive(9, 0);
  archive.insert(archive.end(), file.begin(), file.end() - 1);  // the clip runs past the archive
  add_disc_file("CUT.AM", archive);
  // The capture is thrown away; it only keeps the message about the missing source out of the test
  // output.
  testing::internal::CaptureStderr();
  const uint32_t id = set_halfway(file, 1024, 4096);
  testing::internal::GetCapturedStderr();
  // Neither candidate is accepted, although the 1024 bytes in the buffer match both of them.
  // Taking the id succeeds all the same, and the failure shows up at the first decode.
  EXPECT_EQ(kestrin::atrac_slots()[id].source_id, "");
  EXPECT_EQ(decode(id), kestrin::kAtracErrorNoSource);
}

TEST_F(AtracTest, DecodesTheFileTwiceWithOneLoopThenEnds) {
  const Bytes pcm = sine_pcm(3000);
  const Bytes file = standin_atrac3(pcm);
  add_disc_file("BGM.AT3", file);
  poke(kBuffer, file);
  const uint32_t id = call("sceAtracSetDataAndGetID", {kBuffer, static_cast<uint32_t>(file.size())});
  ASSERT_EQ(id, 0u);
  // The number counts repeats, not passes: 1 plays the file twice.
  ASSERT_EQ(call("sceAtracSetLoopNum", {id, 1}), 0u);

  ASSERT_EQ(decode(id), 0u);
  EXPECT_EQ(samples(), 1024u);  // ATRAC3: 1024 samples a call
  EXPECT_EQ(finish(), 0u);
  EXPECT_EQ(remaining(), 0xFFFFFFFFu);  // the whole file is in the buffer
  int calls = 0;
  Bytes rest = decode_all(id, &calls);
  Bytes all = peek(kPcm, 0);
  Bytes first = pcm;
  // The first decode already took 1024 samples, 4096 bytes, off the first pass. What is left is
  // 1976 samples of it followed by all 3000 of the second pass, and the join between the passes
  // must neither drop nor repeat a sample.
  first.erase(first.begin(), first.begin() + 4096);
  Bytes expected = first;
  expected.insert(expected.end(), pcm.begin(), pcm.end());
  EXPECT_EQ(rest, expected);
  // These words come from the call that returned the end code, which ended decode_all: it reports
  // no samples and the finish flag, and asking again gives the same code.
  EXPECT_EQ(finish(), 1u);
  EXPECT_EQ(samples(), 0u);
  EXPECT_EQ(decode(id), kestrin::kAtracErrorEnd);
}

TEST_F(AtracTest, EndlessLoopWithoutALoopRegionEndsWithItsLine) {
  const Bytes pcm = sine_pcm(1500);
  // Only fmt and data chunks: with neither a sample count nor a loop region, the decoder has to
  // work from the block size of 4 and the data length.
  const Bytes file = riff({chunk("fmt ", fmt_payload(0xFFFE, 2, 44100, 4, true)), chunk("data", pcm)});
  const auto path = add_disc_file("NOLOOP.AT3", file);
  poke(kBuffer, file);
  const uint32_t id = call("sceAtracSetDataAndGetID", {kBuffer, static_cast<uint32_t>(file.size())});
  // 0xFFFFFFFF is -1, an endless loop, and the log below prints it as signed.
  ASSERT_EQ(call("sceAtracSetLoopNum", {id, 0xFFFFFFFF}), 0u);
  // Without a fact chunk: 6000 bytes / 4 x 1024 samples, more than the file
  // holds, so the stream runs dry first.
  int calls = 0;
  // Has to be set before the first decode, because the line for that call, at position 1024, is
  // one of those checked.
  test_support::ScopedEnv diag("TERVALO_ATRAC_DIAG", "1");
  testing::internal::CaptureStderr();
  const Bytes all = decode_all(id, &calls);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(all, pcm);
  // The message says in Portuguese that the stream ended without a loop region and that the loop
  // count was ignored. It is matched to the letter, so a change of wording in the decoder has to
  // be made here too.
  EXPECT_NE(log.find("[atrac] fim de stream sem regiao de loop: " + path.string() +
                     " (loop_num=-1 ignorado)\n"),
            std::string::npos);
  EXPECT_NE(log.find("[atrac] decode id=0 samples=1024 stream_channels=2 stream_rate=44100 position=1024 "
                     "finish=0 buffered_frames=-1\n"),
            std::string::npos);
}

TEST_F(AtracTest, StreamingBookkeeping) {
  const Bytes file = standin_atrac3(sine_pcm(6000));  // 24000 data bytes
  add_disc_file("S.AT3", file);
  const uint32_t id = set_halfway(file, 4096, 8192);
  ASSERT_EQ(id, 0u);
  const kestrin::AtracSlot& slot = kestrin::atrac_slots()[0];
  const uint32_t data_offset = slot.riff.data_offset;
  // The header does not count as buffered audio but does count as read from the file, so the two
  // counters differ by data_offset from the start.
  EXPECT_EQ(slot.buffered_bytes, 4096 - data_offset);
  EXPECT_EQ(slot.file_bytes_read, 4096u);

  struct Step {
    const char* what;
    uint32_t add;          // bytes added after the info call (UINT32_MAX: no info call, add 1)
    uint32_t expect_add;   // v0 of the add
    uint32_t writable;     // offered by the info call
    uint32_t file_offset;  // reported by it
  };
  // The buffered audio is 4096 - data_offset, so the room is 4096 + data_offset. The offer is
  // still only 4096: it stops at the end of the buffer, and the rest follows from its start with
  // the next offer.
  const uint32_t room = 8192 - (4096 - data_offset);
  const Step steps[] = {
      {"offer the room to the end of the buffer", 4096, 0, std::min(room, 4096u), 4096},
      {"a second add needs a new offer", UINT32_MAX, kestrin::kAtracErrorTooMuchData, 0, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.add == UINT32_MAX) {
      // The accepted add of the previous step used up the offer, so even one byte is refused until
      // the info call is made again. The order of the steps therefore matters.
      EXPECT_EQ(call("sceAtracAddStreamData", {id, 1}), step.expect_add);
      continue;
    }
    ASSERT_EQ(call("sceAtracGetStreamDataInfo", {id, kOut, kOut + 4, kOut + 8}), 0u);
    EXPECT_EQ(word(kOut), kBuffer + 4096);
    EXPECT_EQ(word(kOut + 4), step.writable);
    EXPECT_EQ(word(kOut + 8), step.file_offset);
    // One byte above the offer is refused without spending it, since the add of the exact amount
    // right after it succeeds.
    EXPECT_EQ(call("sceAtracAddStreamData", {id, step.add + 1}), kestrin::kAtracErrorTooMuchData);
    EXPECT_EQ(call("sceAtracAddStreamData", {id, step.writable}), step.expect_add);
  }
  // The write offset wrapped to 0; the room left is what the header took.
  ASSERT_EQ(call("sceAtracGetStreamDataInfo", {id, kOut, kOut + 4, kOut + 8}), 0u);
  EXPECT_EQ(word(kOut), kBuffer);
  // Two halves of 4096 less the header leave 8192 - data_offset buffered, so just data_offset
  // bytes are free. The file offset has moved on to 4096 + 4096 = 8192.
  EXPECT_EQ(word(kOut + 4), data_offset);
  EXPECT_EQ(word(kOut + 8), 8192u);
  ASSERT_EQ(call("sceAtracAddStreamData", {id, data_offset}), 0u);
  ASSERT_EQ(call("sceAtracGetStreamDataInfo", {id, kOut, kOut + 4, kOut + 8}), 0u);
  EXPECT_EQ(word(kOut + 4), 0u);  // full
  ASSERT_EQ(call("sceAtracGetRemainFrame", {id, kOut}), 0u);
  // Blocks of this file are 4 bytes, so a full buffer of 8192 bytes holds 2048 frames. The test
  // never writes the added bytes to guest memory: adding only moves the counters.
  EXPECT_EQ(word(kOut), 8192u / 4);

  // A decode uses up one frame of the buffer, which the next offer gives back.
  ASSERT_EQ(decode(id), 0u);
  ASSERT_EQ(call("sceAtracGetStreamDataInfo", {id, kOut, kOut + 4, kOut + 8}), 0u);
  EXPECT_EQ(word(kOut + 4), 4u);

  // With the whole file delivered, adds of 0 succeed and others fail.
  poke(kBuffer, file);
  const uint32_t whole = call("sceAtracSetDataAndGetID", {kBuffer, static_cast<uint32_t>(file.size())});
  EXPECT_EQ(call("sceAtracAddStreamData", {whole, 0}), 0u);
  EXPECT_EQ(call("sceAtracAddStreamData", {whole, 1}), kestrin::kAtracErrorAllDataAdded);
  ASSERT_EQ(call("sceAtracGetRemainFrame", {whole, kOut}), 0u);
  // Once the whole file is in the buffer, this value takes the place of a frame count.
  EXPECT_EQ(word(kOut), 0xFFFFFFFFu);
}

TEST_F(AtracTest, PositionsAndReports) {
  const Bytes pcm = sine_pcm(3000);
  const Bytes file = standin_atrac3(pcm);
  add_disc_file("P.AT3", file);
  const uint32_t id = set_halfway(file, 1024, 2048);
  ASSERT_EQ(call("sceAtracGetSoundSample", {id, kOut, kOut + 4, kOut + 8}), 0u);
  // Sample numbers start at 0, so the last of 3000 is 2999. The next two words are the start and
  // end of the loop, which here covers the whole file.
  EXPECT_EQ(word(kOut), 2999u);
  EXPECT_EQ(word(kOut + 4), 0u);
  EXPECT_EQ(word(kOut + 8), 2999u);
  ASSERT_EQ(call("sceAtracGetLoopStatus", {id, kOut, kOut + 4}), 0u);
  EXPECT_EQ(word(kOut), 0u);
  EXPECT_EQ(word(kOut + 4), 1u);

  // Reset far beyond the end: clamped to the total, so the next decode ends.
  ASSERT_EQ(call("sceAtracResetPlayPosition", {id, 0x7FFFFFFF, 100}), 0u);
  const kestrin::AtracSlot& slot = kestrin::atrac_slots()[id];
  EXPECT_EQ(slot.position, 3000u);
  // Position 3000 lies past two whole blocks of 1024 samples, so reading resumes at 2 x 4 +
  // data_offset; the 100 bytes the caller says it wrote are added on top, and the file size is the
  // upper limit. The same 100 bytes replace whatever was buffered before.
  EXPECT_EQ(slot.file_bytes_read, std::min<uint32_t>(slot.riff.file_size, 2 * 4 + slot.riff.data_offset + 100));
  EXPECT_EQ(slot.buffered_bytes, 100u);
  EXPECT_EQ(slot.write_offset, 100u);
  EXPECT_EQ(decode(id), kestrin::kAtracErrorEnd);
  EXPECT_EQ(samples(), 0u);
  EXPECT_EQ(finish(), 1u);

  // Back to sample 2048: decoding resumes there.
  ASSERT_EQ(call("sceAtracResetPlayPosition", {id, 2048, 0}), 0u);
  ASSERT_EQ(decode(id), 0u);
  // 3000 - 2048 = 952 samples remain, so the last call is a short one. Sample 2048 begins at byte
  // 8192 of the PCM.
  EXPECT_EQ(samples(), 952u);
  EXPECT_EQ(peek(kPcm, 16), Bytes(pcm.begin() + 2048 * 4, pcm.begin() + 2048 * 4 + 16));

  // The reset-buffer record for a sample position.
  poke(kOut, Bytes(32, 0xEE));
  ASSERT_EQ(call("sceAtrac3plus_2DD3E298", {id, 2048, kOut}), 0u);
  // Sample 2048 is the start of block 2, at 2 x 4 bytes into the data. The record then gives the
  // write address, the bytes that may be written, the minimum of one block and this file offset.
  const uint32_t o = 4 * 2 + slot.riff.data_offset;
  EXPECT_EQ(word(kOut), kBuffer);
  EXPECT_EQ(word(kOut + 4), std::min(slot.riff.file_size - o, 2048u));
  EXPECT_EQ(word(kOut + 8), 4u);
  EXPECT_EQ(word(kOut + 12), o);
  EXPECT_EQ(peek(kOut + 16, 16), Bytes(16, 0));
}

TEST_F(AtracTest, BadIdsPointersAndBuffersGetTheirCodes) {
  const Bytes file = standin_atrac3(sine_pcm(100));
  // There are six ids, 0 to 5. No file is put on the disc, so all of them lack a source, which the
  // decode rows rely on.
  for (uint32_t i = 0; i < 6; ++i) ASSERT_EQ(set_halfway(file, 200, 400), i);
  EXPECT_EQ(set_halfway(file, 200, 400), kestrin::kAtracErrorNoFreeId);
  // Makes 5 an unused id for the first row and leaves one free, so the set calls below cannot fail
  // for want of an id.
  ASSERT_EQ(call("sceAtracReleaseAtracID", {5}), 0u);

  struct Case {
    const char* function;
    std::vector<uint32_t> args;
    uint32_t expected;
  };
  // Rows for id 0 show the order of the checks: a bad pointer is reported before the missing
  // source. Zero is allowed for the output pointers of a decode but not for
  // sceAtracGetRemainFrame. RAM ends at 0x0A000000, so the 32-byte record at 0x09FFFFF0 runs 16
  // bytes over. A buffer of 11 bytes is shorter than the 12-byte RIFF header.
  const Case cases[] = {
      {"sceAtracReleaseAtracID", {5}, kestrin::kAtracErrorBadId},
      {"sceAtracReleaseAtracID", {6}, kestrin::kAtracErrorBadId},
      {"sceAtracSetLoopNum", {0xFFFFFFFF, 1}, kestrin::kAtracErrorBadId},
      {"sceAtracDecodeData", {6, kPcm, 0, 0, 0}, kestrin::kAtracErrorBadId},
      {"sceAtracDecodeData", {0, kPcm, kUnmapped, 0, 0}, kestrin::kErrorBadPointer},
      {"sceAtracDecodeData", {0, 0x09FFF800, 0, 0, 0}, kestrin::kErrorBadPointer},  // 4096 bytes run off RAM
      {"sceAtracDecodeData", {0, kPcm, 0, 0, 0}, kestrin::kAtracErrorNoSource},
      {"sceAtracGetRemainFrame", {0, 0}, kestrin::kErrorBadPointer},
      {"sceAtracGetBitrate", {0, kUnmapped}, kestrin::kErrorBadPointer},
      {"sceAtracGetStreamDataInfo", {0, kOut, kUnmapped, 0}, kestrin::kErrorBadPointer},
      {"sceAtracGetSoundSample", {0, kOut, kUnmapped, 0}, kestrin::kErrorBadPointer},
      {"sceAtrac3plus_2DD3E298", {0, 0, 0x09FFFFF0}, kestrin::kErrorBadPointer},
      {"sceAtracSetHalfwayBufferAndGetID", {kBuffer, 401, 400}, kestrin::kAtracErrorTooMuchData},
      {"sceAtracSetHalfwayBufferAndGetID", {kBuffer, 11, 400}, kestrin::kAtracErrorBadData},
      {"sceAtracSetHalfwayBufferAndGetID", {0x09FFFF00, 0x200, 0x200}, kestrin::kAtracErrorBadData},
      {"sceAtracSetDataAndGetID", {kUnmapped, 64}, kestrin::kAtracErrorBadData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    // Arguments a row leaves out are passed as 0. The array takes five at most, so a longer row
    // would be copied past its end.
    uint32_t a[5] = {};
    std::copy(c.args.begin(), c.args.end(), a);
    EXPECT_EQ(call(c.function, {a[0], a[1], a[2], a[3], a[4]}), c.expected);
  }
  // The source-less id reports why.
  ASSERT_EQ(call("sceAtracGetInternalErrorInfo", {0, kOut}), 0u);
  EXPECT_EQ(word(kOut), kestrin::kAtracErrorBadData);
  // Garbage and truncated headers.
  Bytes garbage(64, 0x41);
  poke(kBuffer, garbage);
  EXPECT_EQ(call("sceAtracSetDataAndGetID", {kBuffer, 64}), kestrin::kAtracErrorBadData);
}

TEST_F(AtracTest, BitrateOfAtrac3PlusAndAtrac3) {
  // No disc file is needed, as the bitrate comes from the header in the buffer. The two formats
  // need different sums: the one worked out below for ATRAC3 would turn 1488 bytes into 513, not
  // 256.
  const Bytes plus = riff({chunk("fmt ", fmt_payload(0xFFFE, 2, 44100, 1488, true)), chunk("data", Bytes(1488, 0))});
  const Bytes three = riff({chunk("fmt ", fmt_payload(0x270, 2, 44100, 384)), chunk("data", Bytes(384, 0))});
  const uint32_t a = set_halfway(plus, static_cast<uint32_t>(plus.size()), 8192);
  ASSERT_EQ(call("sceAtracGetBitrate", {a, kOut}), 0u);
  EXPECT_EQ(word(kOut), 256u);
  const uint32_t b = set_halfway(three, static_cast<uint32_t>(three.size()), 8192);
  ASSERT_EQ(call("sceAtracGetBitrate", {b, kOut}), 0u);
  EXPECT_EQ(word(kOut), 132u);  // 384 x 352800 / 1000 = 135475; (135475 + 511) >> 10
}

}  // namespace
}  // namespace media_test
