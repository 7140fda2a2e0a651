#!/bin/sh
# Creates, once, the configuration the editor and the local server share:
# a random envelope password and random passwords for the demo users.
# Prints where the files are. Nothing secret is written anywhere else.
set -e
dir="${XDG_CONFIG_HOME:-$HOME/.config}/catalogue-editor"
mkdir -p "$dir"
chmod 700 "$dir"
client="$dir/catalogue-editor.conf"
server="$dir/catalogue-server.conf"
secret() { head -c 18 /dev/urandom | base64 | tr '+/' '-_'; }
if [ ! -f "$server" ]; then
  envelope=$(secret)
  umask 077
  cat > "$server" <<CONF
# The local application server of the catalogue editor.
envelope-password = $envelope
database = $dir/catalogue-server.db
listen = 127.0.0.1
port = 8099
updates-directory = $dir/updates
demo-password-editor = $(secret)
demo-password-viewer = $(secret)
demo-password-admin = $(secret)
CONF
  cat > "$client" <<CONF
# The catalogue editor's installation settings.
envelope-password = $envelope
CONF
fi
# The key that protects the passwords the login dialog saves.
if ! grep -q '^string-cipher-key' "$client"; then
  (umask 077; echo "string-cipher-key = $(secret)" >> "$client")
fi
mkdir -p "$dir/updates"
echo "$dir"
