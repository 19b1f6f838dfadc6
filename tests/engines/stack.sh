#!/usr/bin/env bash
# The service as an organisation runs it, on this machine, for the engines
# tests: a throwaway PostgreSQL cluster, a single-node Ceph cluster (one
# monitor, one memstore OSD) with its RADOS Gateway, two service instances on
# that database and bucket, and nginx in front of them (TLS, round-robin).
# Everything listens on free ports of 127.0.0.1 and lives in one folder.
#
#   source tests/engines/stack.sh; stack_start; ...; stack_stop
#
# After stack_start:
#   STACK_ADDRESS         the one address (nginx, HTTPS) the application uses
#   STACK_BUCKET_ADDRESS  the bucket's own address (nginx, HTTPS): reads of
#                         upload/ for the application's HEAD check, and the
#                         bucket's signed requests, forms and reads passed on
#   STACK_INSTANCES       the instances' own authorities (HTTPS), comma-separated
#   STACK_PIDS            their process ids, space-separated
#   STACK_CA              the CA of every certificate in the stack
#   STACK_DATABASE_URL    the PostgreSQL database
#   STACK_S3_ENDPOINT     the gateway itself (path-style, plain HTTP, for the
#                         service), with STACK_S3_BUCKET and the key in
#                         STACK_S3_ACCESS_KEY_ID / STACK_S3_SECRET_ACCESS_KEY
#   STACK_S3_PUBLIC_ENDPOINT  where clients reach the gateway: the bucket's
#                         address by HTTPS
#   STACK_DIR             logs of every part
# and STACK_TIMES holds how long each part took to start.

STACK_DIR=""
STACK_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
STACK_PG_BIN=""
STACK_PIDS=""
STACK_TIMES=""
STACK_S3_BUCKET=vellumcast-engines
STACK_S3_ACCESS_KEY_ID=VCENGINESKEY
STACK_S3_SECRET_ACCESS_KEY=vellumcast-engines-secret-key
STACK_NODE_BASE_PORT=""

stack_log() { printf 'engines: %s\n' "$*" >&2; }

stack_now() { date +%s.%N; }
stack_since() { awk -v a="$1" -v b="$(stack_now)" 'BEGIN { printf "%.1f", b - a }'; }

# A TCP port of 127.0.0.1 that nothing listens on now.
stack_free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

# Waits until the command succeeds, at most $1 tenths of a second.
stack_wait() {
    local tenths=$1
    shift
    local i
    for i in $(seq 1 "$tenths"); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}

stack_start_postgres() {
    local t0
    t0=$(stack_now)
    STACK_PG_BIN=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
    [ -x "$STACK_PG_BIN/initdb" ] || { stack_log "PostgreSQL is not installed (postgresql-15)"; return 1; }
    local dir="$STACK_DIR/postgres" port
    port=$(stack_free_port)
    mkdir -p "$dir"
    chown postgres: "$dir"
    # PostgreSQL refuses to run as root: the cluster belongs to its own user.
    runuser -u postgres -- "$STACK_PG_BIN/initdb" -D "$dir/data" -A trust -U postgres --no-sync >"$dir/initdb.log" 2>&1 \
        || { stack_log "initdb failed: $(tail -n 5 "$dir/initdb.log")"; return 1; }
    runuser -u postgres -- "$STACK_PG_BIN/pg_ctl" -D "$dir/data" -l "$dir/postgres.log" -w -t 60 \
        -o "-p $port -k $dir -c listen_addresses=127.0.0.1 -c fsync=off -c synchronous_commit=off" start >/dev/null \
        || { stack_log "PostgreSQL did not start: $(tail -n 5 "$dir/postgres.log")"; return 1; }
    "$STACK_PG_BIN/createdb" -h 127.0.0.1 -p "$port" -U postgres vellumcast \
        || { stack_log "cannot create the database"; return 1; }
    STACK_DATABASE_URL="postgres://postgres@127.0.0.1:$port/vellumcast"
    STACK_TIMES+="postgres $(stack_since "$t0") s; "
    stack_log "PostgreSQL at $STACK_DATABASE_URL"
}

