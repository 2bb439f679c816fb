#!/usr/bin/env bash
# Runs record-probe on a few inputs and compares its one-line answers.
set -u
PROBE="$1"
source "$(dirname "$0")/record_probe_checks.sh"

item='{"id":"a","kind":"note","title":"t","favorite":false,"folder":null,"login":null,"totp":null,"note":null,"created_at":0,"updated_at":0}'
check item-text '["a","note","t"]' "OK $item"
check write-item '{"id":"a","kind":{"note":null},"title":"t","extra":[1]}' "OK $item"
check item-value '{"id":"a","kind":"note","title":"t"}' "OK $item"
check item-text '{"id":"a","kind":null,"title":"t"}' 'ERR expected value at line 1 column 18'
check item-value '{"id":"a","kind":null,"title":"t"}' 'ERR invalid type: null, expected string or map'
check_prefix item-value '{"id":' 'PARSE '
check totpdata-value '{"secret":"S","digits":-1}' 'ERR invalid value: integer `-1`, expected u32'
check totpdata-text '{"secret":"S","algorithm":"SHA1"}' 'ERR unknown variant `SHA1`, expected one of `Sha1`, `Sha256`, `Sha512` at line 1 column 32'
check vaultdata-text $'{"items":[]}\n{}' 'ERR trailing characters at line 2 column 1'
check vaultdata-text '{"items":[],"folders":["a\nb"]}' 'OK {"items":[],"folders":["a\nb"]}'
check item-text $'{"id":"a","kind":"note","title":5}' 'ERR invalid type: integer `5`, expected a string at line 1 column 33'
check item-text $'{"id":"a","kind":"\\"x\\n"}' 'ERR unknown variant `"x\n`, expected one of `login`, `totp`, `note`, `card` at line 1 column 24'
check vaultfile-text '{"format":"selkwarden","version":1}' 'ERR missing field `kdf` at line 1 column 35'

finish probe
