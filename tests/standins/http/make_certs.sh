#!/usr/bin/env bash
# Makes the certificates of the loopback HTTPS stand-ins with openssl: a root and an intermediate
# CA, leaves for gw.test/127.0.0.1/::1 (two with different keys, so a server can change its
# certificate), an expired leaf, a leaf of an unknown CA and a leaf for another name.
# Usage: make_certs.sh OUTDIR. Every file is made afresh; nothing outside OUTDIR is touched.
set -euo pipefail
out=${1:?usage: make_certs.sh OUTDIR}
rm -rf "$out.tmp"
mkdir -p "$out.tmp"
cd "$out.tmp"

SAN_GW="DNS:gw.test,IP:127.0.0.1,IP:::1"

key() { openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1.key" 2>/dev/null; }

# A CA of its own folder, so that `openssl ca` can set any validity dates.
make_ca_conf() {
  local name=$1
  mkdir -p "$name.db"
  : >"$name.db/index.txt"
  echo 1000 >"$name.db/serial"
  cat >"$name.conf" <<CONF
[ca]
default_ca = this_ca
[this_ca]
dir = $PWD/$name.db
database = \$dir/index.txt
serial = \$dir/serial
new_certs_dir = \$dir
certificate = $PWD/$name.pem
private_key = $PWD/$name.key
default_md = sha256
policy = any
unique_subject = no
copy_extensions = none
[any]
commonName = supplied
[leaf]
basicConstraints = critical,CA:false
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = \$ENV::SAN
[subca]
basicConstraints = critical,CA:true,pathlen:0
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CONF
}

self_signed_root() {
  local name=$1 cn=$2
  key "$name"
  openssl req -new -x509 -key "$name.key" -out "$name.pem" -days 3650 -subj "/CN=$cn" \
    -addext "basicConstraints=critical,CA:true" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    2>/dev/null
  make_ca_conf "$name"
}

# sign CA NAME CN SECTION SAN [STARTDATE ENDDATE]
sign() {
  local ca=$1 name=$2 cn=$3 section=$4 san=$5 start=${6:-} end=${7:-}
  key "$name"
  openssl req -new -key "$name.key" -out "$name.csr" -subj "/CN=$cn" 2>/dev/null
  local dates=(-days 3650)
  [ -n "$start" ] && dates=(-startdate "$start" -enddate "$end")
  SAN=$san openssl ca -batch -notext -config "$ca.conf" -extensions "$section" "${dates[@]}" \
    -in "$name.csr" -out "$name.pem" 2>/dev/null
}

self_signed_root root "Stand-in Root CA"
SAN=unused sign root inter "Stand-in Intermediate CA" subca unused
make_ca_conf inter
sign inter leaf gw.test leaf "$SAN_GW"
sign inter leaf2 gw.test leaf "$SAN_GW"
sign inter expired gw.test leaf "$SAN_GW" 20200101000000Z 20210101000000Z
sign inter wrongname other.test leaf "DNS:other.test"
self_signed_root unknownroot "Unknown Root CA"
sign unknownroot unknownca gw.test leaf "$SAN_GW"

# What a server presents: its leaf and the intermediate.
for leaf in leaf leaf2 expired wrongname; do cat "$leaf.pem" inter.pem >"$leaf-chain.pem"; done
cp unknownca.pem unknownca-chain.pem
# A self-signed leaf for gw.test, as an unconfigured server would present.
key selfsigned
openssl req -new -x509 -key selfsigned.key -out selfsigned.pem -days 3650 -subj "/CN=gw.test" \
  -addext "subjectAltName=$SAN_GW" 2>/dev/null
cp selfsigned.pem selfsigned-chain.pem

rm -rf ./*.db ./*.conf ./*.csr
cd ..
rm -rf "$out"
mv "$out.tmp" "$out"
