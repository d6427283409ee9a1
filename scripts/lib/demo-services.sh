# Starts what the demo talks to, all on loopback: the local account service and a VLESS server
# (Debian's v2ray) that its built-in nodes point at. Sourced by scripts/run and
# scripts/demo-screenshots:
#   demo_services_start WORK_DIR DEV_SERVICE_BINARY
# sets DEMO_BASE_URL, DEMO_CA_FILE, DEMO_PAYLOAD_KEY and DEMO_PIDS; demo_services_stop ends
# them. DEMO_VLESS_PORT (default 10443) picks the VLESS server's port.

demo_services_start() {
    local work="$1" service_bin="$2"
    local port="${DEMO_VLESS_PORT:-10443}"
    local uuid
    uuid="$(cat /proc/sys/kernel/random/uuid)"
    DEMO_PIDS=""
    DEMO_PAYLOAD_KEY="$(od -An -N32 -tx1 /dev/urandom | tr -d ' \n')"

    cat >"$work/vless-server.json" <<JSON
{
  "log": {"loglevel": "warning"},
  "inbounds": [{
    "listen": "127.0.0.1", "port": $port, "protocol": "vless",
    "settings": {"clients": [{"id": "$uuid"}], "decryption": "none"},
    "streamSettings": {"network": "tcp", "security": "none"}
  }],
  "outbounds": [{"protocol": "freedom", "settings": {"domainStrategy": "UseIPv4"}}]
}
JSON
    v2ray -config "$work/vless-server.json" >"$work/vless-server.log" 2>&1 &
    DEMO_PIDS="$!"

    mkdir -p "$work/service"
    TARVELO_PAYLOAD_KEY="$DEMO_PAYLOAD_KEY" "$service_bin" --port 0 --data-dir "$work/service" \
        --vless-host 127.0.0.1 --vless-port "$port" --vless-uuid "$uuid" \
        >"$work/service.log" 2>&1 &
    DEMO_PIDS="$DEMO_PIDS $!"

    local line=""
    for _ in $(seq 100); do
        line="$(grep -m1 ' serving https' "$work/service.log" || true)"
        [ -n "$line" ] && break
        sleep 0.1
    done
    if [ -z "$line" ]; then
        echo "demo: the local account service did not start:" >&2
        cat "$work/service.log" >&2
        return 1
    fi
    DEMO_BASE_URL="$(echo "$line" | sed -E 's/.*serving (https:[^ ]+) .*/\1/')"
    DEMO_CA_FILE="$(echo "$line" | sed -E 's/.*\(CA file: (.+)\)$/\1/')"
}

demo_services_stop() {
    local pid
    for pid in ${DEMO_PIDS:-}; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in ${DEMO_PIDS:-}; do
        wait "$pid" 2>/dev/null || true
    done
}
