#!/usr/bin/env bash
# Makes the certificates of the loopback HTTPS stand-ins with openssl: a root and an intermediate
# CA, leaves for gw.test/127.0.0.1/::1 (two with different keys, so a server can change its
# certificate), an expired and a not yet valid leaf, a leaf of an unknown CA and a leaf for
# another name; and the leaves of the certificate-model tests ("cm-*", below), which vary names,
# key usages, key kinds and sizes, signature digests and extensions; chains below the trust
# evaluation's security level ("wk-*"); a leaf whose issuer is no CA ("fc-notca"); the
# code-signing PKI ("cs-*") and the client identities ("tc-client-rsa", "tc-client-ec").
# Usage: make_certs.sh [--gateway] OUTDIR. Every file is made afresh; nothing outside OUTDIR is
# touched. --gateway makes only what a gateway for gw.test needs: the root, the intermediate,
# "leaf" with its key, and "leaf-chain.pem".
set -euo pipefail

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

gateway_only=false
if [ "${1:-}" = --gateway ]; then
  gateway_only=true
  shift
fi
out=${1:?usage: make_certs.sh [--gateway] OUTDIR}
rm -rf "$out.tmp"
mkdir -p "$out.tmp"
cd "$out.tmp"

# OUTDIR is replaced whole, the scratch files left behind.
finish() {
  rm -rf ./*.db ./*.conf ./*.csr
  cd ..
  rm -rf "$out"
  mv "$out.tmp" "$out"
  exit 0
}

self_signed_root root "Stand-in Root CA"
SAN=unused sign root inter "Stand-in Intermediate CA" subca unused
make_ca_conf inter
sign inter leaf gw.test leaf "$SAN_GW"
if $gateway_only; then
  cat leaf.pem inter.pem >leaf-chain.pem
  finish
fi
# The RSA key pair the IPC tests' session key exchanges take instead of generating one.
key session
sign inter leaf2 gw.test leaf "$SAN_GW"
sign inter expired gw.test leaf "$SAN_GW" 20200101000000Z 20210101000000Z
sign inter future gw.test leaf "$SAN_GW" 20990101000000Z 21000101000000Z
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

# The certificate-model leaves, issued by the intermediate with the extensions of cm.conf.
cat >cm.conf <<'CONF'
[cm_server]
basicConstraints = critical,CA:false
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth,clientAuth
subjectAltName = DNS:gw.test,DNS:*.vpn.gw.test,IP:127.0.0.1,IP:::1,email:admin@gw.test
crlDistributionPoints = URI:http://crl.gw.test/inter.crl,URI:LDAP://ldap.gw.test/cn=inter,URI:ldap:///cn=nohost,URI:ftp://files.gw.test/inter.crl,URI:HTTPS://CRL2.gw.test/Inter.crl
authorityInfoAccess = OCSP;URI:http://ocsp.gw.test/
1.3.6.1.4.1.311.20.2 = ASN1:BMPSTRING:VexalinkGateway
1.3.6.1.4.1.311.21.7 = ASN1:SEQUENCE:cm_template
[cm_template]
template = OID:1.3.6.1.4.1.311.21.8.1234.5678
major = INTEGER:100
minor = INTEGER:3
[cm_client]
keyUsage = critical,digitalSignature
extendedKeyUsage = clientAuth
subjectAltName = email:alice@gw.test
[cm_noext]
basicConstraints = critical,CA:false
[cm_ipsan]
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = IP:10.1.2.3,IP:fe80::1
[cm_emailsan]
extendedKeyUsage = serverAuth
subjectAltName = email:ops@gw.test
[cm_dnsip]
subjectAltName = DNS:10.20.30.40
[cm_wild]
subjectAltName = DNS:*.vpn.test,DNS:vpn*.part.test,DNS:*.test,DNS:a.*.star.test,DNS:*.*.two.test,DNS:Exact.Gw.Test
[cm_signonly]
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
[cm_ike]
extendedKeyUsage = 1.3.6.1.5.5.8.2.2
[cm_decipher]
keyUsage = critical,digitalSignature,keyEncipherment,decipherOnly
extendedKeyUsage = serverAuth
[cm_keyagree]
keyUsage = critical,keyAgreement,decipherOnly
[cm_ec]
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:gw.test
[cm_ecka]
keyUsage = critical,keyAgreement
extendedKeyUsage = serverAuth
subjectAltName = DNS:gw.test
[cm_nul]
subjectAltName = DNS:gw.test~.attacker.test,email:ops@gw.test,DNS:trail.gw.test~
[cm_ip5]
# DNS:gw.test, an iPAddress of 5 octets, and IP:10.1.2.3
subjectAltName = DER:3016820767772e746573748705010203040587040a010203
[cm_loop]
basicConstraints = critical,CA:true
keyUsage = critical,keyCertSign,cRLSign
CONF

# issue NAME SUBJECT ISSUER SECTION rsaBITS|ecCURVE|key:OTHER DIGEST SERIAL: a key (new, or a copy
# of OTHER's) and its certificate, issued by ISSUER (its .pem and .key) with the extensions of
# SECTION of cm.conf.
issue() {
  local name=$1 subject=$2 issuer=$3 section=$4 keyspec=$5 digest=$6 serial=$7
  case $keyspec in
  key:*) cp "${keyspec#key:}.key" "$name.key" ;;
  rsa*) openssl genpkey -algorithm RSA -pkeyopt "rsa_keygen_bits:${keyspec#rsa}" -out "$name.key" 2>/dev/null ;;
  ec*) openssl genpkey -algorithm EC -pkeyopt "ec_paramgen_curve:${keyspec#ec}" -out "$name.key" 2>/dev/null ;;
  esac
  openssl req -new -key "$name.key" -out "$name.csr" -subj "$subject" 2>/dev/null
  openssl x509 -req -in "$name.csr" -CA "$issuer.pem" -CAkey "$issuer.key" -set_serial "$serial" -days 3650 \
    "-$digest" -extfile cm.conf -extensions "$section" -out "$name.pem" 2>/dev/null
}

cm_serial=4096
# cm_leaf NAME SUBJECT SECTION [rsaBITS|ecCURVE] [DIGEST] [SERIAL]
cm_leaf() {
  cm_serial=$((cm_serial + 1))
  issue "$1" "$2" inter "$3" "${4:-rsa2048}" "${5:-sha256}" "${6:-$cm_serial}"
}

cm_leaf cm-server "/DC=test/DC=gw/C=US/ST=Somestate/L=Town/O=Acme/OU=sales/OU=eng/CN=gw.test/emailAddress=admin@gw.test" \
  cm_server rsa2048 sha256 0x80000000000000F1
cm_leaf cm-client "/O=Acme/OU=sales/OU=eng/CN=alice/CN=bob/emailAddress=alice@gw.test" cm_client ecP-256
cm_leaf cm-noext "/C=US/CN=10.1.2.3" cm_noext
cm_leaf cm-ipsan "/CN=gw.test" cm_ipsan
cm_leaf cm-emailsan "/CN=mail.gw.test" cm_emailsan
cm_leaf cm-dnsip "/CN=dnsip.gw.test" cm_dnsip
cm_leaf cm-wild "/CN=wild.test" cm_wild
cm_leaf cm-signonly "/CN=gw.test" cm_signonly
cm_leaf cm-ike "/CN=gw.test" cm_ike
cm_leaf cm-decipher "/CN=gw.test" cm_decipher
cm_leaf cm-keyagree "/CN=gw.test" cm_keyagree
cm_leaf cm-rsa1024 "/CN=gw.test" cm_ec rsa1024
cm_leaf cm-md5 "/CN=gw.test" cm_ec rsa2048 md5
cm_leaf cm-sha1 "/CN=gw.test" cm_ec rsa2048 sha1
cm_leaf cm-sha384 "/CN=gw.test" cm_ec rsa3072 sha384
cm_leaf cm-ec256 "/CN=gw.test" cm_ec ecP-256
cm_leaf cm-ec384 "/CN=gw.test" cm_ec ecP-384 sha384
cm_leaf cm-ec521 "/CN=gw.test" cm_ec ecP-521 sha512
cm_leaf cm-ec224 "/CN=gw.test" cm_ec ecP-224
cm_leaf cm-ecka "/CN=gw.test" cm_ecka ecP-256
# Names with a "~" that the tests turn into a NUL byte in the DER (the certificate's signature
# then no longer holds, which those tests do not look at).
cm_leaf cm-nul "/O=Acme/CN=nul~.gw.test" cm_nul
cm_leaf cm-ip5 "/CN=gw.test" cm_ip5
# A common name holding a backslash followed by a zero, as plain characters.
cm_leaf cm-backslash '/CN=back\\0slash.gw.test' cm_noext
cm_leaf cm-rsa2047 "/CN=gw.test" cm_ec rsa2047
cm_leaf cm-sha224 "/CN=gw.test" cm_ec rsa2048 sha224

# Chains below the trust evaluation's security level, for gw.test: leaves of RSA-1024, RSA-512
# and EC P-192 keys, and leaves signed with MD5 and with SHA-1; an intermediate of an RSA-1024 key
# and one signed with SHA-1, each with a sound leaf; and roots of their own with a sound leaf each,
# one self-signed with SHA-1 (an anchor's own signature is not judged) and one of an RSA-1024 key.
cat >>cm.conf <<'CONF'
[wk_leaf]
basicConstraints = critical,CA:false
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:gw.test
[wk_ca]
basicConstraints = critical,CA:true,pathlen:0
keyUsage = critical,keyCertSign,cRLSign
CONF
wk_serial=9000
# wk_cert NAME SUBJECT ISSUER SECTION [rsaBITS|ecCURVE|key:OTHER] [DIGEST]
wk_cert() {
  wk_serial=$((wk_serial + 1))
  issue "$1" "$2" "$3" "$4" "${5:-rsa2048}" "${6:-sha256}" "$wk_serial"
}
# wk_root NAME CN rsaBITS DIGEST
wk_root() {
  openssl genpkey -algorithm RSA -pkeyopt "rsa_keygen_bits:${3#rsa}" -out "$1.key" 2>/dev/null
  openssl req -new -x509 -key "$1.key" -out "$1.pem" -days 3650 -subj "/CN=$2" "-$4" \
    -addext "basicConstraints=critical,CA:true" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}
# The sound leaves share the key of "leaf": a fresh key each would only slow the build.
wk_cert wk-rsa1024 "/CN=gw.test" inter wk_leaf rsa1024
wk_cert wk-rsa512 "/CN=gw.test" inter wk_leaf rsa512
wk_cert wk-ec192 "/CN=gw.test" inter cm_ec ecP-192
wk_cert wk-md5 "/CN=gw.test" inter wk_leaf key:leaf md5
wk_cert wk-sha1 "/CN=gw.test" inter wk_leaf key:leaf sha1
wk_cert wk-inter1024 "/CN=Weak Key Intermediate CA" root wk_ca rsa1024
wk_cert wk-under1024 "/CN=gw.test" wk-inter1024 wk_leaf key:leaf
wk_cert wk-intersha1 "/CN=SHA-1 Intermediate CA" root wk_ca rsa2048 sha1
wk_cert wk-undersha1 "/CN=gw.test" wk-intersha1 wk_leaf key:leaf
wk_root wk-rootsha1 "SHA-1 Root CA" rsa2048 sha1
wk_cert wk-undersha1root "/CN=gw.test" wk-rootsha1 wk_leaf key:leaf
wk_root wk-root1024 "Weak Key Root CA" rsa1024 sha256
wk_cert wk-under1024root "/CN=gw.test" wk-root1024 wk_leaf key:leaf
# What a server of a weak chain presents: its leaf and intermediate.
for leaf in wk-rsa1024 wk-md5 wk-sha1; do cat "$leaf.pem" inter.pem >"$leaf-chain.pem"; done
cat wk-under1024.pem wk-inter1024.pem >wk-under1024-chain.pem
cat wk-undersha1.pem wk-intersha1.pem >wk-undersha1-chain.pem

# A gw.test leaf issued by the "leaf" certificate, which is no CA: a chain whose issuer had no
# right to issue.
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out fc-notca.key 2>/dev/null
openssl req -new -key fc-notca.key -out fc-notca.csr -subj "/CN=gw.test" 2>/dev/null
openssl x509 -req -in fc-notca.csr -CA leaf.pem -CAkey leaf.key -set_serial 7101 -days 3650 \
  -extfile cm.conf -extensions cm_ec -out fc-notca.pem 2>/dev/null

# Two CAs that issue each other, and a leaf of one of them: a pool in which an issuer chain
# runs in a circle.
key cm-loopa
key cm-loopb
openssl req -new -x509 -key cm-loopa.key -out cm-loopa0.pem -days 3650 -subj "/CN=Loop A" \
  -addext "basicConstraints=critical,CA:true" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -new -key cm-loopb.key -out cm-loopb.csr -subj "/CN=Loop B" 2>/dev/null
openssl x509 -req -in cm-loopb.csr -CA cm-loopa0.pem -CAkey cm-loopa.key -set_serial 7001 -days 3650 \
  -extfile cm.conf -extensions cm_loop -out cm-loopb.pem 2>/dev/null
openssl req -new -key cm-loopa.key -out cm-loopa.csr -subj "/CN=Loop A" 2>/dev/null
openssl x509 -req -in cm-loopa.csr -CA cm-loopb.pem -CAkey cm-loopb.key -set_serial 7002 -days 3650 \
  -extfile cm.conf -extensions cm_loop -out cm-loopa.pem 2>/dev/null
openssl req -new -key cm-loopb.key -out cm-loopleaf.csr -subj "/CN=loop.gw.test" 2>/dev/null
openssl x509 -req -in cm-loopleaf.csr -CA cm-loopb.pem -CAkey cm-loopb.key -set_serial 7003 -days 3650 \
  -out cm-loopleaf.pem 2>/dev/null
rm -f cm-loopa0.pem

# The code-signing PKI: a root and an intermediate of their own (the maker's pinned anchors),
# signers with the code-signing usage (RSA and P-256, the maker's unit "VXTEAM01"), a signer of
# another unit, a signer with neither common name nor unit, a self-signed signer, a signer for
# TLS servers only, a signer valid only in 2020, and a code-signing leaf of the web PKI's
# intermediate (a chain to an anchor that is not pinned).
# Beside them the client identities for TLS client authentication, one RSA and one P-256.
cat >cs.conf <<'CONF'
[cs_ca]
basicConstraints = critical,CA:true
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[cs_signer]
basicConstraints = critical,CA:false
keyUsage = critical,digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[cs_tls]
basicConstraints = critical,CA:false
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
[tc_client]
basicConstraints = critical,CA:false
keyUsage = critical,digitalSignature
extendedKeyUsage = clientAuth
CONF
cs_serial=8000
# cs_cert NAME SUBJECT ISSUER SECTION [rsaBITS|ecCURVE] [STARTDATE ENDDATE]
cs_cert() {
  local name=$1 subject=$2 issuer=$3 section=$4 keyspec=${5:-rsa2048} start=${6:-} end=${7:-}
  cs_serial=$((cs_serial + 1))
  case $keyspec in
  rsa*) openssl genpkey -algorithm RSA -pkeyopt "rsa_keygen_bits:${keyspec#rsa}" -out "$name.key" 2>/dev/null ;;
  ec*) openssl genpkey -algorithm EC -pkeyopt "ec_paramgen_curve:${keyspec#ec}" -out "$name.key" 2>/dev/null ;;
  esac
  openssl req -new -key "$name.key" -out "$name.csr" -subj "$subject" 2>/dev/null
  if [ -n "$start" ]; then
    # x509 -req cannot set a start date: a CA folder of the issuer does.
    if ! grep -qs cs_any "$issuer.conf"; then
      make_ca_conf "$issuer"
      printf '[cs_any]\norganizationName = optional\norganizationalUnitName = optional\ncommonName = supplied\n' \
        >>"$issuer.conf"
    fi
    SAN=unused openssl ca -batch -notext -config "$issuer.conf" -policy cs_any -preserveDN -extfile cs.conf \
      -extensions "$section" -startdate "$start" -enddate "$end" -in "$name.csr" -out "$name.pem" 2>/dev/null
  else
    openssl x509 -req -in "$name.csr" -CA "$issuer.pem" -CAkey "$issuer.key" -set_serial "$cs_serial" -days 3650 \
      -extfile cs.conf -extensions "$section" -out "$name.pem" 2>/dev/null
  fi
}
# Root and intermediate valid since 2019, so that signatures of 2020 can be judged at their time.
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out cs-root.key 2>/dev/null
openssl req -new -key cs-root.key -out cs-root.csr -subj "/O=Vexalink/CN=Stand-in Code Signing Root" 2>/dev/null
make_ca_conf cs-root
printf '[cs_any]\norganizationName = optional\norganizationalUnitName = optional\ncommonName = supplied\n' >>cs-root.conf
SAN=unused openssl ca -batch -notext -selfsign -config cs-root.conf -keyfile cs-root.key -policy cs_any -preserveDN \
  -extfile cs.conf -extensions cs_ca -startdate 20190101000000Z -enddate 20390101000000Z -in cs-root.csr \
  -out cs-root.pem 2>/dev/null
cs_cert cs-inter "/O=Vexalink/CN=Stand-in Code Signing CA" cs-root cs_ca rsa2048 20190101000000Z 20380101000000Z
cs_cert cs-signer "/O=Vexalink/OU=VXTEAM01/CN=Vexalink Signing" cs-inter cs_signer
cs_cert cs-signer-ec "/O=Vexalink/OU=VXTEAM01/CN=Vexalink Signing EC" cs-inter cs_signer ecP-256
cs_cert cs-otherunit "/O=Other Maker/OU=OTHER02/CN=Other Signing" cs-inter cs_signer
cs_cert cs-noname "/O=Vexalink" cs-inter cs_signer
cs_cert cs-tlsonly "/O=Vexalink/OU=VXTEAM01/CN=Vexalink Signing" cs-inter cs_tls
cs_cert cs-2020 "/O=Vexalink/OU=VXTEAM01/CN=Vexalink Signing" cs-inter cs_signer rsa2048 20200101000000Z 20201231000000Z
cs_cert cs-foreign "/O=Vexalink/OU=VXTEAM01/CN=Vexalink Signing" inter cs_signer
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out cs-selfsigned.key 2>/dev/null
openssl req -new -x509 -key cs-selfsigned.key -out cs-selfsigned.pem -days 3650 \
  -subj "/O=Vexalink/OU=VXTEAM01/CN=Vexalink Signing" -addext "basicConstraints=critical,CA:false" \
  -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" 2>/dev/null
cs_cert tc-client-rsa "/O=Acme/CN=alice" inter tc_client
cs_cert tc-client-ec "/O=Acme/CN=bob" inter tc_client ecP-256

finish
