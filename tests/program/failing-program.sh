#!/bin/sh
# A stand-in for the program that fails (status 1) without playing anything.
# It still says what a run told to trust an unreadable certificate file says,
# so that only the status tells it from a run that went well there.
while [ $# -gt 0 ]; do
    if [ "$1" = --trust-cert ]; then
        echo "warning: TrustSettings: the certificates of $2 are not trusted (stand-in)" >&2
    fi
    shift
done
exit 1
