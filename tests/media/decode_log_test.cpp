#include "media/decode_log.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A stream's first five lines are printed, the rest counted and summed up in
// one line when the stream ends; lines go to the log of the current scope.
TEST(DecodeLog, ShowsTheFirstLinesThenACountAtTheEnd) {
  kestrin::DecodeLog log{"MOVIE.PMF"};
  kestrin::DecodeLog other{"OTHER.AT3"};
  testing::internal::CaptureStderr();
  {
    const kestrin::DecodeLogScope scope(log);
    for (int n = 1; n <= 7; ++n) {
      kestrin::note_decode_line("[ffmpeg] bad packet " + std::to_string(n));
      if (n == 3) {
        const kestrin::DecodeLogScope inner(other);
        kestrin::note_decode_line("[ffmpeg] other\n");
      }
    }
  }
  log.finish();
  log.finish();  // nothing more to say
  other.finish();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[ffmpeg] bad packet 1\n[ffmpeg] bad packet 2\n[ffmpeg] bad packet 3\n"
            "[ffmpeg] other\n"
            "[ffmpeg] bad packet 4\n[ffmpeg] bad packet 5\n"
            "[ffmpeg] 2 more decode lines from MOVIE.PMF\n");
  EXPECT_EQ(log.shown, 0u);  // a stream that starts again shows its first lines again
}

// A video stream holds its lines until its first picture: released, they
// print as usual; dropped (the stream was refused for its size), never.
TEST(DecodeLog, HeldLinesPrintWhenReleasedAndNeverWhenDropped) {
  kestrin::DecodeLog log{"MOVIE.PMF"};
  testing::internal::CaptureStderr();
  log.holding = true;
  log.note("[ffmpeg] kept");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  testing::internal::CaptureStderr();
  log.release();
  log.holding = true;
  for (int n = 0; n < 9; ++n) log.note("[ffmpeg] about the limit");
  log.drop();
  log.finish();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[ffmpeg] kept\n");
}

}  // namespace
