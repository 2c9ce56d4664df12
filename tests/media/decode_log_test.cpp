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

}  // namespace
