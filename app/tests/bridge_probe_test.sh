#!/usr/bin/env bash
# The command table through bridge-probe, as the page calls it: one request per line.
set -euo pipefail
PROBE="$1"
DIR="$(mktemp -d)"
trap 'rm -rf "$DIR"' EXIT

actual="$("$PROBE" --data-dir "$DIR/data" --now 59 <<'IN'
{"cmd":"vault_exists"}
{"cmd":"is_unlocked","args":{}}
{"cmd":"create_vault","args":{"masterPassword":"kurz"}}
{"cmd":"create_vault","args":{"masterPassword":"lang genug"}}
{"cmd":"save_item","args":{"item":{"id":"t","kind":"totp","title":"Bank","totp":{"secret":"GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"}}}}
{"cmd":"list_items"}
{"cmd":"totp_code","args":{"id":"t"}}
{"cmd":"get_item","args":null}
{"cmd":"get_item","bytes":true}
{"cmd":"Get_item","args":{"id":"t"}}
{"cmd":"lock_vault"}
{"cmd":"unlock_vault","args":{"masterPassword":"falsch!!"}}
{"cmd":"unlock_vault","args":{"masterPassword":"lang genug"}}
{"cmd":"get_item","args":{"id":"t"}}
{"cmd":"delete_item","args":{"id":"nicht da"}}
IN
)"

expected="$(cat <<'OUT'
{"ok":false}
{"ok":false}
{"err":"Master-Passwort muss mindestens 8 Zeichen haben."}
{"ok":null}
{"ok":"t"}
{"ok":[{"id":"t","kind":"totp","title":"Bank","subtitle":"","favorite":false,"has_totp":true}]}
{"ok":{"code":"287082","seconds_remaining":1,"period":30}}
{"err":"invalid args `id` for command `get_item`: command get_item missing required key id"}
{"err":"invalid args `id` for command `get_item`: command get_item expected a value for key id but the IPC call used a bytes payload"}
{"err":"Command Get_item not found"}
{"ok":null}
{"err":"Falsches Master-Passwort."}
{"ok":null}
{"ok":{"id":"t","kind":"totp","title":"Bank","favorite":false,"folder":null,"login":null,"totp":{"secret":"GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ","issuer":"","account":"","algorithm":"Sha1","digits":6,"period":30},"note":null,"created_at":59,"updated_at":59}}
{"err":"Eintrag nicht gefunden"}
OUT
)"

if [ "$actual" != "$expected" ]; then
  diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi

# The file is the whole vault, written with revision 1 by create_vault and 2 by save_item.
grep -q '"revision":2}$' "$DIR/data/vault.kelvra"

password="$(echo '{"cmd":"generate_password","args":{"length":3,"uppercase":false,"digits":true,"symbols":false}}' |
  "$PROBE" --data-dir "$DIR/data")"
[[ "$password" =~ ^\{\"ok\":\"[a-z0-9]{6}\"\}$ ]]

# After a vault is created, an entry revealed and the vault locked, the process's heap holds
# neither the master password nor the entry's password (a sanitizer build's heap is not searched).
master='master-6Tg1Yh8Uj3Ik5Ol9Pa2Sd7Fg4Hj0K-PROBEMASTER'
secret='login-4Rf9Tg2Yh7Uj1Ik6Ol3Pa8Sd5Fg0H-PROBESECRET'
hex() { printf %s "$1" | od -An -tx1 | tr -d ' \n'; }
answers="$("$PROBE" --data-dir "$DIR/heap" --now 59 <<IN
{"cmd":"create_vault","args":{"masterPassword":"$master"}}
{"cmd":"save_item","args":{"item":{"id":"b","kind":"login","title":"Bank","login":{"password":"$secret"}}}}
{"cmd":"get_item","args":{"id":"b"}}
{"heap_holds":"$(hex "$secret")"}
{"cmd":"lock_vault"}
{"heap_holds":"$(hex "$master")"}
{"heap_holds":"$(hex "$secret")"}
IN
)"
if ! grep -q 'sanitizer build' <<<"$answers"; then
  [ "$(sed -n 3p <<<"$answers")" = \
    "{\"ok\":{\"id\":\"b\",\"kind\":\"login\",\"title\":\"Bank\",\"favorite\":false,\"folder\":null,\"login\":{\"username\":\"\",\"email\":\"\",\"password\":\"$secret\",\"url\":\"\",\"notes\":\"\",\"custom_fields\":[]},\"totp\":null,\"note\":null,\"created_at\":59,\"updated_at\":59}}" ]
  # While unlocked the open vault holds the entry: the search finds what is there.
  [[ "$(sed -n 4p <<<"$answers")" =~ ^\{\"copies\":[1-9][0-9]*\}$ ]]
  diff <(printf '%s\n' '{"copies":0}' '{"copies":0}') <(sed -n '6,7p' <<<"$answers")
fi
