#!/usr/bin/env bash
# Checks an upgrade in a stage: installs the build into a stage (DESTDIR), lays the service's
# directory out as the account change does for an account other than root (sticky, an access-list
# entry that lets the account write, ferrix.log and ferrix.ini the account's), puts an older
# ferrix2 in place and installs again. The directory must keep its mode, owner and access list,
# the account must still write there, and ferrix2 must be the new one, root's and 0755.
# Runs as root (it hands files to the account "nobody").
# Usage: scripts/check-upgrade.sh BUILD_DIR
set -euo pipefail
build="${1:?usage: $0 BUILD_DIR}"
account=nobody
failures=0

fail() {
  echo "upgrade check: $*" >&2
  failures=$((failures + 1))
}

if [ "$(id -u)" -ne 0 ]; then
  echo "upgrade check: needs root" >&2
  exit 1
fi

stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
chmod 0755 "$stage"  # the account must reach the directory
DESTDIR="$stage" cmake --install "$build" >/dev/null
dir="$stage/opt/ferrix"

# The account change's layout.
chmod +t "$dir"
setfacl -m "u:$account:rwx" "$dir"
touch "$dir/ferrix.log" "$dir/ferrix.ini"
chmod 0600 "$dir/ferrix.ini"
chown "$account:" "$dir/ferrix.log" "$dir/ferrix.ini"
# An older program, as a former install left it.
printf 'old ferrix2\n' >"$dir/ferrix2"
touch -d '2001-01-01' "$dir/ferrix2"

layout() { stat -c '%A %U %G' "$dir"; getfacl -cp "$dir"; }
before="$(layout)"
DESTDIR="$stage" cmake --install "$build" >/dev/null
after="$(layout)"
[ "$after" = "$before" ] ||
  fail "the upgrade changed the directory:"$'\n'"$(diff <(echo "$before") <(echo "$after") || true)"

cmp -s "$build/ferrix2" "$dir/ferrix2" || fail "ferrix2 was not replaced"
seen="$(stat -c '%a %U' "$dir/ferrix2")"
[ "$seen" = "755 root" ] || fail "ferrix2 is '$seen', want '755 root'"
seen="$(stat -c '%U' "$dir/ferrix.log" "$dir/ferrix.ini" | sort -u)"
[ "$seen" = "$account" ] || fail "ferrix.log and ferrix.ini belong to '$seen', want '$account'"

# The account still writes its log and a file of its own there.
as_account() { setpriv --reuid="$account" --regid="$(id -g "$account")" --clear-groups "$@"; }
as_account sh -c 'echo line >>"$1/ferrix.log" && echo x >"$1/.ferrix-tmp.check" && rm "$1/.ferrix-tmp.check"' \
  sh "$dir" 2>/dev/null || fail "$account can no longer write in /opt/ferrix"

if [ "$failures" -ne 0 ]; then
  echo "upgrade check: FAILED ($failures problems)" >&2
  exit 1
fi
echo "upgrade check: an upgrade keeps the service directory's layout and replaces ferrix2"
