#!/usr/bin/env bash
# Off-site copies: what the second run of a job sends after its media file grew
# by 1%, side by side with rsync (delta transfer over ssh) and rclone (SFTP, whole
# files), all to the same sshd on 127.0.0.1.
#
#   bench/offsite-bench.sh
#
# Environment: QB_CLI   path of quillbay-cli (default: build/quillbay-cli)
#              WORK     scratch folder (default: a new folder under $TMPDIR or /tmp); it
#                       needs about 2 GB
#              SIZE_MB  size of the job's folder (default 400)
# Needs: openssh-server, rsync, rclone, python3 (Debian packages).
#
# The job backs up SIZE_MB MB of random files, incremental, uncompressed, and keeps its
# off-site copy at sftp://127.0.0.1:PORT/WORK/remote/quillbay. Then 1% more data
# arrives (one new file) and the job runs again. The bytes the server took in that
# second run are counted in the server's folder (pieces that were not there before,
# and the manifest). rsync and rclone copy the media file after the first run and
# again after the second; their bytes are what they report as sent. Target:
# quillbay sends at most 3% of the media file.
# A markdown table ends the output (on stdout; progress goes to stderr).
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
SIZE_MB=${SIZE_MB:-400}
CLI=$(realpath "${QB_CLI:-$HERE/../build/quillbay-cli}")
[ -x "$CLI" ] || { echo "no quillbay-cli at $CLI (set QB_CLI)" >&2; exit 2; }
for tool in rsync rclone /usr/sbin/sshd python3; do
  command -v "$tool" >/dev/null || { echo "$tool is needed (Debian: openssh-server rsync rclone)" >&2; exit 2; }
done
[[ "$SIZE_MB" =~ ^[1-9][0-9]*$ ]] || { echo "SIZE_MB must be a positive number" >&2; exit 2; }

