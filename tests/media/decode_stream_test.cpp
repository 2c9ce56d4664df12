#include "media/decode_stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tests/media/riff_writer.h"
#include "tests/support/test_support.h"

namespace media_test {
namespace {

using kestrin::DecodeStream;

const std::filesystem::path kMedia = TEST_MEDIA_DIR;

std::string media(const char* name) { return (kMedia / name).string(); }

std::vector<int16_t> samples_of(const Bytes& bytes) {
  std::vector<int16_t> s(bytes.size() / 2);
  std::memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

// Reads everything in chunks of `chunk` bytes.
Bytes read_all_audio(DecodeStream& stream, size_t chunk) {
  Bytes all;
  Bytes buffer(chunk);
  for (;;) {
    const uint64_t n = kestrin::read_audio_stream(stream, buffer);
    all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(n));
    if (n < chunk) return all;
  }
}

TEST(DecodeStreamTest, AudioReadsEverySampleThenComesBackShort) {
  auto stream = kestrin::make_decode_stream();
  ASSERT_TRUE(kestrin::open_audio_stream(*stream, media("tone.wav"), 44100, 2, 0));
  // Odd chunk sizes split frames and samples anywhere; the drain at the end
  // still hands out all two seconds.
  const Bytes all = read_all_audio(*stream, 1001);
  EXPECT_EQ(all.size(), 88200u * 4);
  Bytes more(16);
  EXPECT_EQ(kestrin::read_audio_stream(*stream, more), 0u);
  // A 1 kHz tone: 44.1 samples per cycle, about 2000 rising zero crossings.
  const std::vector<int16_t> s = samples_of(all);
  int crossings = 0;
  for (size_t i = 2; i < s.size(); i += 2) crossings += s[i - 2] < 0 && s[i] >= 0;
  EXPECT_NEAR(crossings, 2000, 2);
}

TEST(DecodeStreamTest, ResamplesAndSeeksBackward) {
  auto stream = kestrin::make_decode_stream();
  ASSERT_TRUE(kestrin::open_audio_stream(*stream, media("tone.wav"), 22050, 1, 0));
  const Bytes half = read_all_audio(*stream, 4096);
  EXPECT_NEAR(static_cast<double>(half.size()), 44100.0 * 2, 64);

  // A start sample lands at or before it: what is left is at least the rest.
  ASSERT_TRUE(kestrin::open_audio_stream(*stream, media("tone.wav"), 44100, 2, 44100));
  const Bytes rest = read_all_audio(*stream, 4096);
  EXPECT_GE(rest.size(), 44100u * 4);
  EXPECT_LT(rest.size(), 88200u * 4);
}

TEST(DecodeStreamTest, AFrameAtAnotherRateGetsItsOwnResampler) {
  auto stream = kestrin::make_decode_stream();
  ASSERT_TRUE(kestrin::open_audio_stream(*stream, media("rates.mpg"), 44100, 2, 0));
  const std::vector<int16_t> s = samples_of(read_all_audio(*stream, 4096));
  // One second at 44100 Hz (give or take the codec's frame padding); a
  // resampler kept for 32000 Hz would make the second half 38 % longer.
  EXPECT_NEAR(static_cast<double>(s.size() / 2), 44100.0, 2500.0);
}

TEST(DecodeStreamTest, ClosedStreamsAndBadSourcesGiveNothing) {
  auto stream = kestrin::make_decode_stream();
  Bytes buffer(64);
  EXPECT_EQ(kestrin::read_audio_stream(*stream, buffer), 0u);
  EXPECT_FALSE(kestrin::decode_stream_is_open(*stream));
  ASSERT_TRUE(kestrin::open_audio_stream(*stream, media("tone.wav"), 44100, 2, 0));
  EXPECT_EQ(kestrin::read_audio_stream(*stream, std::span<uint8_t>()), 0u);
  kestrin::close_audio_stream(*stream);
  EXPECT_FALSE(kestrin::decode_stream_is_open(*stream));

  test_support::ScopedTempDir dir;
  const auto garbage = dir.path() / "NOISE.AT3";
  test_support::write_file(garbage, std::string(5000, '\x5A'));
  // A playlist named like a sound file: 5.1 would probe it as HLS and open the
  // file it names. Only plain files and known containers are opened.
  const auto playlist = dir.path() / "BGM.AT3";
  test_support::write_file(playlist, "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\n" +
                                         media("tone.wav") + "\n#EXT-X-ENDLIST\n");
  for (const auto& source : {std::string("/no/such/file.at3"), garbage.string(), playlist.string(),
                             "concat:" + media("tone.wav"), media("tone.wav") + "|x"}) {
    SCOPED_TRACE(source);
    EXPECT_FALSE(kestrin::open_audio_stream(*stream, source, 44100, 2, 0));
    EXPECT_FALSE(kestrin::decode_stream_is_open(*stream));
  }
  EXPECT_FALSE(kestrin::open_audio_stream(*stream, media("tone.wav"), 0, 2, 0));
  EXPECT_FALSE(kestrin::open_audio_stream(*stream, media("tone.wav"), 44100, 0, 0));
  EXPECT_FALSE(kestrin::open_audio_stream(*stream, media("tone.wav"), 0xFFFFFFFF, 2, 0));
  EXPECT_FALSE(kestrin::open_video_stream(*stream, media("tone.wav"), {480, 272}));  // no video stream
}

// Files in codecs the game never uses, behind its own extensions, and video
// larger than allowed: one line each, nothing decoded, and reads give nothing.
TEST(DecodeStreamTest, ForeignCodecsAndOversizedVideoAreRefusedWithOneLine) {
  struct Case {
    const char* file;
    bool video;
    kestrin::FrameSize limit;
    bool opens;  // the size shows only when decoding starts
    std::string line;
  };
  const Case cases[] = {
      {"mpeg2.pmf", true, {480, 272}, false,
       "[media] " + media("mpeg2.pmf") +
           ": mpeg2video is not a codec of the game's files; the stream is not decoded\n"},
      {"mp3.at3", false, {}, false,
       "[media] " + media("mp3.at3") +
           ": mp3 is not a codec of the game's files; the stream is not decoded\n"},
      {"huge.mpg", true, {4080, 4080}, true,
       "[media] " + media("huge.mpg") +
           ": video of 2048x2048 is larger than the 1024x1024 allowed; the stream is not decoded\n"},
      {"resize.mpg", true, {400, 240}, true,
       "[media] " + media("resize.mpg") +
           ": video of 480x272 is larger than the 400x240 allowed; the stream is not decoded\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto stream = kestrin::make_decode_stream();
    testing::internal::CaptureStderr();
    const bool opened = c.video ? kestrin::open_video_stream(*stream, media(c.file), c.limit)
                                : kestrin::open_audio_stream(*stream, media(c.file), 44100, 2, 0);
    EXPECT_EQ(c.opens, opened);
    Bytes frame(320 * 176 * 4);
    uint64_t frames = 0;
    while (opened && kestrin::read_video_stream(*stream, frame) == frame.size()) ++frames;
    EXPECT_EQ(frames, std::string(c.file) == "resize.mpg" ? 11u : 0u);  // its small part's 0.34 s
    EXPECT_EQ(kestrin::read_video_stream(*stream, frame), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
  }
}

TEST(DecodeStreamTest, SubfileUrlsDecodeAClipInsideAnArchive) {
  test_support::ScopedTempDir dir;
  const std::string wav = test_support::read_file(media("tone.wav"));
  const auto archive = dir.path() / "SOUND.AM";
  test_support::write_file(archive, std::string(1000, 'x') + wav + std::string(300, 'y'));
  auto stream = kestrin::make_decode_stream();
  const std::string url = "subfile,,start,1000,end," + std::to_string(1000 + wav.size()) +
                          ",,:file:" + archive.string();
  ASSERT_TRUE(kestrin::open_audio_stream(*stream, url, 44100, 2, 0));
  EXPECT_EQ(read_all_audio(*stream, 8192).size(), 88200u * 4);
}

// The pixel at (x, y) of an RGBA frame.
std::array<int, 4> pixel(const Bytes& frame, uint32_t width, uint32_t x, uint32_t y) {
  const uint8_t* p = &frame[(size_t{y} * width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

void expect_colour(const std::array<int, 4>& got, int r, int g, int b) {
  EXPECT_NEAR(got[0], r, 4);
  EXPECT_NEAR(got[1], g, 4);
  EXPECT_NEAR(got[2], b, 4);
  EXPECT_EQ(got[3], 255);
}

TEST(DecodeStreamTest, VideoFramesComeOutAsRgbaInTheColoursAsked) {
  auto stream = kestrin::make_decode_stream();
  ASSERT_TRUE(kestrin::open_video_stream(*stream, media("colours.mpg"), {480, 272}));
  Bytes frame(480 * 272 * 4);
  const int colours[3][3] = {{0xC8, 0x28, 0x28}, {0x28, 0xC8, 0x28}, {0x28, 0x28, 0xC8}};
  int frames = 0;
  while (kestrin::read_video_stream(*stream, frame) == frame.size()) {
    const int* c = colours[std::min(frames / 30, 2)];
    if (frames % 30 == 15) {
      SCOPED_TRACE(frames);
      for (const auto& [x, y] : {std::pair{0u, 0u}, {479u, 271u}, {240u, 136u}}) {
        expect_colour(pixel(frame, 480, x, y), c[0], c[1], c[2]);
      }
    }
    ++frames;
  }
  EXPECT_EQ(frames, 90);
  EXPECT_EQ(kestrin::video_frame_size(*stream).width, 480u);
}

TEST(DecodeStreamTest, VideoFollowsASizeChangeMidStream) {
  auto stream = kestrin::make_decode_stream();
  ASSERT_TRUE(kestrin::open_video_stream(*stream, media("resize.mpg"), {480, 272}));
  std::vector<uint32_t> widths;
  Bytes frame(320 * 176 * 4);
  while (kestrin::read_video_stream(*stream, frame) == frame.size()) {
    widths.push_back(kestrin::video_frame_size(*stream).width);
    if (widths.back() == 480) frame.resize(480 * 272 * 4);
  }
  ASSERT_FALSE(widths.empty());
  EXPECT_EQ(widths.front(), 320u);
  EXPECT_EQ(widths.back(), 480u);
  expect_colour(pixel(frame, 480, 400, 200), 0x80, 0x80, 0x80);
}

TEST(DecodeStreamTest, AFrameInAnotherPixelFormatGetsItsOwnScaler) {
  // Grey 4:2:0 frames, then 4:4:4 frames red on the left and blue on the
  // right at the same size. A scaler kept from the 4:2:0 frames would read the
  // 4:4:4 chroma planes at half resolution and paint blue pixels red.
  auto stream = kestrin::make_decode_stream();
  ASSERT_TRUE(kestrin::open_video_stream(*stream, media("formats.mpg"), {480, 272}));
  Bytes frame(480 * 272 * 4);
  Bytes last;
  int frames = 0;
  while (kestrin::read_video_stream(*stream, frame) == frame.size()) {
    if (frames == 0) expect_colour(pixel(frame, 480, 300, 100), 0x80, 0x80, 0x80);
    last = frame;
    ++frames;
  }
  ASSERT_GT(frames, 6);
  expect_colour(pixel(last, 480, 100, 100), 0xC8, 0x28, 0x28);
  expect_colour(pixel(last, 480, 300, 100), 0x28, 0x28, 0xC8);
  expect_colour(pixel(last, 480, 470, 260), 0x28, 0x28, 0xC8);
}

// ---- movie audio ---------------------------------------------------------------

// Frames decode to as many samples as their first payload byte, at the value
// of their second byte / 100 on the left and its negation on the right.
class FakeAtrac3Plus final : public kestrin::Atrac3PlusFrameDecoder {
 public:
  kestrin::DecodedPlanes decode(std::span<const uint8_t> payload) override {
    ++calls;
    if (payload[0] == 0) return {};
    left_.assign(payload[0], static_cast<float>(static_cast<int8_t>(payload[1])) / 100.0f);
    right_.assign(payload[0], -left_[0]);
    return {left_.data(), right_.data(), payload[0]};
  }
  static inline int calls = 0;

 private:
  std::vector<float> left_, right_;
};

Bytes frame_bytes(uint8_t samples, int8_t level) {
  Bytes f = {0x0F, 0xD0, 0, 4, 0, 0, 0, 0};  // 4 x 8 + 16 = 48 bytes
  f.resize(48, 0);
  f[8] = samples;
  f[9] = static_cast<uint8_t>(level);
  return f;
}

TEST(PmfAudioTest, DecodesEveryFrameOfTheSubstreamThroughTheDecoder) {
  test_support::ScopedTempDir dir;
  const auto movie = dir.path() / "M.PMF";
  Bytes first = frame_bytes(3, 50);
  Bytes junk_and_second = {1, 2, 3};
  const Bytes second = frame_bytes(2, -120);  // beyond -1.0: clamped
  junk_and_second.insert(junk_and_second.end(), second.begin(), second.end());
  const Bytes rejected = frame_bytes(0, 0);
  const Bytes movie_bytes = movie_with_substream(0, {first, junk_and_second, rejected});
  test_support::write_file(movie, std::string(movie_bytes.begin(), movie_bytes.end()));

  auto decoder = kestrin::make_pmf_audio_decoder();
  FakeAtrac3Plus::calls = 0;
  decoder->factory = [](size_t payload, bool& opened) -> std::unique_ptr<kestrin::Atrac3PlusFrameDecoder> {
    EXPECT_EQ(payload, 40u);
    opened = true;
    return std::make_unique<FakeAtrac3Plus>();
  };
  test_support::ScopedEnv diag("TERVALO_MPEG_DIAG", "1");
  testing::internal::CaptureStderr();
  ASSERT_TRUE(kestrin::open_pmf_audio_decoder(*decoder, movie, 0));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[pmf-audio] substream=0 elementary=147 bytes\n"
            "[pmf-audio] frame_size=48\n");
  EXPECT_EQ(FakeAtrac3Plus::calls, 1);  // the rest decode as reads need them
  EXPECT_EQ(decoder->pcm.size(), 12u);
  Bytes pcm(64);
  testing::internal::CaptureStderr();
  ASSERT_EQ(kestrin::read_pmf_audio(*decoder, pcm), 20u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[pmf-audio] pcm=20 bytes resyncs=1\n");
  EXPECT_EQ(FakeAtrac3Plus::calls, 3);
  const int16_t expected[10] = {16383, -16383, 16383, -16383, 16383, -16383, -32767, 32767, -32767, 32767};
  EXPECT_EQ(std::memcmp(pcm.data(), expected, 20), 0);
  EXPECT_EQ(kestrin::read_pmf_audio(*decoder, pcm), 0u);

  EXPECT_FALSE(kestrin::open_pmf_audio_decoder(*decoder, movie, 1));  // no such substream
  EXPECT_FALSE(kestrin::pmf_audio_decoder_is_open(*decoder));
}

TEST(PmfAudioTest, WithoutAnAtrac3PlusDecoderTheMovieStaysSilentWithOneLine) {
  test_support::ScopedTempDir dir;
  const auto movie = dir.path() / "M.PMF";
  const Bytes movie_bytes = movie_with_substream(0, {frame_bytes(3, 50)});
  test_support::write_file(movie, std::string(movie_bytes.begin(), movie_bytes.end()));
  auto decoder = kestrin::make_pmf_audio_decoder();
  decoder->factory = [](size_t, bool& opened) -> std::unique_ptr<kestrin::Atrac3PlusFrameDecoder> {
    opened = false;
    return nullptr;
  };
  testing::internal::CaptureStderr();
  EXPECT_FALSE(kestrin::open_pmf_audio_decoder(*decoder, movie, 0));
  EXPECT_FALSE(kestrin::pmf_audio_decoder_is_open(*decoder));  // retried at the next call
  EXPECT_FALSE(kestrin::open_pmf_audio_decoder(*decoder, movie, 0));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[pmf-audio] FFmpeg has no ATRAC3plus decoder; movie sound stays silent\n");

  // A decoder context that was made before the failure keeps the decoder open
  // with no samples.
  decoder->factory = [](size_t, bool& opened) -> std::unique_ptr<kestrin::Atrac3PlusFrameDecoder> {
    opened = true;
    return nullptr;
  };
  EXPECT_FALSE(kestrin::open_pmf_audio_decoder(*decoder, movie, 0));
  EXPECT_TRUE(kestrin::pmf_audio_decoder_is_open(*decoder));
  Bytes pcm(16);
  EXPECT_EQ(kestrin::read_pmf_audio(*decoder, pcm), 0u);
}

TEST(PmfAudioTest, FfmpegsDecoderOpensAndSurvivesGarbageFrames) {
  bool opened = false;
  auto codec = kestrin::make_ffmpeg_atrac3plus_decoder(376 * 2 - 8, opened);
  ASSERT_TRUE(codec);
  EXPECT_TRUE(opened);
  for (uint8_t fill : {0x00, 0x5A, 0xFF}) {
    const Bytes payload(376 * 2 - 8, fill);
    const kestrin::DecodedPlanes planes = codec->decode(payload);
    EXPECT_LE(planes.samples, 2048u);
  }
}

// What is kept of a substream is capped; the walk reads the file through a
// window, so a long file is never held whole either.
TEST(PmfAudioTest, TheKeptSubstreamIsCapped) {
  test_support::ScopedTempDir dir;
  const auto movie = dir.path() / "M.PMF";
  const std::vector<Bytes> pieces(40, Bytes(1000, 0x33));
  const Bytes movie_bytes = movie_with_substream(0, pieces);
  test_support::write_file(movie, std::string(movie_bytes.begin(), movie_bytes.end()));
  bool truncated = true;
  EXPECT_EQ(kestrin::extract_pmf_audio_substream(movie, 0, 40000, &truncated).size(), 40000u);
  EXPECT_FALSE(truncated);
  EXPECT_EQ(kestrin::extract_pmf_audio_substream(movie, 0, 39999, &truncated).size(), 39999u);
  EXPECT_TRUE(truncated);
}

// A movie whose sound passes the limit: one line, the first 32 MiB play.
TEST(PmfAudioTest, SoundBeyondTheLimitGetsOneLineAndStopsThere) {
  test_support::ScopedTempDir dir;
  const auto movie = dir.path() / "LONG.PMF";
  Bytes piece;
  for (int n = 0; n < 1250; ++n) {
    const Bytes frame = frame_bytes(3, 50);
    piece.insert(piece.end(), frame.begin(), frame.end());
  }
  const Bytes movie_bytes = movie_with_substream(0, std::vector<Bytes>(560, piece));  // 33.6 MB
  test_support::write_file(movie, std::string(movie_bytes.begin(), movie_bytes.end()));
  auto decoder = kestrin::make_pmf_audio_decoder();
  decoder->factory = [](size_t, bool& opened) -> std::unique_ptr<kestrin::Atrac3PlusFrameDecoder> {
    opened = true;
    return std::make_unique<FakeAtrac3Plus>();
  };
  testing::internal::CaptureStderr();
  EXPECT_TRUE(kestrin::open_pmf_audio_decoder(*decoder, movie, 0));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[pmf-audio] the sound of " + movie.string() +
                " is longer than 32 MiB; it stops there\n");
  EXPECT_EQ(decoder->elementary.size(), kestrin::kPmfAudioLimitBytes);
}

// Frames the decoder rejects are tried at most kPmfAudioTriesPerRead at a
// time: a read comes back short instead of walking the whole stream.
TEST(PmfAudioTest, ARunOfRejectedFramesEndsAReadEarly) {
  test_support::ScopedTempDir dir;
  const auto movie = dir.path() / "M.PMF";
  std::vector<Bytes> pieces(40, frame_bytes(0, 0));
  pieces.push_back(frame_bytes(4, 10));
  const Bytes movie_bytes = movie_with_substream(0, pieces);
  test_support::write_file(movie, std::string(movie_bytes.begin(), movie_bytes.end()));
  auto decoder = kestrin::make_pmf_audio_decoder();
  decoder->factory = [](size_t, bool& opened) -> std::unique_ptr<kestrin::Atrac3PlusFrameDecoder> {
    opened = true;
    return std::make_unique<FakeAtrac3Plus>();
  };
  FakeAtrac3Plus::calls = 0;
  EXPECT_FALSE(kestrin::open_pmf_audio_decoder(*decoder, movie, 0));
  EXPECT_EQ(FakeAtrac3Plus::calls, kestrin::kPmfAudioTriesPerRead);
  EXPECT_TRUE(kestrin::pmf_audio_decoder_is_open(*decoder));
  Bytes pcm(64);
  EXPECT_EQ(kestrin::read_pmf_audio(*decoder, pcm), 0u);
  EXPECT_EQ(kestrin::read_pmf_audio(*decoder, pcm), 16u);  // the 41st frame
  EXPECT_EQ(FakeAtrac3Plus::calls, 41);
}

}  // namespace
}  // namespace media_test
