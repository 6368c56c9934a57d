#!/bin/sh
# The instrument's programs and modules link no Qt library: each file given has NEEDED entries
# (so the check reads something) and none of them names Qt.
#   links_no_qt.sh FILE...
status=0
for file in "$@"; do
    needed="$(readelf -d "$file" | grep '(NEEDED)')" || { echo "$file: no NEEDED entries read" >&2; status=1; continue; }
    if printf '%s\n' "$needed" | grep -i 'libQt'; then
        echo "$file links Qt (above)" >&2
        status=1
    fi
done
exit $status
