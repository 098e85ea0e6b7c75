# A throwaway certificate authority for the local HTTPS test servers. Wine's
# WinHTTP trusts the host's system store, so the CA is added there for the
# length of the run and removed afterwards. Its key is made fresh each run,
# deleted once the certificates are signed, and its name constraints limit it
# to localhost and the .kestrune.test names. (No IP constraint: Claude Code's
# TLS stack refuses every certificate under a CA that has one, whatever name
# it was reached by; the key being gone is what keeps the IP names safe.)
#   test_ca_install DIR   makes DIR/ca.crt, DIR/server.crt, DIR/server.key, and
#                         DIR/untrusted.crt, DIR/untrusted.key (self-signed),
#                         DIR/expired.crt/.key (dates passed) and
#                         DIR/wrongname.crt/.key (for another name), both from the CA
#   test_ca_remove

# One file per run, so runs side by side do not take each other's CA away.
TEST_CA_SYSTEM_FILE=/usr/local/share/ca-certificates/kestrune-test-ca-$$.crt
# A name of this run's own for the local servers that is not loopback by
# name (so that a proxy from the environment applies to it); the server's
# certificate carries it, and local-endpoints.sh makes it resolve.
TEST_DIRECT_HOST=direct-$$.kestrune.test

test_ca_install() {
  local dir=$1
  mkdir -p "$dir"
  cat >"$dir/ca.cnf" <<'CNF'
[req]
distinguished_name = dn
prompt = no
[dn]
CN = Kestrune test CA
[ca]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
nameConstraints = critical, permitted;DNS:localhost, permitted;DNS:.kestrune.test, permitted;DNS:kestrune.test
[server]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1, DNS:localhost, DNS:relay.kestrune.test, DNS:mirror.kestrune.test
CNF
  sed -i "s/^subjectAltName = IP:127.0.0.1, DNS:localhost, /&DNS:$TEST_DIRECT_HOST, /" "$dir/ca.cnf"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -keyout "$dir/ca.key" -out "$dir/ca.crt" \
    -config "$dir/ca.cnf" -extensions ca >/dev/null 2>&1
  openssl req -newkey rsa:2048 -nodes -keyout "$dir/server.key" -out "$dir/server.csr" \
    -subj "/CN=localhost" >/dev/null 2>&1
  openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.crt" -CAkey "$dir/ca.key" \
    -CAcreateserial -days 2 -out "$dir/server.crt" -extfile "$dir/ca.cnf" -extensions server \
    >/dev/null 2>&1
  # Two more from the same CA, each wrong in one way only: one whose dates
  # have passed, one for another name.
  cat >>"$dir/ca.cnf" <<'CNF'
[wrongname]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:other.kestrune.test
[signing]
database = $ENV::CA_DIR/index.txt
serial = $ENV::CA_DIR/serial
new_certs_dir = $ENV::CA_DIR
default_md = sha256
policy = anything
copy_extensions = none
[anything]
commonName = supplied
CNF
  : >"$dir/index.txt"
  echo 1000 >"$dir/serial"
  local name extensions dates
  for name in expired wrongname; do
    if [ $name = expired ]; then
      extensions=server
      dates="-startdate 20200101000000Z -enddate 20200201000000Z"
    else
      extensions=wrongname
      dates="-days 2"
    fi
    openssl req -newkey rsa:2048 -nodes -keyout "$dir/$name.key" -out "$dir/$name.csr" \
      -subj "/CN=$name" >/dev/null 2>&1
    # shellcheck disable=SC2086
    CA_DIR=$dir openssl ca -batch -config "$dir/ca.cnf" -name signing -cert "$dir/ca.crt" \
      -keyfile "$dir/ca.key" -in "$dir/$name.csr" -out "$dir/$name.crt" -extfile "$dir/ca.cnf" \
      -extensions $extensions -notext $dates >/dev/null 2>&1
  done
  rm -f "$dir/ca.key"  # nothing more is ever signed with it
  # A certificate for the same name that nothing trusts, to show it is refused.
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -keyout "$dir/untrusted.key" \
    -out "$dir/untrusted.crt" -subj "/CN=localhost" -addext "subjectAltName=DNS:localhost" \
    >/dev/null 2>&1
  cp "$dir/ca.crt" "$TEST_CA_SYSTEM_FILE"
  update-ca-certificates >/dev/null 2>&1
}

test_ca_remove() {
  if [ -f "$TEST_CA_SYSTEM_FILE" ]; then
    rm -f "$TEST_CA_SYSTEM_FILE"
    update-ca-certificates --fresh >/dev/null 2>&1
  fi
}
