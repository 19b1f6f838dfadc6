#!/usr/bin/env bash
# Uploads the same folders (one large WAV and 200 slide PNGs) to the harness's
# local store with our uploader, with `aws s3 cp --recursive` and (--rclone)
# with `rclone copy`, one after the other, each under /usr/bin/time -v, and prints
# seconds, throughput, ratios and peak memory side by side. Two folders are
# measured in one run: 346 MB (a 300 MB WAV) and 1.05 GB (a 1 GB WAV). Each
# tool runs --runs times per folder, the tools taking turns, and the figures
# are medians: the machine is shared, so one run says little.
#
# Non-interactive; for a program, the last lines are
#   RESULT upload-346mb ours=<s> peer=<s> ratio=<ours/peer> unit=s
#   RESULT upload-1gb ours=<s> peer=<s> ratio=<ours/peer> unit=s
#   RESULT upload-1gb-peak-rss ours=<MB> peer=<MB> ratio=<ours/peer> unit=MB
#   RESULT upload-cpu-per-gb ours=<s> peer=<s> ratio=<ours/peer> unit=s
# with aws as the peer (MB = 1024 x 1024 bytes; CPU seconds, user and system,
# per 10^9 bytes sent, the median over every run of both folders).
#
#   bash bench/run-upload-bench.sh [--runs N] [--no-build] [--rclone] [--ours PATH] [--folder DIR]
#     --runs N     runs of each tool per folder (default 3)
#     --no-build   use the build tree as it is (scripts/build.sh build otherwise,
#                  and scripts/install-deps.sh test before it)
#     --rclone     run `rclone copy` too (off by default: against this store
#                  its multipart completions fail with InvalidPart, and it
#                  retries three times; aws is the peer of the RESULT lines)
#     --ours PATH  the upload_bench program to measure as ours (default
#                  build/bin/app/upload_bench; another build to compare with)
#     --folder DIR a recorded presentation folder to upload instead of the two
#                  made up (the long recording of compare.sh --long), as
#                  RESULT upload-long ...; DIR is left as it was
# It starts its own test harness (tests/support/harness.sh) and stops it at
# the end; the exit status is not 0 when an upload failed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
runs=3 build=1 rclone=0 ours_bin="$root/build/bin/app/upload_bench" given_folder=""
while [ $# -gt 0 ]; do
    case "$1" in
    --runs) runs=$2; shift 2 ;;
    --no-build) build=0; shift ;;
    --rclone) rclone=1; shift ;;
    --ours) ours_bin=$2; shift 2 ;;
    --folder) given_folder=$(cd "$2" && pwd) || exit 2; shift 2 ;;
    *) echo "usage: bash bench/run-upload-bench.sh [--runs N] [--no-build] [--rclone] [--ours PATH] [--folder DIR]" >&2; exit 2 ;;
    esac
done
if [ $build -eq 1 ]; then
    bash scripts/install-deps.sh test >/dev/null
    bash scripts/build.sh build >/dev/null
fi
[ -x "$ours_bin" ] || { echo "no $ours_bin: build the tree first" >&2; exit 1; }
# shellcheck source=../tests/support/harness.sh
source tests/support/harness.sh
harness_start
work=$(mktemp -d)
trap 'harness_stop; rm -rf "$work"' EXIT
# shellcheck disable=SC1091
set -a; . "$HARNESS_SERVICE_STATE/store.env"; set +a

# A presentation folder of one WAV of $2 bytes and 200 slide PNGs at $1.
make_folder() {
    local folder=$1 wav_bytes=$2
    mkdir -p "$folder"
    printf '%s\n' "<?xml version='1.0' encoding='UTF-8'?>" \
        '<presentation><name>Bench</name><state>recorded</state></presentation>' >"$folder/presentation.xml"
    # The record as it was: an upload writes the presentation's id into it,
    # and a second upload of the same id would skip every stored file.
    cp "$folder/presentation.xml" "$work/presentation.xml.$(basename "$folder")"
    head -c "$wav_bytes" /dev/urandom >"$folder/audio.wav"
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
}

# One upload of a tool: appends "measure tool seconds peak-RSS-KiB CPU-seconds-per-GB"
# to results.
measure() { # measure, tool, command...
    local name=$1 tool=$2; shift 2
    local start end rss
    start=$(date +%s.%N)
    if ! /usr/bin/time -v -o "$work/$tool.time" "$@" >"$work/$tool.out" 2>&1; then
        echo "$tool failed ($name):" >&2
        grep -E "failed|rror" "$work/$tool.out" | grep -Ev "^(WebApi|Upload)" | tail -5 >&2 || true
        tail -3 "$work/$tool.out" >&2
        return 1
    fi
    end=$(date +%s.%N)
    rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/$tool.time")
    cpu=$(awk -F': ' -v bytes="$total" '/User time|System time/ {s += $2} END {print s / (bytes / 1e9)}' "$work/$tool.time")
    echo "$name $tool $(awk -v a="$start" -v b="$end" 'BEGIN {print b - a}') $rss $cpu" >>"$work/results"
}

