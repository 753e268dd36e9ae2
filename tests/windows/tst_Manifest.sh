#!/usr/bin/env bash
# The application manifest that Windows reads from quelvarin.exe before it
# starts: one RT_MANIFEST resource (type 24) of the process (1), well-formed,
# asking for the rights of the user who starts it (asInvoker), declaring
# Windows 10 and 11 and per-monitor v2 DPI awareness.
# usage: tst_Manifest.sh QUELVARIN.EXE
set -euo pipefail
exe=$1
fail() {
    echo "FAIL: $*"
    exit 1
}
resources=$(wrestool -l "$exe")
[ "$(grep -c -- '--type=24 ' <<<"$resources")" = 1 ] || fail "not one manifest resource: $resources"
grep -q -- '--type=24 --name=1 ' <<<"$resources" || fail "the manifest is not the process's (1): $resources"
manifest=$(mktemp)
trap 'rm -f "$manifest"' EXIT
wrestool --raw -x -t 24 -n 1 "$exe" >"$manifest"
xmllint --noout "$manifest" || fail "the manifest is not well-formed XML"
# xpath EXPRESSION: the text that EXPRESSION (namespaces left aside) selects.
xpath() { xmllint --xpath "$1" "$manifest" 2>/dev/null || true; }
element() { printf '//*[local-name()="%s"]' "$1"; }
[ "$(xpath "local-name(/*)")" = assembly ] && [ "$(xpath "namespace-uri(/*)")" = urn:schemas-microsoft-com:asm.v1 ] ||
    fail "the manifest is no assembly"
[ "$(xpath "string($(element requestedExecutionLevel)/@level)")" = asInvoker ] ||
    fail "the execution level is not asInvoker"
[ "$(xpath "string($(element requestedExecutionLevel)/@uiAccess)")" = false ] || fail "uiAccess is not false"
# Windows 10 and Windows 11 share one identifier.
[ "$(xpath "string($(element supportedOS)/@Id)")" = '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}' ] ||
    fail "Windows 10 and 11 are not declared"
[ "$(xpath "namespace-uri($(element supportedOS))")" = urn:schemas-microsoft-com:compatibility.v1 ] ||
    fail "supportedOS is outside the compatibility namespace"
[ "$(xpath "normalize-space($(element dpiAwareness))")" = PerMonitorV2 ] || fail "no PerMonitorV2 awareness"
[ "$(xpath "namespace-uri($(element dpiAwareness))")" = http://schemas.microsoft.com/SMI/2016/WindowsSettings ] ||
    fail "dpiAwareness is outside its namespace"
# Windows before 10 1607 reads the older setting only.
[ "$(xpath "normalize-space($(element dpiAware))")" = true/pm ] || fail "no per-monitor dpiAware"
echo "PASS: the manifest asks for asInvoker, Windows 10 and 11 and PerMonitorV2"
