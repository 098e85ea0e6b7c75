# Authenticode signing of kestrune.exe with osslsigncode.
#   sign_exe IN OUT PFX PASSWORD_FILE [TIMESTAMP_URL]
# The password is read from its file by osslsigncode itself (-readpass), so it
# never appears on a command line, in the process list or in a log.
sign_exe() {
  local in=$1 out=$2 pfx=$3 password_file=$4 timestamp=${5:-}
  local args=(sign -pkcs12 "$pfx" -readpass "$password_file" -h sha256
    -n "Kestrune" -i "https://www.corvelune.com/" -in "$in" -out "$out")
  [ -n "$timestamp" ] && args+=(-ts "$timestamp")
  rm -f "$out"
  osslsigncode "${args[@]}" >/dev/null
}
