# shellcheck shell=bash
# Sourced by the scripts that run the command, or install its package, in a private mount
# namespace (bash; the end-to-end sandbox of tests/, the benchmarks, the packaging checks). It
# holds the command's fixed paths and the mounts that lay them over, so that a run sees the
# caller's files at those paths and nothing on the host changes.
#
# Every function that mounts must run inside `unshare -m --propagation private ...`; each
# refuses to mount when the shell has no mount namespace of its own (_ns_check). They return
# non-zero when a step fails.
#
#   ns_lay_over T [OPTION...]   the command's fixed paths laid over with folders of T (below)
#   ns_overlay DIR UPPER [LOWER]
#                               an overlay on DIR of LOWER (default: DIR itself) whose changes
#                               go to the folder UPPER (made when missing); its work folder is
#                               UPPER.work, beside it on the same file system
#   ns_tmpfs DIR [MOUNT_OPTIONS]
#                               an empty tmpfs on DIR (made when missing)
#   ns_bind SOURCE TARGET       SOURCE, a folder or a file, bound onto TARGET (made when missing)
#   ns_private_dev SCRATCH [LOG_SOCKET]
#                               a private /dev assembled in the folder SCRATCH: null, zero, full,
#                               random, urandom and tty of the host, fd, and LOG_SOCKET bound
#                               onto /dev/log when given
#   ns_package_sandbox T        the folders that installing a package changes (/usr, /etc and
#                               /var) as overlays whose changes go to a tmpfs on T, and /run an
#                               empty tmpfs, so that no service manager of the host is reached

# The command's fixed paths.
# shellcheck disable=SC2034  # for the scripts that source this
ET_HOOKS_DIR=/etc/sysconfig/harvelin
ET_HOOKS=$ET_HOOKS_DIR/hooks.yaml
ET_SOCKET_DIR=/opt/harvelin/lib
ET_EVENT_SOCKET=$ET_SOCKET_DIR/event.sock
ET_STATE_DIR=/var/lib/kestrova-notifier
ET_STATE=$ET_STATE_DIR/last_trigger.yaml

_ns_fail() {
  echo "namespace.sh: $*" >&2
  return 1
}

# Makes the folders that do not exist yet. Each run of the end-to-end tests sets up its
# namespace anew, so the functions below start no process that they can do without.
_ns_mkdir() {
  local dir
  for dir; do
    [ -d "$dir" ] || mkdir -p "$dir" || return
  done
}

# Refuses to mount anything in the host's own mount namespace: a script started without
# `unshare -m` would otherwise cover the machine's /etc or /dev. The shell is in a namespace of
# its own when one of its ancestors is in another; ancestors that cannot be looked at (PID 1
# may be one) tell nothing. Checked once per shell, with the shell's own builtins only.
_ns_checked=
_ns_check() {
  [ -n "$_ns_checked" ] && return 0
  local pid=$$ ppid key value
  while [ "$pid" -gt 1 ]; do
    ppid=0
    while read -r key value; do
      if [ "$key" = PPid: ]; then
        ppid=$value
        break
      fi
    done <"/proc/$pid/status"
    [ "$ppid" -gt 0 ] || break
    if [ -e "/proc/$ppid/ns/mnt" ] && ! [ "/proc/$ppid/ns/mnt" -ef /proc/self/ns/mnt ]; then
      _ns_checked=1
      return 0
    fi
    pid=$ppid
  done
  _ns_fail "not in a mount namespace of its own (run under unshare -m); nothing mounted"
}

ns_tmpfs() {
  _ns_check || return
  local dir=$1 options=${2:-}
  _ns_mkdir "$dir" || return
  mount -t tmpfs ${options:+-o "$options"} tmpfs "$dir" || _ns_fail "tmpfs on $dir"
}

ns_overlay() {
  _ns_check || return
  local dir=$1 upper=$2 lower=${3:-$1}
  _ns_mkdir "$upper" "$upper.work" || return
  mount -t overlay overlay -o "lowerdir=$lower,upperdir=$upper,workdir=$upper.work" "$dir" ||
    _ns_fail "overlay on $dir"
}

ns_bind() {
  _ns_check || return
  local source=$1 target=$2
  if [ -d "$source" ]; then
    _ns_mkdir "$target" || return
  elif [ ! -e "$target" ]; then
    _ns_mkdir "${target%/*}" && : >"$target" || return
  fi
  mount --bind "$source" "$target" || _ns_fail "bind $source on $target"
}

ns_private_dev() {
  _ns_check || return
  local scratch=$1 log=${2:-} n
  ns_tmpfs "$scratch" || return
  for n in null zero full random urandom tty; do
    [ -e "/dev/$n" ] || continue
    ns_bind "/dev/$n" "$scratch/$n" || return
  done
  ln -s /proc/self/fd "$scratch/fd" || return
  if [ -n "$log" ]; then
    ns_bind "$log" "$scratch/log" || return
  fi
  mount --move "$scratch" /dev || _ns_fail "move $scratch to /dev"
}

