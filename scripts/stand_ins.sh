# Starts the local stand-ins of the dry run; sourced by scripts/run.sh and the demo tests.
#   stand_ins_begin WORK_DIR        where logs, certificates and received mail go; kills
#                                   everything started here when the shell exits
#   start_devcloud [ARGS]           sets DEVCLOUD_URL (DEVCLOUD_PORT, default 0: a free port)
#   start_taxsite                   sets TAXSITE_URL (TAXSITE_PORT, default 0)
#   start_smtp                      sets SMTP_PORT, SMTP_CA, SMTP_USER, SMTP_PASSWORD, SMTP_MAIL_DIR:
#                                   aiosmtpd with implicit TLS and a certificate made for this run
#   start_xvfb                      sets DISPLAY to a display of its own
#   wait_until SECONDS COMMAND...   retries COMMAND every 0.1 s until it succeeds
stand_ins_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
stand_ins_build=${BUILD_DIR:-$stand_ins_root/build}
stand_ins_pids=()

stand_ins_stop() {
  local pid
  for pid in "${stand_ins_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${stand_ins_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  stand_ins_pids=()
}

stand_ins_begin() {
  STAND_INS_DIR=$1
  mkdir -p "$STAND_INS_DIR"
  trap stand_ins_stop EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
}

wait_until() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# The first line a stand-in prints, once it is there.
first_line_of() { [ -s "$1" ] && head -n1 "$1" | grep -q .; }

start_devcloud() {
  local out="$STAND_INS_DIR/devcloud.out"
  : >"$out"
  "$stand_ins_build/tools/devcloud/devcloud" --port "${DEVCLOUD_PORT:-0}" \
    --seed "$stand_ins_root/tools/devcloud/seed.json" "$@" >"$out" 2>"$STAND_INS_DIR/devcloud.err" &
  stand_ins_pids+=($!)
  wait_until 30 first_line_of "$out" || { echo "devcloud did not start: $(cat "$STAND_INS_DIR/devcloud.err")" >&2; return 1; }
  DEVCLOUD_URL="http://$(sed -n '1s/^listening //p' "$out")"
}

start_taxsite() {
  local out="$STAND_INS_DIR/taxsite.out"
  : >"$out"
  "$stand_ins_build/tools/taxsite/taxsite" --port "${TAXSITE_PORT:-0}" >"$out" 2>"$STAND_INS_DIR/taxsite.err" &
  stand_ins_pids+=($!)
  wait_until 30 first_line_of "$out" || { echo "taxsite did not start: $(cat "$STAND_INS_DIR/taxsite.err")" >&2; return 1; }
  TAXSITE_URL=$(head -n1 "$out")
}

free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# A certificate authority for this run only, and the mail server's certificate for 127.0.0.1.
make_smtp_certificates() {
  local dir=$1
  mkdir -p "$dir"
  (
    cd "$dir"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem \
      -days 2 -subj "/CN=Vantora dry run CA" \
      -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout smtp.key -out smtp.csr \
      -subj "/CN=127.0.0.1"
    printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n' >smtp.ext
    openssl x509 -req -in smtp.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -out smtp.pem -extfile smtp.ext
  ) >"$dir/openssl.log" 2>&1 || { cat "$dir/openssl.log" >&2; return 1; }
}

start_smtp() {
  local certs="$STAND_INS_DIR/smtp-certs"
  make_smtp_certificates "$certs" || return 1
  SMTP_MAIL_DIR="$STAND_INS_DIR/mail"
  SMTP_CA="$certs/ca.pem"
  SMTP_USER=${SMTP_USER:-shop@demo.vantora.test}
  SMTP_PASSWORD=${SMTP_PASSWORD:-demo-mail-$RANDOM$RANDOM}
  mkdir -p "$SMTP_MAIL_DIR"
  local attempt ready
  for attempt in 1 2 3; do
    SMTP_PORT=${SMTP_FIXED_PORT:-$(free_port)}
    ready="$STAND_INS_DIR/smtp.ready"
    rm -f "$ready"
    /usr/bin/python3 "$stand_ins_root/tests/mail/smtp_saver.py" --port "$SMTP_PORT" --folder "$SMTP_MAIL_DIR" \
      --mode tls --cert "$certs/smtp.pem" --key "$certs/smtp.key" --user "$SMTP_USER" --password "$SMTP_PASSWORD" \
      --ready "$ready" >"$STAND_INS_DIR/smtp.log" 2>&1 &
    local pid=$!
    stand_ins_pids+=($pid)
    # Ready, or gone (the port was taken in the meantime): then another port.
    wait_until 30 bash -c "[ -f '$ready' ] || ! kill -0 $pid 2>/dev/null"
    [ -f "$ready" ] && return 0
  done
  echo "the SMTP server did not start: $(cat "$STAND_INS_DIR/smtp.log")" >&2
  return 1
}

start_xvfb() {
  local fd_file="$STAND_INS_DIR/display"
  rm -f "$fd_file"
  Xvfb -displayfd 3 -screen 0 "${XVFB_SCREEN:-1440x900x24}" -nolisten tcp 3>"$fd_file" >/dev/null 2>&1 &
  stand_ins_pids+=($!)
  wait_until 30 test -s "$fd_file" || { echo "Xvfb did not start" >&2; return 1; }
  export DISPLAY=":$(cat "$fd_file")"
}
