#!/bin/sh
# The exported files of two builds compared byte for byte, run by hand (never in CI) with
#   BEFORE=path/to/varelune AFTER=path/to/varelune bench/web/export_bytes.sh [seconds [singers [harmonies]]]
# Each build builds the same song through the page (bench/web/full_song.mjs with the take and
# export phases: the lead alone without effects, then the song with a singer, the backing, harmony
# voices and ZamCompX2 on the lead, singer01 and the harmony bus, with effects), writes it in every
# format of the dialog and prints its figures. The song the first build saved is then opened by
# each build in a fresh server and written again, so that both export the very same song. Every
# take of the one is compared with the same take of the other, and every export of the opened
# song likewise. FULL_SONG_FORMATS may name fewer formats. Exits with 1 when any differ.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
seconds=${1:-30}
singers=${2:-1}
harmonies=${3:-1}
folder=$(mktemp -d "${TMPDIR:-/tmp}/varelune-export-bytes-XXXXXX")
: "${FULL_SONG_FORMATS:=WAV 24-bit,WAV 16-bit,MP3 320 kbps,MP3 192 kbps,MP3 128 kbps}"
export FULL_SONG_FORMATS
binary_of() {
  if [ "$1" = before ]; then echo "$BEFORE"; else echo "$AFTER"; fi
}
for build in before after; do
  mkdir -p "$folder/built-$build"
  echo "== $build builds the song: $(binary_of $build)"
  session=
  if [ "$build" = before ]; then session=$folder/song.vlsession; fi
  FULL_SONG_PHASES=take,export FULL_SONG_SESSION=${session:-$folder/song-$build.vlsession} FULL_SONG_EXPORTS="$folder/built-$build" \
    VARELUNE_BINARY="$(binary_of $build)" node "$here/full_song.mjs" "$seconds" "$singers" "$harmonies"
done
for build in before after; do
  mkdir -p "$folder/opened-$build"
  echo "== $build opens the song the first build saved: $(binary_of $build)"
  FULL_SONG_PHASES=export FULL_SONG_SESSION="$folder/song.vlsession" FULL_SONG_EXPORTS="$folder/opened-$build" \
    VARELUNE_BINARY="$(binary_of $build)" node "$here/full_song.mjs" "$seconds" "$singers" "$harmonies"
done
status=0
compare() {
  for file in "$folder/$1"/*; do
    name=$(basename "$file")
    if cmp "$file" "$folder/$2/$name"; then
      echo "same: $1/$name ($(stat -c %s "$file") bytes)"
    else
      echo "DIFFERENT: $1/$name"
      status=1
    fi
  done
}
# The takes as each build made them (the lead alone is made alike by both); the song as opened.
mkdir -p "$folder/takes-before" "$folder/takes-after"
for build in before after; do
  for file in "$folder/built-$build"/take-*; do cp "$file" "$folder/takes-$build/"; done
done
compare takes-before takes-after
compare opened-before opened-after
echo "files kept in $folder"
exit $status