# ns_lay_over T [OPTION...]: lays the command's fixed paths over with folders of T.
#   /etc      an overlay whose changes go to T/etc_up, so that the hooks file is
#             T/etc_up/sysconfig/harvelin/hooks.yaml; the hooks folder always exists
#   /opt      a tmpfs holding /opt/harvelin/lib, onto which T/opt_lib is bound when it exists
#             (the event socket's folder)
#   /var/lib  a tmpfs holding /var/lib/kestrova-notifier, onto which T/state is bound when it
#             exists; otherwise the state folder is an empty folder of that tmpfs
#   /run      an empty tmpfs, so that no system logger of the host is reached
#   /dev      private (ns_private_dev), assembled in T/newdev
# Options:
#   --etc-upper DIR      DIR instead of T/etc_up (its work folder is DIR.work)
#   --dev-scratch DIR    assemble /dev in DIR instead of T/newdev
#   --dev-log SOCKET     bind SOCKET onto /dev/log
#   --run-dir DIR        bind DIR onto /run instead of an empty tmpfs
#   --no-state-dir       /var/lib/kestrova-notifier does not exist
#   --state-ro           T/state is bound read-only
#   --state-full BYTES   the state folder is a tmpfs of BYTES bytes holding a copy of T/state,
#                        filled up with the file .filler, so that writing to it runs out of space
#   --state-file FILE    FILE bound onto the state file, which is then a mount point of its own
#                        (a single-file volume)
#   --read-only DIR      DIR bound read-only onto itself (repeatable)
#   --command FILE PATH  FILE is the installed command at PATH (/usr/sbin/event-triggerer in
#                        the packages), in an overlay of PATH's folder whose changes go to a
#                        tmpfs
#   --no-command PATH    no file is there
ns_lay_over() {
  _ns_check || return
  local T=$1
  shift
  local etc_upper=$T/etc_up scratch=$T/newdev dev_log="" run_dir="" state=bind state_bytes=""
  local state_file="" read_only=() dir command=host command_path=""
  while [ $# -gt 0 ]; do
    case $1 in
      --etc-upper) etc_upper=$2; shift 2 ;;
      --dev-scratch) scratch=$2; shift 2 ;;
      --dev-log) dev_log=$2; shift 2 ;;
      --run-dir) run_dir=$2; shift 2 ;;
      --no-state-dir) state=none; shift ;;
      --state-ro) state=ro; shift ;;
      --state-full) state=full state_bytes=$2; shift 2 ;;
      --state-file) state_file=$2; shift 2 ;;
      --read-only) read_only+=("$2"); shift 2 ;;
      --command) command=$2 command_path=$3; shift 3 ;;
      --no-command) command=none command_path=$2; shift 2 ;;
      *) _ns_fail "ns_lay_over: unknown option $1"; return ;;
    esac
  done

  mount --make-rprivate / || return
  ns_overlay /etc "$etc_upper" && _ns_mkdir "$ET_HOOKS_DIR" || return
  ns_tmpfs /opt && _ns_mkdir "$ET_SOCKET_DIR" || return
  if [ -d "$T/opt_lib" ]; then ns_bind "$T/opt_lib" "$ET_SOCKET_DIR" || return; fi
  ns_tmpfs /var/lib || return
  case $state in
    bind)
      _ns_mkdir "$ET_STATE_DIR" || return
      if [ -d "$T/state" ]; then ns_bind "$T/state" "$ET_STATE_DIR" || return; fi
      ;;
    ro)
      ns_bind "$T/state" "$ET_STATE_DIR" && mount -o remount,bind,ro "$ET_STATE_DIR" || return
      ;;
    full)
      ns_tmpfs "$ET_STATE_DIR" "size=$state_bytes,mode=0755" &&
        cp -a "$T/state/." "$ET_STATE_DIR/" || return
      dd if=/dev/zero of="$ET_STATE_DIR/.filler" bs=1024 2>/dev/null || true
      ;;
    none) ;;
  esac
  if [ -n "$state_file" ]; then ns_bind "$state_file" "$ET_STATE" || return; fi
  for dir in "${read_only[@]}"; do
    mount --bind "$dir" "$dir" && mount -o remount,bind,ro "$dir" || _ns_fail "read-only $dir" ||
      return
  done
  if [ "$command" != host ]; then
    ns_tmpfs "$T/sbin.$$" && ns_overlay "${command_path%/*}" "$T/sbin.$$/up" || return
    rm -f "$command_path" || return
    if [ "$command" != none ]; then cp "$command" "$command_path" || return; fi
  fi
  if [ -n "$run_dir" ]; then
    ns_bind "$run_dir" /run || return
  else
    ns_tmpfs /run || return
  fi
  ns_private_dev "$scratch" "$dev_log"
}

ns_package_sandbox() {
  _ns_check || return
  local T=$1 d
  ns_tmpfs "$T" || return
  for d in usr etc var; do
    ns_overlay "/$d" "$T/$d.up" || return
  done
  ns_tmpfs /run || return
  # man-db's index of every manual page, which its trigger rebuilds after each dpkg step, is
  # left alone: nothing in such a sandbox reads it, and each rebuild takes a second or more.
  rm -f /var/lib/man-db/auto-update
}
