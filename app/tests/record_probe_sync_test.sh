#!/usr/bin/env bash
# record-probe's sign-in and sync modes on a few inputs.
set -u
PROBE="$1"
source "$(dirname "$0")/../../core/tests/record_probe_checks.sh"

session='{"sub":"s","name":"Jörg","access_token":"a","refresh_token":"","expires_at":-1,"last_revision":0}'
check session-text '{"x":1,"sub":"s","name":"Jörg","access_token":"a","refresh_token":"","expires_at":-1}' "OK $session"
check session-text '["s","Jörg","a","",-1]' "OK $session"
check session-text '{"sub":"s","name":"n","access_token":"a","refresh_token":"r","expires_at":1,"last_revision":null}' \
  'ERR invalid type: null, expected u64 at line 1 column 96'
check session-text '{"sub":"s","name":"n","access_token":"a","refresh_token":"r"}' \
  'ERR missing field `expires_at` at line 1 column 61'
check tokenresp-text '{"access_token":"x","token_type":"Bearer"}' 'OK {"access_token":"x","refresh_token":"","expires_in":0}'
check tokenresp-text '{"access_token":"x","expires_in":3600.0}' \
  'ERR invalid type: floating point `3600.0`, expected i64 at line 1 column 39'
check metaresp-text '{"exists":true,"revision":4,"size":9}' 'OK {"exists":true,"revision":4}'
check metaresp-text '{"exists":false}' 'ERR missing field `revision` at line 1 column 16'
check blobresp-text '{"blob":"b","revision":7}' 'OK {"blob":"b","revision":7}'
check blobresp-text '{"blob":5,"revision":-1}' 'OK {"blob":"","revision":0}'
check putresp-text '{"revision":"3"}' 'OK {"revision":0}'
check putresp-text '{}' 'OK {"revision":0}'
check putresp-text '' 'ERR the body is not JSON'

finish "record-probe sync"