stack_stop_postgres() {
    [ -n "$STACK_PG_BIN" ] && [ -d "$STACK_DIR/postgres/data" ] || return 0
    runuser -u postgres -- "$STACK_PG_BIN/pg_ctl" -D "$STACK_DIR/postgres/data" -m immediate -w stop >/dev/null 2>&1 || true
}

stack_ceph() { timeout 30 ceph -c "$STACK_DIR/ceph/ceph.conf" "$@"; }

stack_start_ceph() {
    local t0
    t0=$(stack_now)
    local dir="$STACK_DIR/ceph" mon_port rgw_port msgr_low
    command -v radosgw >/dev/null || { stack_log "Ceph is not installed (ceph-mon ceph-osd radosgw)"; return 1; }
    mon_port=$(stack_free_port)
    rgw_port=$(stack_free_port)
    # Daemons bind in this range; a random one keeps two stacks on one machine apart.
    msgr_low=$((20000 + RANDOM % 20000))
    mkdir -p "$dir/mon" "$dir/osd/osd.0" "$dir/run" "$dir/log"
    cat >"$dir/ceph.conf" <<CONF
[global]
fsid = $(cat /proc/sys/kernel/random/uuid)
mon host = v2:127.0.0.1:$mon_port
mon initial members = a
public addr = 127.0.0.1
cluster addr = 127.0.0.1
public network = 127.0.0.0/8
ms bind msgr1 = false
ms bind port min = $msgr_low
ms bind port max = $((msgr_low + 40))
auth cluster required = none
auth service required = none
auth client required = none
osd pool default size = 1
osd pool default min size = 1
osd pool default pg num = 8
osd pool default pgp num = 8
mon allow pool size one = true
mon max pg per osd = 1000
osd crush chooseleaf type = 0
run dir = $dir/run
log file = $dir/log/\$name.log
admin socket = $dir/run/\$name.asok
pid file = $dir/run/\$name.pid
mon data = $dir/mon/\$name
osd data = $dir/osd/\$name
keyring = /dev/null

[mon.a]
public addr = v2:127.0.0.1:$mon_port

[osd.0]
osd objectstore = memstore
memstore device bytes = 1073741824
osd class load list = *

[client.rgw.vc]
rgw frontends = beast endpoint=127.0.0.1:$rgw_port
# With authentication off the gateway never finishes authenticating to the
# monitor in the default (secure) mode.
ms mon client mode = crc
CONF
    ceph-mon -c "$dir/ceph.conf" --id a --mkfs --keyring /dev/null >"$dir/log/mkfs.log" 2>&1 \
        || { stack_log "ceph-mon --mkfs failed: $(tail -n 5 "$dir/log/mkfs.log")"; return 1; }
    ceph-mon -c "$dir/ceph.conf" --id a 2>>"$dir/log/start.log" || { stack_log "ceph-mon did not start"; return 1; }
    stack_ceph osd create >/dev/null && stack_ceph osd crush add osd.0 1 root=default >/dev/null 2>&1 \
        || { stack_log "the monitor does not answer: $(tail -n 5 "$dir/log/mon.a.log")"; return 1; }
    ceph-osd -c "$dir/ceph.conf" --id 0 --mkfs >>"$dir/log/mkfs.log" 2>&1 \
        || { stack_log "ceph-osd --mkfs failed: $(tail -n 5 "$dir/log/mkfs.log")"; return 1; }
    ceph-osd -c "$dir/ceph.conf" --id 0 2>>"$dir/log/start.log" || { stack_log "ceph-osd did not start"; return 1; }
    local i up=""
    for i in $(seq 1 300); do
        stack_ceph osd stat 2>/dev/null | grep -q '1 up' && { up=yes; break; }
        sleep 0.2
    done
    [ -n "$up" ] || { stack_log "the OSD is not up: $(tail -n 5 "$dir/log/osd.0.log")"; return 1; }
    radosgw -c "$dir/ceph.conf" -n client.rgw.vc 2>>"$dir/log/start.log" || { stack_log "radosgw did not start"; return 1; }
    STACK_S3_ENDPOINT="http://127.0.0.1:$rgw_port"
    # The gateway answers once it has made its pools.
    stack_wait 1200 curl -sf -o /dev/null "$STACK_S3_ENDPOINT/" \
        || { stack_log "the gateway does not answer: $(tail -n 5 "$dir/log/client.rgw.vc.log")"; return 1; }
    radosgw-admin -c "$dir/ceph.conf" -n client.admin user create --uid=vellumcast --display-name=Vellumcast \
        --access-key="$STACK_S3_ACCESS_KEY_ID" --secret-key="$STACK_S3_SECRET_ACCESS_KEY" >"$dir/log/user.log" 2>&1 \
        || { stack_log "cannot create the gateway's user: $(tail -n 5 "$dir/log/user.log")"; return 1; }
    STACK_TIMES+="ceph $(stack_since "$t0") s; "
    stack_log "Ceph RADOS Gateway at $STACK_S3_ENDPOINT"
}

