#!/usr/bin/env bash
# Draws a PNG spectrogram of a WAV recording with sox, e.g. of a strum recorded from the tuner:
#   scripts/spectrogram.sh strum.wav strum.png [top frequency in Hz, 1000 by default]
# Every channel is mixed into one, and the recording is resampled to twice the top frequency so
# the tones fill the picture instead of its bottom few rows.
set -euo pipefail

if [[ $# -lt 2 || $# -gt 3 ]]; then
  echo "usage: $0 RECORDING.wav OUTPUT.png [TOP_HZ]" >&2
  exit 2
fi
recording=$1
output=$2
top_hz=${3:-1000}
if ! [[ "$top_hz" =~ ^[1-9][0-9]*$ ]]; then
  echo "$0: the top frequency must be a whole number of hertz, not '$top_hz'" >&2
  exit 2
fi

# gain -h leaves the resampler headroom for the overshoot at each tone's edges; gain -r takes it
# back, so the colours still read in dB below full scale. 257 frequency rows give a 512-point
# analysis window: 7.8 Hz apart and 256 ms long at the 1 kHz top, fine enough to tell the
# strings apart.
sox "$recording" -n remix - gain -h rate "$((2 * top_hz))" gain -r \
  spectrogram -x 960 -y 257 -z 80 -t "$(basename "$recording")" -c "scripts/spectrogram.sh" \
  -o "$output"
