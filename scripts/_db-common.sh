# shellcheck shell=bash disable=SC2034
# Sourced by the database scripts: where the private MariaDB server lives and how to reach it.
# QM_DB_DIR (data folder, default <repo>/.run/mariadb) and QM_DB_PORT (default 3407) may be set.
# Sourcing creates nothing: only db-start makes the server's folder, so a run whose server lives
# elsewhere leaves no .run/mariadb in the source tree.

# What the caller's environment names, before the defaults below fill in: the scripts that only
# use a server (qm_db_use_known_server) reach the one the tests reach.
qm_env_host=${QM_DB_HOST-}
qm_env_port=${QM_DB_PORT-}
qm_env_socket=${QM_DB_SOCKET-}
qm_env_user=${QM_DB_USER-}
qm_env_password=${QM_DB_PASSWORD-}
qm_env_dir=${QM_DB_DIR-}

QM_REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
QM_RUN_DIR=$QM_REPO/.run
QM_DB_DIR=${QM_DB_DIR:-$QM_RUN_DIR/mariadb}
# Absolute and without "." or "..", as `cd DIR && pwd` gives it, whether or not it exists yet: the
# socket's path is derived from it and must come out the same before and after db-start made it.
QM_DB_DIR=$(realpath -m -s -- "$QM_DB_DIR")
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

# 1 after qm_db_use_known_server: the client signs in with the known facts instead of the
# folder's client.cnf.
qm_db_known=0

# The command-line client, signed in as the project's user over TCP.
qm_db_client() {
  if ((qm_db_known)); then
    # The options reach the client through a pipe: the password appears in no file and no
    # command line.
    mariadb --defaults-file=<(
      printf '[client]\nuser=%s\npassword=%s\nhost=%s\nport=%s\ndefault-character-set=utf8mb4\n' \
        "$QM_DB_USER" "$QM_DB_PASSWORD" "$QM_DB_HOST" "$QM_DB_PORT"
      [[ -z $QM_DB_SOCKET ]] || printf 'socket=%s\n' "$QM_DB_SOCKET"
    ) "$@"
  else
    mariadb --defaults-file="$QM_DB_CLIENT_CNF" "$@"
  fi
}

# Whether the server answers: after qm_db_use_known_server the one on the known port; else this
# folder's server over TCP (and not some other server on the port).
qm_db_answers() {
  if ((qm_db_known)); then
    qm_db_client --connect-timeout=2 -N -e 'SELECT 1' >/dev/null 2>&1
    return
  fi
  [[ -f $QM_DB_CLIENT_CNF ]] &&
    [[ $(qm_db_client --connect-timeout=2 -N -e 'SELECT @@socket' 2>/dev/null) == "$QM_DB_SOCKET" ]]
}

# For the scripts that use a server without running it (db-create, demo-data, the script tests):
# the server the test programs reach. Each of QM_DB_HOST, QM_DB_PORT, QM_DB_SOCKET, QM_DB_USER and
# QM_DB_PASSWORD comes from the caller's environment, else from the facts db-start wrote last
# (.run/db.env; with QM_DB_DIR given, only those of the server running from that folder), else
# its default. The port is never guessed: with none known this fails, and the caller says to
# start a server. Nothing is written, in the server's folder or elsewhere.
qm_db_use_known_server() {
  local facts=$QM_DB_ENV_FILE
  if [[ -n $qm_env_dir ]]; then
    facts=""
    if [[ -f $QM_DB_SERVER_ENV ]] && qm_db_pid >/dev/null; then facts=$QM_DB_SERVER_ENV; fi
  fi
  local host="" port="" socket="" user="" password=""
  if [[ -n $facts && -f $facts ]]; then
    # Read in a subshell, so that the file sets nothing here but the five values.
    {
      IFS= read -r -d '' host
      IFS= read -r -d '' port
      IFS= read -r -d '' socket
      IFS= read -r -d '' user
      IFS= read -r -d '' password
    } < <(
      unset QM_DB_HOST QM_DB_PORT QM_DB_SOCKET QM_DB_USER QM_DB_PASSWORD
      # shellcheck disable=SC1090
      source "$facts" >/dev/null 2>&1
      printf '%s\0' "${QM_DB_HOST-}" "${QM_DB_PORT-}" "${QM_DB_SOCKET-}" "${QM_DB_USER-}" \
        "${QM_DB_PASSWORD-}"
    )
  fi
  QM_DB_HOST=${qm_env_host:-${host:-127.0.0.1}}
  QM_DB_PORT=${qm_env_port:-$port}
  # A socket belongs to its port: one from the file only with the file's port.
  if [[ -n $qm_env_port && $qm_env_port != "$port" ]]; then socket=""; fi
  QM_DB_SOCKET=${qm_env_socket:-$socket}
  QM_DB_USER=${qm_env_user:-${user:-quillmark}}
  QM_DB_PASSWORD=${qm_env_password:-${password:-quillmark}}
  qm_db_known=1
  [[ $QM_DB_PORT =~ ^[0-9]+$ ]]
}

# How the caller names the server it could not reach, for its messages.
qm_db_where() {
  if [[ -n $QM_DB_PORT ]]; then
    echo "the database server on $QM_DB_HOST:$QM_DB_PORT does not answer"
  elif [[ -n $qm_env_dir ]]; then
    echo "no database server runs from $QM_DB_DIR (QM_DB_DIR) and QM_DB_PORT names none"
  else
    echo "no database server is known (neither QM_DB_PORT nor ${QM_DB_ENV_FILE#"$QM_REPO"/} names one)"
  fi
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