stack_stop_ceph() {
    local name pid
    for name in client.rgw.vc osd.0 mon.a; do
        [ -n "$STACK_DIR" ] && [ -f "$STACK_DIR/ceph/run/$name.pid" ] || continue
        pid=$(cat "$STACK_DIR/ceph/run/$name.pid")
        kill "$pid" 2>/dev/null || continue
        stack_wait 100 bash -c "! kill -0 $pid" || kill -9 "$pid" 2>/dev/null
    done
}

# The bucket, with the rule that drops multipart uploads left unfinished and
# the policy that lets the application's HEAD check read, as service/deploy/
# describes it for an organisation.
stack_make_bucket() {
    (cd "$STACK_ROOT/service" && env $(stack_service_env) node scripts/prepare-bucket.js --public-read) >"$STACK_DIR/bucket.log" 2>&1 \
        || { stack_log "cannot prepare the bucket: $(tail -n 5 "$STACK_DIR/bucket.log")"; return 1; }
}

# A CA and one certificate for 127.0.0.1 that nginx and the instances present.
stack_make_certificates() {
    mkdir -p "$STACK_DIR/tls"
    node -e 'require(process.argv[1]).ensureCertificates(process.argv[2])' \
        "$STACK_ROOT/service/src/certs.js" "$STACK_DIR/tls" || return 1
    STACK_CA="$STACK_DIR/tls/ca.pem"
}

stack_service_env() {
    echo "VC_DATABASE_URL=$STACK_DATABASE_URL"
    echo "VC_S3_ENDPOINT=$STACK_S3_ENDPOINT"
    # Clients reach the bucket by HTTPS through nginx, as in service/deploy/.
    echo "VC_S3_PUBLIC_ENDPOINT=$STACK_S3_PUBLIC_ENDPOINT"
    echo "VC_S3_PATH_STYLE=1"
    echo "VC_S3_BUCKET=$STACK_S3_BUCKET"
    echo "VC_S3_REGION=us-east-1"
    echo "VC_S3_ACCESS_KEY_ID=$STACK_S3_ACCESS_KEY_ID"
    echo "VC_S3_SECRET_ACCESS_KEY=$STACK_S3_SECRET_ACCESS_KEY"
    echo "VC_TLS_CERT=$STACK_DIR/tls/cert.pem"
    echo "VC_TLS_KEY=$STACK_DIR/tls/key.pem"
    echo "VC_TRUSTED_PROXIES=127.0.0.1"
    echo "VC_DEMO_ACCOUNT=1"
}

