#!/usr/bin/python3
"""Signs requests with botocore's own SigV4 signer, as an independent check of ours.

Reads cases from standard input, one field per line, cases separated by a line "--":
    access_key_id=..., secret_access_key=..., session_token=..., region=..., service=...,
    method=..., url=..., amz_date=YYYYMMDDTHHMMSSZ, header=Name: value (repeatable),
    body_hex=... (the payload's bytes in hexadecimal)
Writes, for each case, the headers botocore added ("Name: value" lines) followed by a line "--".
Run with Debian's /usr/bin/python3, which sees the python3-botocore package.
"""

import datetime
import sys

import botocore.auth
import botocore.awsrequest
import botocore.credentials


def signer_clock(fixed):
    class FixedClock(datetime.datetime):
        @classmethod
        def utcnow(cls):
            return fixed

    class Module:
        datetime = FixedClock

    return Module


def sign(case):
    fixed = datetime.datetime.strptime(case["amz_date"], "%Y%m%dT%H%M%SZ")
    botocore.auth.datetime = signer_clock(fixed)
    credentials = botocore.credentials.Credentials(
        case["access_key_id"], case["secret_access_key"], case.get("session_token") or None
    )
    headers = botocore.awsrequest.HTTPHeaders()
    for name, value in case["headers"]:
        headers[name] = value
    request = botocore.awsrequest.AWSRequest(
        method=case["method"], url=case["url"], headers=headers, data=bytes.fromhex(case.get("body_hex", ""))
    )
    before = set(request.headers.keys())
    botocore.auth.SigV4Auth(credentials, case["service"], case["region"]).add_auth(request)
    added = []
    for name in ("X-Amz-Date", "X-Amz-Security-Token", "Authorization"):
        if name in request.headers and (name not in before or name == "Authorization"):
            added.append(f"{name}: {request.headers[name]}")
    return added


def main():
    cases = []
    current = {"headers": []}
    for raw in sys.stdin.read().split("\n"):
        if raw == "--":
            cases.append(current)
            current = {"headers": []}
            continue
        if not raw:
            continue
        key, _, value = raw.partition("=")
        if key == "header":
            name, _, header_value = value.partition(": ")
            current["headers"].append((name, header_value))
        else:
            current[key] = value
    for case in cases:
        for line in sign(case):
            print(line)
        print("--")


if __name__ == "__main__":
    main()
