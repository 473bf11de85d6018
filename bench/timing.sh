# Shared by the whole-run benchmarks (sourced, not run). Needs WORK (a scratch folder).

TIME=/usr/bin/time

# median of the numbers on stdin
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# time_once NAME PREPARE COMMAND: PREPARE (untimed), then COMMAND under GNU time.
# Sets RUN_WALL (seconds) and RUN_MEM (peak resident KB of the command and its
# children); returns 1, with the end of COMMAND's stderr, when it failed. An exit
# status of 3 (some files could not be read, for quillbay-cli and restic alike)
# still counts as a timing.
time_once() {
  local name=$1 prepare=$2 command=$3
  bash -c "$prepare" >/dev/null 2>&1
  # Dirty pages left by earlier runs (or by making the input) are written back
  # before the clock starts, so that no run pays for another one's writes.
  sync
  if ! "$TIME" -f "%e %M" -o "$WORK/time.txt" bash -c "$command" >"$WORK/out.txt" 2>"$WORK/err.txt"; then
    if ! grep -q "non-zero status 3" "$WORK/time.txt"; then
      echo "  $name FAILED:" >&2
      tail -5 "$WORK/err.txt" >&2
      return 1
    fi
  fi
  read -r RUN_WALL RUN_MEM < <(tail -1 "$WORK/time.txt")
}

# job_data DATA SOURCE MEDIA ATTRIBUTES: a fresh data folder DATA whose config.dat
# holds one job "bench" backing up the folder SOURCE into MEDIA, with the job
# attributes ATTRIBUTES (for example: CompressionType="1" MediaHandle="3"); an old
# MEDIA and its lock file are removed.
job_data() {
  local data=$1 source=$2 media=$3 attributes=$4
  rm -rf "$data" "$media" "$media.lock"
  mkdir -p "$data"
  cat >"$data/config.dat" <<EOF
<?xml version="1.0"?>
<Configuration>
	<Jobs>
		<Item ID="{5B1E0C1A-0000-4000-8000-00000000BE7C}" Name="bench" MediaFileName="$media" $attributes>
			<UserFolders>
				<Item Type="0" Location="$source"/>
			</UserFolders>
		</Item>
	</Jobs>
</Configuration>
EOF
}

# ratio TABLE A B: TABLE[A] / TABLE[B] of an associative array, or "-" when either
# is missing.
ratio() {
  local -n table=$1
  if [ -n "${table[$2]:-}" ] && [ -n "${table[$3]:-}" ]; then
    awk -v a="${table[$2]}" -v b="${table[$3]}" 'BEGIN {printf "%.2f", a / b}'
  else
    echo "-"
  fi
}