# Starts instance number $1 (1, 2, ...) on port $2 and waits until it answers.
stack_start_instance() {
    local n=$1 port=$2
    local state="$STACK_DIR/instance-$n"
    mkdir -p "$state"
    env $(stack_service_env) node "$STACK_ROOT/service/src/main.js" "$state" --service-port "$port" --test-control \
        >"$state/ready.json" 2>>"$state/service.log" </dev/null &
    local pid=$!
    echo "$pid" >"$state/pid"
    stack_wait 600 test -s "$state/ready.json" \
        || { stack_log "instance $n did not start: $(tail -n 5 "$state/service.log")"; return 1; }
    stack_wait 100 curl -sf -o /dev/null --cacert "$STACK_CA" "https://127.0.0.1:$port/api/v1/app_updates" \
        || { stack_log "instance $n does not answer"; return 1; }
}

stack_start_instances() {
    local t0 n port
    t0=$(stack_now)
    STACK_INSTANCES=""
    STACK_PIDS=""
    # Both start at once, as after a deployment: the schema steps must not race.
    local ports=()
    for n in 1 2; do ports+=("$(stack_free_port)"); done
    local pids=()
    for n in 1 2; do
        stack_start_instance "$n" "${ports[$((n - 1))]}" &
        pids+=($!)
    done
    for n in 1 2; do wait "${pids[$((n - 1))]}" || return 1; done
    for n in 1 2; do
        STACK_INSTANCES+="${STACK_INSTANCES:+,}127.0.0.1:${ports[$((n - 1))]}"
        STACK_PIDS+="${STACK_PIDS:+ }$(cat "$STACK_DIR/instance-$n/pid")"
    done
    STACK_TIMES+="two instances $(stack_since "$t0") s; "
    stack_log "service instances at $STACK_INSTANCES (pids $STACK_PIDS)"
}

# Starts instance $1 again on its port, after a test killed it.
stack_restart_instance() {
    local n=$1
    local port
    port=$(echo "$STACK_INSTANCES" | cut -d, -f"$n" | cut -d: -f2)
    local old
    old=$(cat "$STACK_DIR/instance-$n/pid")
    kill -0 "$old" 2>/dev/null && return 0
    stack_start_instance "$n" "$port" || return 1
    STACK_PIDS=$(echo "$STACK_PIDS" | sed "s/\b$old\b/$(cat "$STACK_DIR/instance-$n/pid")/")
}

stack_start_nginx() {
    local t0 port bucket_port
    t0=$(stack_now)
    command -v nginx >/dev/null || { stack_log "nginx is not installed"; return 1; }
    port=$(stack_free_port)
    local bucket_port=$STACK_BUCKET_PORT
    local dir="$STACK_DIR/nginx"
    mkdir -p "$dir"
    local first second
    first=$(echo "$STACK_INSTANCES" | cut -d, -f1)
    second=$(echo "$STACK_INSTANCES" | cut -d, -f2)
    # The site of service/deploy/, with this stack's addresses and folders.
    sed -e "s|server 127.0.0.1:4443 |server $first |" \
        -e "s|server 127.0.0.1:4444 |server $second |" \
        -e "s|listen 443 ssl http2; # the service's address|listen 127.0.0.1:$port ssl http2;|" \
        -e "s|listen 443 ssl http2; # the bucket's address|listen 127.0.0.1:$bucket_port ssl http2;|" \
        -e "s|http://127.0.0.1:7480/vellumcast/|$STACK_S3_ENDPOINT/$STACK_S3_BUCKET/|" \
        -e "s|location /vellumcast {|location /$STACK_S3_BUCKET {|" \
        -e "s|proxy_pass http://127.0.0.1:7480;|proxy_pass $STACK_S3_ENDPOINT;|" \
        -e "s|server_name .*;|server_name 127.0.0.1;|" \
        -e "s|/etc/ssl/vellumcast/cert.pem|$STACK_DIR/tls/cert.pem|" \
        -e "s|/etc/ssl/vellumcast/key.pem|$STACK_DIR/tls/key.pem|" \
        "$STACK_ROOT/service/deploy/nginx-site.conf" >"$dir/site.conf"
    grep -q "server $second " "$dir/site.conf" && grep -q "listen 127.0.0.1:$bucket_port " "$dir/site.conf" \
        && grep -q "location /$STACK_S3_BUCKET {" "$dir/site.conf" \
        || { stack_log "the nginx site does not have the lines this stack replaces"; return 1; }
    cat >"$dir/nginx.conf" <<CONF
daemon on;
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections 256; }
http {
    access_log $dir/access.log;
    client_body_temp_path $dir/body;
    proxy_temp_path $dir/proxy;
    fastcgi_temp_path $dir/fastcgi;
    uwsgi_temp_path $dir/uwsgi;
    scgi_temp_path $dir/scgi;
    include $dir/site.conf;
}
CONF
    nginx -c "$dir/nginx.conf" -p "$dir" -e "$dir/error.log" || { stack_log "nginx did not start: $(tail -n 5 "$dir/error.log")"; return 1; }
    STACK_ADDRESS="127.0.0.1:$port"
    STACK_BUCKET_ADDRESS="127.0.0.1:$bucket_port"
    stack_wait 100 curl -sf -o /dev/null --cacert "$STACK_CA" "https://$STACK_ADDRESS/api/v1/app_updates" \
        || { stack_log "nginx does not answer: $(tail -n 5 "$dir/error.log")"; return 1; }
    STACK_TIMES+="nginx $(stack_since "$t0") s; "
    stack_log "nginx at https://$STACK_ADDRESS, the bucket's address https://$STACK_BUCKET_ADDRESS"
}

