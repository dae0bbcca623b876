# Sourced first by the project's scripts. A standard stream their caller
# closed (2>&-, a launcher that closes it) gets the null device: a message to
# it would fail and end the script under set -e, and a program started from
# here would take its number for the first file it opens and write into that
# file what was meant for the stream. Bash itself leaves the script it runs
# open on the lowest free number, a closed stream's, read-only.
[[ -e /dev/fd/0 && ! /dev/fd/0 -ef $0 ]] || exec </dev/null
[[ -e /dev/fd/1 && ! /dev/fd/1 -ef $0 ]] || exec >/dev/null
[[ -e /dev/fd/2 && ! /dev/fd/2 -ef $0 ]] || exec 2>/dev/null
