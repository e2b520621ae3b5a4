#!/usr/bin/env bash
# Synthesises the five built-in notification sounds with sox and writes them to
# src/assets/sounds/<id>.ogg (Ogg Vorbis, stereo). Every tone is a sum of sine
# partials, each with a few milliseconds of attack and an exponential decay, so
# the result is soft and free of clicks. Run it again after changing a recipe
# and commit the files it writes.
set -euo pipefail
# Decimal points, not commas, in every number the script computes.
export LC_ALL=C

ui_dir=$(cd "$(dirname "$0")/.." && pwd)
out_dir="$ui_dir/src/assets/sounds"
mkdir -p "$out_dir"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Intermediate files: mono 32-bit float at 48 kHz, so that sums never clip.
work_rate=48000
sox_new() { sox -R -D -n -r "$work_rate" -c 1 -e floating-point -b 32 "$@"; }

# calc EXPR: evaluates an arithmetic expression (awk syntax, ^ for powers).
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }

# next_name: sets $name to a fresh file name in the work folder.
counter=0
next_name() {
  counter=$((counter + 1))
  name=$(printf '%s/%05d.wav' "$work" "$counter")
}

# partial FILE FREQ DECAY GAIN: one sine with a smooth 8 ms attack (a sudden
# onset clicks) that decays by 100 dB over DECAY seconds.
partial() {
  local file=$1 freq=$2 decay=$3 gain=$4
  sox_new "$file" synth "$decay" sine "$freq" fade q 0.008 fade l 0 "$decay" "$decay" vol "$(calc "$gain * 0.2")"
}

# note START PAN FREQ DECAY "RATIO:GAIN:DECAYFACTOR ...": a tone made of the
# listed partials (multiples of FREQ), delayed by START seconds and placed in
# the stereo field (PAN from -1 left to 1 right). Appends the stereo note file
# to the list of the sound being built.
notes=()
note() {
  local start=$1 pan=$2 freq=$3 decay=$4 recipe=$5
  local parts=() part ratio gain factor file
  for part in $recipe; do
    IFS=: read -r ratio gain factor <<<"$part"
    next_name
    file=$name
    partial "$file" "$(calc "$freq * $ratio")" "$(calc "$decay * $factor")" "$gain"
    parts+=(-v 1 "$file")
  done
  local left right mixed
  left=$(calc "0.5 * (1 - $pan)")
  right=$(calc "0.5 * (1 + $pan)")
  next_name
  mixed=$name
  if [ "${#parts[@]}" -gt 3 ]; then
    sox -D -m "${parts[@]}" -c 2 "$mixed" remix "1v$left" "1v$right" pad "$start"
  else
    sox -D "${parts[2]}" -c 2 "$mixed" remix "1v$left" "1v$right" pad "$start"
  fi
  notes+=(-v 0.3 "$mixed")
}

# finish ID LENGTH RATE PEAKDB: mixes the notes, sets the exact length (the
# padding is cut by trim, which sox reports as a pad warning, hence -V1),
# fades the last 80 ms, normalises the peak and encodes.
finish() {
  local id=$1 length=$2 rate=$3 peak=$4
  sox -V1 -R -D -m "${notes[@]}" -r "$rate" -c 2 -C 4 "$out_dir/$id.ogg" \
    pad 0 "$length" trim 0 "$length" fade h 0 "$length" 0.08 norm "$peak" rate -v "$rate"
  notes=()
}

hz() { # MIDI key number to frequency
  calc "440 * 2 ^ (($1 - 69) / 12)"
}

# Clear chime: bright fundamental with a faint octave and twelfth.
chime="1:1:1 2:0.22:0.5 3:0.06:0.3"
note 0.00 -0.35 "$(hz 79)" 2.0 "$chime"
note 0.16 0.00 "$(hz 84)" 1.85 "$chime"
note 0.32 0.35 "$(hz 88)" 1.7 "$chime"
note 0.48 0.10 "$(hz 91)" 1.55 "$chime"
finish gentle-chimes 2.0 44100 -14

# Low water drop: a short rising blip followed by a soft, resonant low tone.
drop="1:1:1 2:0.18:0.5 3:0.05:0.3"
next_name
blip=$name
sox_new "$blip" synth 0.07 sine 380:1100 fade h 0.004 0.07 0.05 vol 0.07 channels 2
notes+=(-v 0.3 "$blip")
note 0.03 0.00 "$(hz 45)" 1.9 "$drop"
note 0.05 0.00 "$(hz 52)" 1.6 "1:0.45:1 2:0.08:0.5"
note 0.55 0.25 "$(hz 57)" 1.3 "1:0.25:1"
finish deep-drop 1.9 44100 -14

# Small bell: two light strikes with the inharmonic partials of a small bell.
bell="1:1:1 2.32:0.35:0.55 4.25:0.15:0.35 6.63:0.06:0.2"
note 0.00 -0.2 2093 1.0 "$bell"
note 0.13 0.25 2349.3 0.85 "$bell"
finish small-bell 1.0 44100 -16

# Gentle piano: a slow phrase over three chords; the piano tone has decaying
# harmonics that fade faster the higher they are.
piano="1:1:1 2:0.4:0.6 3:0.15:0.4 4:0.07:0.3"
melody=(76 79 84 83 79 81 79 76 77 76 74 72)
for i in "${!melody[@]}"; do
  start=$(calc "0.2 + $i * 0.72")
  note "$start" 0.15 "$(hz "${melody[$i]}")" 2.8 "$piano"
done
for chord in "0.0:48 52 55" "2.9:53 57 60" "5.8:55 59 62" "8.5:48 55 64"; do
  at=${chord%%:*}
  for key in ${chord#*:}; do
    note "$at" -0.25 "$(hz "$key")" 3.2 "1:0.45:1 2:0.15:0.6 3:0.05:0.4"
  done
done
finish gentle-piano 10.5 192000 -14

# Quiet kalimba: a pentatonic figure; the tine has a short metallic overtone
# near six times its fundamental over a warm, decaying fundamental.
kalimba="1:1:1 3:0.05:0.25 5.9:0.12:0.08"
figure=(72 76 79 74 72 69 67 72 76 74 79 72)
for i in "${!figure[@]}"; do
  start=$(calc "0.1 + $i * 0.78")
  pan=$(calc "0.3 * (($i % 3) - 1)")
  note "$start" "$pan" "$(hz "${figure[$i]}")" 2.2 "$kalimba"
done
note 9.5 0.0 "$(hz 60)" 1.0 "$kalimba"
finish quiet-kalimba 10.5 192000 -15
