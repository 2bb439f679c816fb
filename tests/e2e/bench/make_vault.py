#!/usr/bin/env python3
"""Writes the bridge-probe requests that build the benchmark vault: create_vault, then one
save_item per entry. Every ENTRIES/TOTP-th entry carries TOTP data (a 2FA entry or a login)."""
import argparse
import base64
import json
import sys


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--password", required=True)
    parser.add_argument("--entries", type=int, default=10_000)
    parser.add_argument("--totp", type=int, default=200)
    args = parser.parse_args()
    out = sys.stdout
    out.write(json.dumps({"cmd": "create_vault", "args": {"masterPassword": args.password}}) + "\n")
    every = max(1, args.entries // max(1, args.totp))
    with_totp = 0
    for i in range(args.entries):
        item = {"id": "", "kind": "login", "title": f"Eintrag {i:05d} site{i % 977}.example"}
        item["login"] = {
            "username": f"user{i}@example.com",
            "password": f"pw-{i:05d}-Xy7#kLm9Qr2$",
            "url": f"https://site{i % 977}.example/login",
            "notes": "",
            "custom_fields": [{"name": "PIN", "value": f"{i % 10000:04d}", "hidden": True}],
        }
        if i % every == 0 and with_totp < args.totp:
            with_totp += 1
            secret = base64.b32encode(f"secret-{i:05d}-abcdef".encode()).decode().rstrip("=")
            item["totp"] = {"secret": secret, "issuer": f"Site {i}", "account": f"user{i}",
                            "algorithm": "Sha1", "digits": 6, "period": 30}
            if with_totp % 2 == 0:
                item["kind"] = "totp"
                item["login"] = None
        out.write(json.dumps({"cmd": "save_item", "args": {"item": item}}) + "\n")


if __name__ == "__main__":
    main()
