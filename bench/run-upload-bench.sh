#!/usr/bin/env bash
# Uploads the same folder (one large WAV and 200 slide PNGs) to the harness's
# local store with our uploader, with `aws s3 cp --recursive` and with
# `rclone copy`, one after the other in one run, each under /usr/bin/time -v,
# and prints seconds, throughput, ratios and peak memory side by side.
#   bash bench/run-upload-bench.sh [WAV_BYTES]     (default 300000000)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
wav_bytes=${1:-300000000}
bash scripts/install-deps.sh test >/dev/null
bash scripts/build.sh build >/dev/null
# shellcheck source=../tests/support/harness.sh
source tests/support/harness.sh
harness_start
work=$(mktemp -d)
trap 'harness_stop; rm -rf "$work"' EXIT
# shellcheck disable=SC1091
set -a; . "$HARNESS_SERVICE_STATE/store.env"; set +a

folder="$work/presentation"
mkdir -p "$folder"
printf '%s\n' "<?xml version='1.0' encoding='UTF-8'?>" '<presentation><name>Bench</name><state>recorded</state></presentation>' \
    > "$folder/presentation.xml"
head -c "$wav_bytes" /dev/urandom > "$folder/audio.wav"
python3 - "$folder" <<'PY'
import os, struct, sys, zlib
folder = sys.argv[1]
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
w, h = 320, 240
for slide in range(1, 201):
    rows = b''.join(b'\0' + os.urandom(w * 3) for _ in range(h))
    png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0)) \
        + chunk(b'IDAT', zlib.compress(rows, 1)) + chunk(b'IEND', b'')
    open(os.path.join(folder, '0-%04d.png' % slide), 'wb').write(png)
PY
total=$(du -sb "$folder" | cut -f1)
echo "folder: $total bytes (audio.wav $wav_bytes, 200 PNGs)"

measure() { # name, command...
    local name=$1; shift
    local start end
    start=$(date +%s.%N)
    /usr/bin/time -v -o "$work/$name.time" "$@" >"$work/$name.out" 2>&1 || { echo "$name failed:"; grep -E "failed|rror" "$work/$name.out" | grep -v "^WebApi|^Upload" | tail -5; tail -3 "$work/$name.out"; return 1; }
    end=$(date +%s.%N)
    local rss
    rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/$name.time")
    echo "$name $(awk -v a="$start" -v b="$end" 'BEGIN {print b - a}') $rss" >>"$work/results"
}

aws_env=(env AWS_CONFIG_FILE=/dev/null AWS_SHARED_CREDENTIALS_FILE=/dev/null AWS_MAX_ATTEMPTS=1)
measure vellumcast "$root/build/bin/app/upload_bench" "$folder"
measure aws "${aws_env[@]}" aws --endpoint-url "$VC_S3_ENDPOINT" --region "$VC_S3_REGION" \
    s3 cp --recursive --only-show-errors "$folder" "s3://$VC_S3_BUCKET/bench-aws/"
measure rclone env -u AWS_CA_BUNDLE RCLONE_CONFIG_STORE_TYPE=s3 RCLONE_CONFIG_STORE_PROVIDER=Other \
    RCLONE_CONFIG_STORE_ENDPOINT="$VC_S3_ENDPOINT" RCLONE_CONFIG_STORE_REGION="$VC_S3_REGION" \
    RCLONE_CONFIG_STORE_ACCESS_KEY_ID="$AWS_ACCESS_KEY_ID" RCLONE_CONFIG_STORE_SECRET_ACCESS_KEY="$AWS_SECRET_ACCESS_KEY" \
    RCLONE_CONFIG_STORE_FORCE_PATH_STYLE=true \
    rclone copy --config /dev/null "$folder" "store:$VC_S3_BUCKET/bench-rclone"

ours=$(awk '$1 == "vellumcast" {print $2}' "$work/results")
printf '%-11s %9s %9s %8s %12s\n' tool seconds MB/s "vs ours" "peak RSS MB"
awk -v total="$total" -v ours="$ours" \
    '{printf "%-11s %9.2f %9.1f %8.2f %12.1f\n", $1, $2, total / $2 / 1e6, ours / $2, $3 / 1024}' "$work/results"
echo "(vs ours: our time divided by the tool's; above 1 the tool was faster)"
