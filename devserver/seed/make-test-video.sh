#!/usr/bin/env bash
# Makes the development server's seeded video and its poster: three seconds
# of GStreamer's test pattern, 320 × 240, VP8 in WebM, and its first frame as
# a PNG. Run again only to change them (gst-launch-1.0 comes with
# gstreamer1.0-tools); both files are committed.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
gst-launch-1.0 -q videotestsrc num-buffers=90 pattern=smpte \
  ! video/x-raw,width=320,height=240,framerate=30/1 \
  ! vp8enc target-bitrate=250000 deadline=1 \
  ! webmmux ! filesink location="$here/test-pattern.webm"
gst-launch-1.0 -q videotestsrc num-buffers=1 pattern=smpte \
  ! video/x-raw,width=320,height=240 \
  ! pngenc ! filesink location="$here/test-pattern-poster.png"