aws_env=(env AWS_CONFIG_FILE=/dev/null AWS_SHARED_CREDENTIALS_FILE=/dev/null AWS_MAX_ATTEMPTS=1)
run_tools() { # measure, folder, run number
    local name=$1 folder=$2 run=$3
    cp "$work/presentation.xml.$(basename "$folder")" "$folder/presentation.xml"
    measure "$name" ours "$ours_bin" "$folder"
    measure "$name" aws "${aws_env[@]}" aws --endpoint-url "$VC_S3_ENDPOINT" --region "$VC_S3_REGION" \
        s3 cp --recursive --only-show-errors "$folder" "s3://$VC_S3_BUCKET/bench-aws-$name-$run/"
    [ $rclone -eq 1 ] || return 0
    measure "$name" rclone env -u AWS_CA_BUNDLE RCLONE_CONFIG_STORE_TYPE=s3 RCLONE_CONFIG_STORE_PROVIDER=Other \
        RCLONE_CONFIG_STORE_ENDPOINT="$VC_S3_ENDPOINT" RCLONE_CONFIG_STORE_REGION="$VC_S3_REGION" \
        RCLONE_CONFIG_STORE_ACCESS_KEY_ID="$AWS_ACCESS_KEY_ID" \
        RCLONE_CONFIG_STORE_SECRET_ACCESS_KEY="$AWS_SECRET_ACCESS_KEY" RCLONE_CONFIG_STORE_FORCE_PATH_STYLE=true \
        rclone copy --config /dev/null "$folder" "store:$VC_S3_BUCKET/bench-rclone-$name-$run"
}

# Median of a column (3 seconds, 4 peak RSS, 5 CPU per GB) of one measure
# ("all": every measure) and tool.
median() { # measure, tool, column
    awk -v m="$1" -v t="$2" -v c="$3" '(m == "all" || $1 == m) && $2 == t {print $c}' "$work/results" | sort -g \
        | awk '{v[NR] = $1} END {if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}

status=0
: >"$work/results"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
entries=("upload-346mb 300000000" "upload-1gb 1000000000")
[ -z "$given_folder" ] || entries=("upload-long 0")
for entry in "${entries[@]}"; do
    read -r name wav_bytes <<<"$entry"
    if [ -n "$given_folder" ]; then
        folder=$given_folder
        cp "$folder/presentation.xml" "$work/presentation.xml.$(basename "$folder")"
        echo "== $name: $folder, $(find "$folder" -type f | wc -l) files, $runs run(s) of each tool"
    else
        folder="$work/$name"
        make_folder "$folder" "$wav_bytes"
        echo "== $name: audio.wav $wav_bytes bytes and 200 PNGs, $runs run(s) of each tool"
    fi
    total=$(du -sb "$folder" | cut -f1)
    echo "   $total bytes in all"
    for run in $(seq 1 "$runs"); do
        run_tools "$name" "$folder" "$run" || status=1
    done
    printf '%-8s %-11s %9s %9s %8s %12s %10s\n' run tool seconds MB/s "vs ours" "peak RSS MB" "CPU s/GB"
    awk -v m="$name" -v total="$total" '$1 == m {n[$2]++; printf "%-8s %-11s %9.2f %9.1f %8s %12.1f %10.2f\n", n[$2], $2, $3, total / $3 / 1e6, "", $4 / 1024, $5}' \
        "$work/results"
    ours=$(median "$name" ours 3)
    for tool in ours aws rclone; do
        seconds=$(median "$name" "$tool" 3)
        [ "$seconds" != nan ] || continue
        awk -v t="$tool" -v s="$seconds" -v o="$ours" -v total="$total" -v r="$(median "$name" "$tool" 4)" \
            -v c="$(median "$name" "$tool" 5)" \
            'BEGIN {printf "%-8s %-11s %9.2f %9.1f %8.2f %12.1f %10.2f\n", "median", t, s, total / s / 1e6, o / s, r / 1024, c}'
    done
    echo "(vs ours: our time divided by the tool's; above 1 the tool was faster)"
    if [ -n "$given_folder" ]; then
        cp "$work/presentation.xml.$(basename "$folder")" "$folder/presentation.xml"
    else
        rm -rf "$folder"
    fi
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

result() { # name, ours, peer, unit
    awk -v n="$1" -v o="$2" -v p="$3" -v u="$4" \
        'BEGIN {if (o == "nan" || p == "nan" || p == 0) printf "RESULT %s ours=%s peer=%s ratio=- unit=%s\n", n, o, p, u;
                else printf "RESULT %s ours=%.2f peer=%.2f ratio=%.2f unit=%s\n", n, o, p, o / p, u}'
}
if [ -n "$given_folder" ]; then
    result upload-long "$(median upload-long ours 3)" "$(median upload-long aws 3)" s
    exit $status
fi
result upload-346mb "$(median upload-346mb ours 3)" "$(median upload-346mb aws 3)" s
result upload-1gb "$(median upload-1gb ours 3)" "$(median upload-1gb aws 3)" s
rss_ours=$(median upload-1gb ours 4) rss_aws=$(median upload-1gb aws 4)
result upload-1gb-peak-rss "$(awk -v k="$rss_ours" 'BEGIN {print k == "nan" ? k : k / 1024}')" \
    "$(awk -v k="$rss_aws" 'BEGIN {print k == "nan" ? k : k / 1024}')" MB
result upload-cpu-per-gb "$(median all ours 5)" "$(median all aws 5)" s
exit $status
