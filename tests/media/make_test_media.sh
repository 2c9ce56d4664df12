#!/bin/sh
# Writes the media of the decode-stream and movie tests into $1 with the
# ffmpeg tool: a 1 kHz stereo tone, an H.264 MPEG-PS movie of three solid
# colours (one per second) and one whose frame size changes mid-stream.
set -eu
out=$1
mkdir -p "$out"
ff="ffmpeg -v error -nostdin -y"
$ff -f lavfi -i "sine=frequency=1000:sample_rate=44100:duration=2" -ac 2 -c:a pcm_s16le "$out/tone.wav"
colour() {
  echo "color=c=$1:s=$2:r=30000/1001:d=$3"
}
x264="-c:v libx264 -preset ultrafast -profile:v main -crf 12 -g 30 -bf 0 -pix_fmt yuv420p"
$ff -f lavfi -i "$(colour 0xC82828 480x272 1)" -f lavfi -i "$(colour 0x28C828 480x272 1)" \
    -f lavfi -i "$(colour 0x2828C8 480x272 1)" \
    -filter_complex "[0][1][2]concat=n=3:v=1:a=0" $x264 -f mpeg "$out/colours.mpg"
$ff -f lavfi -i "$(colour 0x808080 320x176 0.34)" $x264 -f mpeg "$out/small.mpg"
$ff -f lavfi -i "$(colour 0x808080 480x272 0.34)" $x264 -f mpeg "$out/large.mpg"
cat "$out/small.mpg" "$out/large.mpg" > "$out/resize.mpg"
rm "$out/small.mpg" "$out/large.mpg"
# The same size in two pixel formats: grey in 4:2:0, then a frame split red |
# blue in 4:4:4, whose chroma planes a 4:2:0 scaler would misread.
$ff -f lavfi -i "$(colour 0x808080 480x272 0.2)" $x264 -f mpeg "$out/grey420.mpg"
$ff -f lavfi -i "$(colour 0xC82828 480x272 0.2)" \
    -vf "drawbox=x=240:y=0:w=240:h=272:color=0x2828C8:t=fill" \
    -c:v libx264 -preset ultrafast -profile:v high444 -crf 12 -g 30 -bf 0 -pix_fmt yuv444p \
    -f mpeg "$out/split444.mpg"
cat "$out/grey420.mpg" "$out/split444.mpg" > "$out/formats.mpg"
rm "$out/grey420.mpg" "$out/split444.mpg"
# Half a second of PCM sound at 32000 Hz, then half a second at 44100 Hz: a
# resampler kept from the first half would stretch the second. (The muxer
# complains about its buffer model for PCM; only fatal errors are shown.)
quiet="ffmpeg -v fatal -nostdin -y"
$quiet -f lavfi -i "sine=frequency=1000:sample_rate=32000:duration=0.5" -ac 2 -c:a pcm_s16be -f mpeg "$out/rate32.mpg"
$quiet -f lavfi -i "sine=frequency=1000:sample_rate=44100:duration=0.5" -ac 2 -c:a pcm_s16be -f mpeg "$out/rate44.mpg"
cat "$out/rate32.mpg" "$out/rate44.mpg" > "$out/rates.mpg"
rm "$out/rate32.mpg" "$out/rate44.mpg"
# Hostile files: codecs the game never uses behind its extensions (MPEG-2
# video as a movie, MP3 in a WAV as an ATRAC file), and H.264 larger than
# the decoder takes.
$ff -f lavfi -i "$(colour 0x808080 480x272 0.2)" -c:v mpeg2video -f mpeg "$out/mpeg2.pmf"
$ff -f lavfi -i "sine=frequency=1000:sample_rate=44100:duration=0.5" -ac 2 -c:a libmp3lame -f wav "$out/mp3.at3"
$ff -f lavfi -i "$(colour 0x808080 2048x2048 0.1)" $x264 -f mpeg "$out/huge.mpg"
