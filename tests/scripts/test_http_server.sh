#!/bin/bash
# scripts/http-server, the one way the boot files are served over HTTP (scripts/pxe-server and
# scripts/unit start it), run for real: Debian's nginx on 127.0.0.1 in the sandbox's own network.
# A file comes back byte for byte, also through a link inside the folder; each request is one
# access-log line with its end time, duration, client, request, status and size (in the file
# --access-log names); a missing file is 404, anything but GET and HEAD and a folder listing are
# refused; nothing answers on another address; a root the worker (the user nobody) cannot reach
# is refused before nginx starts; SIGTERM ends nginx and its worker.
set -u
. "$BRENLOW_TESTS/sandbox/lib.sh"
for tool in nginx curl setpriv; do
    command -v "$tool" >/dev/null || sbx_skip "http server: $tool is missing (scripts/setup installs it)"
done
server=$BRENLOW_SOURCE/scripts/http-server
# Under /tmp (the sandbox's own), open to others: the worker serves as nobody.
base=$(mktemp -d /tmp/http-server-test.XXXXXX)
chmod 755 "$base"
mkdir -p "$base/www/boot"
head -c 3000000 /dev/urandom > "$base/www/root.img"
echo "menu" > "$base/www/boot/menu.cfg"
ln -s boot/menu.cfg "$base/www/linked.cfg"
chmod -R a+rX "$base/www"

"$server" --access-log "$base/access.log" "$base/www" 127.0.0.1 8069 "$base/work" > "$base/out" 2>&1 &
pid=$!
for _ in $(seq 50); do
    curl -s -o /dev/null http://127.0.0.1:8069/ && break
    sleep 0.1
done
# status PATH [CURL-OPTIONS...]: the HTTP status of PATH.
status() { local path=$1; shift; curl -s -o /dev/null -w '%{http_code}' "$@" "http://127.0.0.1:8069/$path"; }

curl -s -f -o "$base/fetched" http://127.0.0.1:8069/root.img || { cat "$base/out"; sbx_fail "nginx did not serve root.img"; }
cmp -s "$base/www/root.img" "$base/fetched" || sbx_fail "root.img came back changed"
sbx_expect_eq "a file through a link in the folder" "menu" "$(curl -s http://127.0.0.1:8069/linked.cfg)"
sbx_expect_eq "a missing file" 404 "$(status none.img)"
sbx_expect_eq "a POST" 403 "$(status root.img -X POST)"
sbx_expect_eq "a folder listing" 403 "$(status boot/)"
sbx_expect_eq "a HEAD" 200 "$(status root.img -I)"
! curl -s -o /dev/null --max-time 2 "http://127.0.0.2:8069/root.img" || sbx_fail "nginx answered on an address it was not given"

# One line per request: END-TIME SECONDS CLIENT "REQUEST" STATUS BYTES.
line=$(grep '"GET /root.img HTTP/1.1"' "$base/access.log")
echo "access log: $line"
[[ $line =~ ^([0-9]{10}\.[0-9]{3})\ ([0-9]+\.[0-9]{3})\ 127\.0\.0\.1\ \"GET\ /root\.img\ HTTP/1\.1\"\ 200\ 3000000$ ]] ||
    sbx_fail "the access log's line for root.img is not END-TIME SECONDS CLIENT \"REQUEST\" STATUS BYTES"
end=${BASH_REMATCH[1]%.*}
[ $(( $(date +%s) - end )) -le 60 ] && [ "$end" -le "$(date +%s)" ] || sbx_fail "the access log's end time $end is not now"
grep -q '"GET /none.img HTTP/1.1" 404 ' "$base/access.log" || sbx_fail "the missing file's request is not in the access log"
# The first readiness probe that got an answer and the six requests above that reached nginx.
sbx_expect_eq "access log lines" 7 "$(wc -l < "$base/access.log")"

# SIGTERM ends nginx, worker and all.
kill "$pid"
wait "$pid"
! pgrep -f "nginx: .*-p $base/work/" >/dev/null && ! pgrep -u nobody -x nginx >/dev/null ||
    sbx_fail "nginx or its worker outlived SIGTERM"

# A root the worker cannot reach: said before nginx starts.
mkdir -p "$base/closed/www"
chmod 700 "$base/closed"
out=$("$server" "$base/closed/www" 127.0.0.1 8070 "$base/closed/work" 2>&1) && sbx_fail "a root nobody cannot reach was served"
grep -q 'the user nobody, whom nginx serves files as, cannot enter' <<<"$out" || sbx_fail "the refusal does not say why: $out"
! curl -s -o /dev/null --max-time 1 http://127.0.0.1:8070/ || sbx_fail "nginx started all the same"
echo "PASS: nginx served the folder on the one address, logged each request, refused the rest and ended on SIGTERM"