WORK=${WORK:-$(mktemp -d "${TMPDIR:-/tmp}/qb-offsite-bench.XXXXXX")}
mkdir -p "$WORK"
WORK=$(realpath "$WORK")
SSHD_PID=
cleanup() {
  [ -n "$SSHD_PID" ] && kill "$SSHD_PID" 2>/dev/null || true
  rm -rf "$WORK/src" "$WORK/remote" "$WORK/data" "$WORK"/*.qvd* "$WORK/rclone-home"
}
trap cleanup EXIT

# The tests' sshd wrapper: keys and known_hosts in $WORK/sshd, "ready PORT" on stdout.
mkfifo "$WORK/sshd.ready"
python3 "$HERE/../tests/engine/net/sftp_server.py" --dir "$WORK/sshd" >"$WORK/sshd.ready" 2>"$WORK/sshd.log" &
SSHD_PID=$!
read -r _ PORT <"$WORK/sshd.ready"
KEY=$WORK/sshd/client_key
KNOWN=$WORK/sshd/known_hosts
USER_NAME=$(id -un)
mkdir -p "$WORK/remote/quillbay" "$WORK/remote/rsync" "$WORK/remote/rclone"
SSH="ssh -p $PORT -i $KEY -o UserKnownHostsFile=$KNOWN -o StrictHostKeyChecking=yes -o BatchMode=yes"
export RCLONE_CONFIG=/dev/null HOME="$WORK/rclone-home"
RCLONE_REMOTE=":sftp,host=127.0.0.1,port=$PORT,user=$USER_NAME,key_file=$KEY,known_hosts_file=$KNOWN:"

echo "making $SIZE_MB MB of files" >&2
python3 - "$WORK/src" "$SIZE_MB" <<'PY'
import os, random, sys
root, size = sys.argv[1], int(sys.argv[2])
os.makedirs(root, exist_ok=True)
rng = random.Random(1)
for i in range(size // 2):
    with open(os.path.join(root, "f%04d.bin" % i), "wb") as f:
        f.write(rng.randbytes(2 * 1024 * 1024))
PY

cli() { "$CLI" --data-dir "$WORK/data" "$@"; }
cli job add Bench --media "$WORK/bench.qvd" --folder "$WORK/src" --compression none --backup-type incremental \
  --remote "sftp://127.0.0.1:$PORT$WORK/remote/quillbay" --remote-user "$USER_NAME" --ssh-key "$KEY" \
  --known-hosts "$KNOWN" >/dev/null

# rsync_send: copies the media file, prints the bytes rsync says it sent.
rsync_send() {
  rsync --stats -e "$SSH" "$WORK/bench.qvd" "$USER_NAME@127.0.0.1:$WORK/remote/rsync/" |
    awk -F: '/^Total bytes sent/ {gsub(/[ ,]/, "", $2); print $2}'
}
# rclone_send: copies the media file, prints the bytes rclone says it transferred.
rclone_send() {
  rclone copyto "$WORK/bench.qvd" "$RCLONE_REMOTE$WORK/remote/rclone/bench.qvd" --stats-one-line -v \
    --stats-unit bytes --use-json-log 2>&1 | python3 -c '
import json, sys
sent = 0
for line in sys.stdin:
    try:
        entry = json.loads(line)
    except ValueError:
        continue
    stats = entry.get("stats")
    if stats:
        sent = max(sent, stats.get("bytes", 0))
print(sent)'
}
folder_files() { (cd "$WORK/remote/quillbay" && find . -type f -printf '%s %p\n' | sort -k2); }

echo "first run" >&2
cli backup Bench >"$WORK/run1.txt"
grep -q "Off-site copy at" "$WORK/run1.txt" || { cat "$WORK/run1.txt" >&2; exit 1; }
rsync_send >/dev/null
rclone_send >/dev/null
folder_files >"$WORK/before.txt"

echo "1% more data, second run" >&2
python3 -c "
import random, sys
open(sys.argv[1], 'wb').write(random.Random(2).randbytes(int(sys.argv[2]) * 1024 * 1024 // 100))" \
  "$WORK/src/grown.bin" "$SIZE_MB"
START=$(date +%s.%N)
cli backup Bench >"$WORK/run2.txt"
QB_WALL=$(echo "$(date +%s.%N) - $START" | bc)
grep -q "Off-site copy at" "$WORK/run2.txt" || { cat "$WORK/run2.txt" >&2; exit 1; }
folder_files >"$WORK/after.txt"
QB_SENT=$(awk 'NR==FNR {had[$2]=1; next} !($2 in had) || $2 == "./backup.qvd.offsite/manifest" || $2 ~ /manifest$/ {s+=$1} END {print s+0}' \
  "$WORK/before.txt" "$WORK/after.txt")
MEDIA=$(stat -c %s "$WORK/bench.qvd")

START=$(date +%s.%N); RSYNC_SENT=$(rsync_send); RSYNC_WALL=$(echo "$(date +%s.%N) - $START" | bc)
START=$(date +%s.%N); RCLONE_SENT=$(rclone_send); RCLONE_WALL=$(echo "$(date +%s.%N) - $START" | bc)

# The copy the job keeps is the media file, byte for byte.
cli fetch Bench --output "$WORK/fetched.qvd" >/dev/null
cmp -s "$WORK/bench.qvd" "$WORK/fetched.qvd" || { echo "the fetched copy differs from the media file" >&2; exit 1; }
rm -f "$WORK/fetched.qvd"

pct() { echo "scale=2; 100 * $1 / $MEDIA" | bc; }
echo "| second run, media file $MEDIA bytes | bytes sent | % of the media file | wall s |"
echo "|---|---|---|---|"
echo "| quillbay backup (run and off-site copy) | $QB_SENT | $(pct "$QB_SENT") | $QB_WALL |"
echo "| rsync over ssh (delta transfer) | $RSYNC_SENT | $(pct "$RSYNC_SENT") | $RSYNC_WALL |"
echo "| rclone to sftp (whole file) | $RCLONE_SENT | $(pct "$RCLONE_SENT") | $RCLONE_WALL |"
echo
echo "Target: quillbay sends at most 3% of the media file: $(pct "$QB_SENT")%."
