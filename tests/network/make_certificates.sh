#!/bin/sh
# Makes the certificates of the TLS tests in DIR with openssl: a lab CA, a server certificate for
# 127.0.0.1 and localhost, one that has expired, one for another host name, one from another CA,
# and client certificates (CN bench) from the lab CA and from the other CA; and authdir, where
# ser2net finds the CA that it accepts client certificates of user "bench" from.
#   make_certificates.sh DIR
set -eu
dir="$1"
mkdir -p "$dir"
cd "$dir"
umask 077
quiet() { "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; "$@"; exit 1; }; }

for ca in ca other-ca; do
    quiet openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$ca.key" \
        -out "$ca.crt" -days 30 -subj "/CN=PORTWERK test $ca"
done

# name CA SUBJECT-ALT-NAMES [extra options of openssl ca]
sign() {
    name="$1" ca="$2" san="$3"
    shift 3
    quiet openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$name.key" \
        -out "$name.csr" -subj "/CN=${CN:-$name}"
    mkdir -p "db-$ca"
    : >"db-$ca/index.txt"
    cat >"$name.cnf" <<CONF
[ca]
default_ca = lab
[lab]
database = db-$ca/index.txt
new_certs_dir = db-$ca
certificate = $ca.crt
private_key = $ca.key
default_md = sha256
policy = any
email_in_dn = no
unique_subject = no
rand_serial = yes
copy_extensions = none
x509_extensions = ext
[any]
commonName = supplied
[ext]
basicConstraints = CA:FALSE
${san:+subjectAltName = $san}
CONF
    quiet openssl ca -batch -config "$name.cnf" -in "$name.csr" -out "$name.crt" -notext "$@"
}

sign server ca "IP:127.0.0.1,DNS:localhost" -days 30
sign server-expired ca "IP:127.0.0.1,DNS:localhost" -startdate 20200101000000Z -enddate 20200201000000Z
sign server-other-host ca "DNS:elsewhere.example" -days 30
sign server-other-ca other-ca "IP:127.0.0.1,DNS:localhost" -days 30
CN=bench sign client ca "" -days 30
CN=bench sign client-other-ca other-ca "" -days 30

mkdir -p authdir/bench/allowed_certs
cp ca.crt authdir/bench/allowed_certs/
quiet openssl rehash authdir/bench/allowed_certs
rm -f ./*.csr ./*.cnf
rm -rf db-ca db-other-ca
