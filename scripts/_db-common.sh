# shellcheck shell=bash disable=SC2034
# Sourced by the database scripts: where the private MariaDB server lives and how to reach it.
# QM_DB_DIR (data folder, default <repo>/.run/mariadb) and QM_DB_PORT (default 3407) may be set.

QM_REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
QM_RUN_DIR=$QM_REPO/.run
QM_DB_DIR=${QM_DB_DIR:-$QM_RUN_DIR/mariadb}
mkdir -p "$QM_DB_DIR"
QM_DB_DIR=$(cd "$QM_DB_DIR" && pwd)
QM_DB_PORT=${QM_DB_PORT:-3407}
QM_DB_HOST=127.0.0.1
QM_DB_USER=${QM_DB_USER:-quillmark}
QM_DB_PASSWORD=${QM_DB_PASSWORD:-quillmark}

QM_DB_DATA=$QM_DB_DIR/data
QM_DB_PIDFILE=$QM_DB_DIR/mariadbd.pid
QM_DB_LOG=$QM_DB_DIR/mariadbd.log
QM_DB_INIT_SQL=$QM_DB_DIR/init.sql
QM_DB_CLIENT_CNF=$QM_DB_DIR/client.cnf
QM_DB_SERVER_ENV=$QM_DB_DIR/server.env
QM_DB_ENV_FILE=$QM_RUN_DIR/db.env

# A Unix socket path holds at most 107 bytes; a deep data folder gets its socket below /tmp.
QM_DB_SOCKET=$QM_DB_DIR/mariadbd.sock
if ((${#QM_DB_SOCKET} > 100)); then
  QM_DB_SOCKET=/tmp/qm-mariadb-$(printf '%s' "$QM_DB_DIR" | cksum | cut -d' ' -f1)/mariadbd.sock
fi

# Whether process PID exists; a killed server that its parent has not reaped yet lingers as a
# zombie and counts as gone.
qm_db_alive() {
  local stat
  { stat=$(</proc/"$1"/stat); } 2>/dev/null || return 1
  stat=${stat##*) }
  [[ ${stat%% *} != Z ]]
}

# Prints the process id of this folder's running server; fails when none runs.
qm_db_pid() {
  local pid
  [[ -f $QM_DB_PIDFILE ]] || return 1
  pid=$(<"$QM_DB_PIDFILE")
  [[ $pid =~ ^[0-9]+$ ]] || return 1
  [[ -r /proc/$pid/comm && $(</proc/"$pid"/comm) == mariadbd* ]] || return 1
  qm_db_alive "$pid" || return 1
  echo "$pid"
}

# The command-line client, signed in as the project's user over TCP.
qm_db_client() {
  mariadb --defaults-file="$QM_DB_CLIENT_CNF" "$@"
}

# Whether this folder's server answers over TCP (and not some other server on the port).
qm_db_answers() {
  [[ -f $QM_DB_CLIENT_CNF ]] &&
    [[ $(qm_db_client --connect-timeout=2 -N -e 'SELECT @@socket' 2>/dev/null) == "$QM_DB_SOCKET" ]]
}

# Whether anything listens on the loopback port.
qm_port_busy() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# Serialises start, stop and database creation of one server folder.
qm_db_lock() {
  exec 9>"$QM_DB_DIR/.lock"
  if ! flock -w 300 9; then
    echo "$(basename "$0"): another script holds $QM_DB_DIR/.lock for over 5 minutes" >&2
    exit 1
  fi
}

# A running server keeps the port, socket and user it was started with.
if [[ -f $QM_DB_SERVER_ENV ]] && qm_db_pid >/dev/null; then
  # shellcheck disable=SC1090
  source "$QM_DB_SERVER_ENV"
fi
