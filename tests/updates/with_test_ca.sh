#!/bin/sh
# Runs a command with a throw-away certificate authority as the system's only trusted one, for that
# command alone: the command runs in a private mount namespace in which the system's certificate bundle
# (the file GnuTLS reads, which is what GIO's TLS backend trusts) is the test authority's certificate.
# Nothing outside the namespace changes. The command finds in VELACAST_TEST_TLS_DIR:
#   ca.pem                   the authority's certificate
#   server.pem, server.key   a certificate for 127.0.0.1 that the authority signed
#   other.pem, other.key     a certificate for 127.0.0.1 that nobody trusts
set -eu
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT INT TERM
cd "$dir"
quiet() { "$@" >/dev/null 2>&1 || { echo "with_test_ca: $* failed" >&2; exit 1; }; }
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=critical,CA:FALSE\nextendedKeyUsage=serverAuth\n' > leaf.ext
quiet openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "/CN=Velacast test authority" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign -keyout ca.key -out ca.pem
for name in server other; do
  quiet openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=127.0.0.1" -keyout $name.key -out $name.csr
done
quiet openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile leaf.ext -out server.pem
quiet openssl x509 -req -in other.csr -key other.key -days 2 -extfile leaf.ext -out other.pem
export VELACAST_TEST_TLS_DIR="$dir"
cd - >/dev/null
map=""
[ "$(id -u)" -ne 0 ] && map="--map-root-user"
status=0
unshare --mount $map sh -c 'mount --bind "$VELACAST_TEST_TLS_DIR/ca.pem" /etc/ssl/certs/ca-certificates.crt && exec "$@"' sh "$@" || status=$?
exit $status
