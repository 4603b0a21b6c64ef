# shellcheck shell=bash
# Sourced by the checks that crash the packaged command with the DSN built into it
# (packaged-crash.sh, boot-check.sh): the parts of that DSN, and a host where the DSN's host
# is 127.0.0.1 and a certificate made for it is trusted, so that a report goes over HTTPS to a
# receiver of the test and nowhere else.
#
#   dsn_parts DSN            sets dsn_key, dsn_host and dsn_port from
#                            https://KEY[:SECRET]@HOST[:PORT]/[PATH/]PROJECT; fails otherwise
#   dsn_trust HOST DIR ETC   makes DIR/key.pem and DIR/cert.pem for HOST, adds the certificate
#                            to ETC/ssl/certs/ca-certificates.crt and HOST as 127.0.0.1 to
#                            ETC/hosts (each started from the machine's own when missing)

dsn_parts() {
  local re='^https://([0-9A-Za-z]+)(:[^@]*)?@([^/:@]+)(:([0-9]+))?/'
  [[ $1 =~ $re ]] || { echo "test_dsn.sh: not an https DSN: $1" >&2; return 1; }
  # shellcheck disable=SC2034  # for the scripts that source this
  dsn_key=${BASH_REMATCH[1]} dsn_host=${BASH_REMATCH[3]} dsn_port=${BASH_REMATCH[5]:-443}
}

dsn_trust() {
  local host=$1 dir=$2 etc=$3
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$host" \
    -addext "subjectAltName=DNS:$host" -keyout "$dir/key.pem" -out "$dir/cert.pem" 2>/dev/null ||
    return
  mkdir -p "$etc/ssl/certs"
  [ -e "$etc/ssl/certs/ca-certificates.crt" ] ||
    cp /etc/ssl/certs/ca-certificates.crt "$etc/ssl/certs/ca-certificates.crt"
  [ -e "$etc/hosts" ] || cp /etc/hosts "$etc/hosts"
  cat "$dir/cert.pem" >>"$etc/ssl/certs/ca-certificates.crt" &&
    echo "127.0.0.1 $host" >>"$etc/hosts"
}