stack_stop_nginx() {
    [ -n "$STACK_DIR" ] && [ -f "$STACK_DIR/nginx/nginx.pid" ] || return 0
    local pid
    pid=$(cat "$STACK_DIR/nginx/nginx.pid")
    kill -QUIT "$pid" 2>/dev/null || return 0
    stack_wait 50 bash -c "! kill -0 $pid" || kill -9 "$pid" 2>/dev/null
}

stack_stop_instances() {
    local n pid
    for n in 1 2; do
        [ -n "$STACK_DIR" ] && [ -f "$STACK_DIR/instance-$n/pid" ] || continue
        pid=$(cat "$STACK_DIR/instance-$n/pid")
        kill "$pid" 2>/dev/null || continue
        stack_wait 100 bash -c "! kill -0 $pid" || kill -9 "$pid" 2>/dev/null
    done
}

stack_start() {
    local t0
    t0=$(stack_now)
    STACK_DIR=$(mktemp -d /tmp/vellumcast-engines.XXXXXX)
    chmod 755 "$STACK_DIR"
    STACK_TIMES=""
    # The bucket's address (nginx, TLS) is known before the instances start:
    # they sign for it and hand out forms and reads on it.
    STACK_BUCKET_PORT=$(stack_free_port)
    STACK_S3_PUBLIC_ENDPOINT="https://127.0.0.1:$STACK_BUCKET_PORT"
    # The database starts while the Ceph cluster makes its pools.
    stack_start_postgres || return 1
    stack_start_ceph || return 1
    stack_make_bucket || return 1
    stack_make_certificates || return 1
    stack_start_instances || return 1
    stack_start_nginx || return 1
    STACK_TIMES+="whole stack $(stack_since "$t0") s"
    stack_log "started: $STACK_TIMES"
    export STACK_ADDRESS STACK_BUCKET_ADDRESS STACK_INSTANCES STACK_PIDS STACK_CA STACK_DATABASE_URL STACK_S3_ENDPOINT \
        STACK_S3_PUBLIC_ENDPOINT STACK_S3_BUCKET \
        STACK_S3_ACCESS_KEY_ID STACK_S3_SECRET_ACCESS_KEY STACK_DIR STACK_TIMES
}

stack_stop() {
    stack_stop_nginx
    stack_stop_instances
    stack_stop_ceph
    stack_stop_postgres
    if [ -n "$STACK_DIR" ] && [ -z "${STACK_KEEP:-}" ]; then
        rm -rf "$STACK_DIR"
    fi
    STACK_DIR=""
}
