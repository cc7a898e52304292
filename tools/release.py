#!/usr/bin/python3
"""Makes a Velacast release for the updater: the package, its minisign signature and the manifest.

    tools/release.py --program build/src/velacast --version 0.3.0 \\
        --key ~/.minisign/velacast.key --base-url https://updates.example.org/velacast --out release/

writes into the output folder
    velacast-0.3.0-linux-x86_64.gz          the package: the program file, compressed with gzip
    velacast-0.3.0-linux-x86_64.gz.minisig  its signature (minisign, pre-hashed)
    latest.json                             the release manifest, naming the package under --base-url

Upload the package and latest.json to the update endpoint's folder, the package first. The secret key
stays with whoever makes releases; minisign asks for its password when it has one. The program must have
been built with that version in config/app.json and the endpoint and public key as build settings.
"""
import argparse
import datetime
import gzip
import json
import os
import platform
import re
import shutil
import subprocess
import sys

SEMVER = re.compile(r'^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)'
                    r'(?:-((?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*)(?:\.(?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*))*))?'
                    r'(?:\+([0-9a-zA-Z-]+(?:\.[0-9a-zA-Z-]+)*))?$')


def fail(message):
    print(f'release: {message}', file=sys.stderr)
    sys.exit(1)


def main():
    parser = argparse.ArgumentParser(description='Builds, signs and announces a Velacast update package.')
    parser.add_argument('--program', required=True, help='the built velacast program file')
    parser.add_argument('--version', required=True, help='the release version, a semantic version such as 0.3.0')
    parser.add_argument('--key', required=True, help='the minisign secret key file')
    parser.add_argument('--base-url', required=True, help='the address of the folder the package is served from')
    parser.add_argument('--out', required=True, help='the output folder')
    parser.add_argument('--notes', default='', help='release notes for the manifest')
    parser.add_argument('--platform', default=f'linux-{platform.machine()}', help='platform key (default: %(default)s)')
    args = parser.parse_args()

    if not SEMVER.match(args.version):
        fail(f'{args.version} is not a semantic version')
    with open(args.program, 'rb') as f:
        if f.read(4) != b'\x7fELF':
            fail(f'{args.program} is not a program file')
    if shutil.which('minisign') is None:
        fail('minisign is not installed (Debian package minisign)')

    os.makedirs(args.out, exist_ok=True)
    name = f'velacast-{args.version}-{args.platform}.gz'
    package = os.path.join(args.out, name)
    with open(args.program, 'rb') as source, open(package, 'wb') as raw:
        with gzip.GzipFile(filename='velacast', mode='wb', fileobj=raw, compresslevel=9, mtime=0) as packed:
            shutil.copyfileobj(source, packed)

    trusted = f'velacast {args.version} {args.platform} file:{name}'
    signed = subprocess.run(['minisign', '-S', '-s', args.key, '-m', package, '-t', trusted], stdin=None)
    if signed.returncode != 0:
        fail('minisign could not sign the package')
    with open(package + '.minisig', encoding='utf-8') as f:
        signature = f.read()

    manifest = {
        'version': args.version,
        'notes': args.notes,
        'pub_date': datetime.datetime.now(datetime.timezone.utc).strftime('%Y-%m-%dT%H:%M:%SZ'),
        'platforms': {args.platform: {'url': args.base_url.rstrip('/') + '/' + name, 'signature': signature}},
    }
    with open(os.path.join(args.out, 'latest.json.tmp'), 'w', encoding='utf-8') as f:
        json.dump(manifest, f, indent=2)
        f.write('\n')
    os.replace(os.path.join(args.out, 'latest.json.tmp'), os.path.join(args.out, 'latest.json'))
    print(os.path.join(args.out, 'latest.json'))


if __name__ == '__main__':
    main()
