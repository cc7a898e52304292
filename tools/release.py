#!/usr/bin/python3
"""Makes a Velacast release for the updater: the package, its minisign signature and the manifest.

    tools/release.py --program build/src/velacast --version 0.3.0 \\
        --key ~/.minisign/velacast.key --base-url https://updates.example.org/velacast --out release/

writes into the output folder
    velacast-0.3.0-linux-x86_64.gz          the package: the program file, compressed with gzip
    velacast-0.3.0-linux-x86_64.gz.minisig  its signature (minisign, pre-hashed)
    latest.json                             the release manifest, naming the package under --base-url

The platform (linux-x86_64, linux-aarch64, linux-i686 or linux-armv7) is the one the program asks for,
read from the program file's machine. The program file must be a whole program that the updater will
install: an executable, or a position-independent executable with a program interpreter (which must
exist here when the program is for this machine), with all its headers and segments inside the file.

Upload the package and latest.json to the update endpoint's folder, the package first. The secret key
stays with whoever makes releases; minisign asks for its password when it has one. The program must have
been built with that version in config/app.json and the endpoint and public key as build settings.
"""
import argparse
import datetime
import gzip
import json
import os
import re
import shutil
import struct
import subprocess
import sys

SEMVER = re.compile(r'^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)'
                    r'(?:-((?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*)(?:\.(?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*))*))?'
                    r'(?:\+([0-9a-zA-Z-]+(?:\.[0-9a-zA-Z-]+)*))?$')


# The platform key that a program built for an ELF machine asks the manifest for.
PLATFORMS = {62: 'linux-x86_64', 183: 'linux-aarch64', 3: 'linux-i686', 40: 'linux-armv7'}
ET_EXEC, ET_DYN, ET_REL, ET_CORE, PT_INTERP = 2, 3, 1, 4, 3


def fail(message):
    print(f'release: {message}', file=sys.stderr)
    sys.exit(1)


def identity(start):
    """The ELF class, byte order and machine from a file's first 20 bytes, or None when it is not ELF."""
    if len(start) < 20 or start[:4] != b'\x7fELF' or start[4] not in (1, 2) or start[5] not in (1, 2):
        return None
    return start[4], start[5], struct.unpack_from('<H' if start[5] == 1 else '>H', start, 18)[0]


class ElfFile:
    """Reads the parts of an ELF file that decide whether it is a whole program."""

    def __init__(self, file, ident):
        self.file, self.size = file, os.fstat(file.fileno()).st_size
        self.is64, self.order = ident[0] == 2, '<' if ident[1] == 1 else '>'

    def inside(self, offset, length):
        return offset + length <= self.size

    def read(self, offset, layout):
        """Unpacks `layout` (a struct format) at `offset`; the caller has checked that it is inside."""
        layout = struct.Struct(self.order + layout)
        self.file.seek(offset)
        return layout.unpack(self.file.read(layout.size))


def check_program(path):
    """Refuses what the updater refuses to install (src/base/elf_identity.cpp); answers the platform key."""
    def refuse(why):
        fail(f'{path} {why}')

    with open(path, 'rb') as f:
        ident = identity(f.read(20))
        if ident is None:
            refuse('is not a program file')
        elf = ElfFile(f, ident)
        header = '16sHHIQQQIHHHHHH' if elf.is64 else '16sHHIIIIIHHHHHH'
        if not elf.inside(0, struct.calcsize(header)):
            refuse('is cut short: its ELF header ends past the end of the file')
        _, kind, machine, _, _, phoff, shoff, _, _, phentsize, phnum, shentsize, shnum, _ = elf.read(0, header)
        if kind == ET_REL:
            refuse('is a relocatable object, not a program')
        if kind == ET_CORE:
            refuse('is a core dump, not a program')
        if kind not in (ET_EXEC, ET_DYN):
            refuse(f'is not a program (its ELF type is {kind})')
        if machine not in PLATFORMS:
            refuse(f'is a program for a machine that has no update platform (ELF machine {machine})')
        check_section_headers(elf, shoff, shentsize, shnum, refuse)
        with open(sys.executable, 'rb') as own:
            for_this_machine = ident == identity(own.read(20))
        interpreter = check_segments(elf, phoff, phentsize, phnum, for_this_machine, refuse)
    if kind == ET_DYN and not interpreter:
        refuse('is a shared library, not a program')
    return PLATFORMS[machine]


def check_section_headers(elf, offset, entry_size, count, refuse):
    if offset == 0:
        return
    size = 64 if elf.is64 else 40
    if entry_size != size:
        refuse('has no valid section headers')
    if count == 0 and elf.inside(offset, size):  # too many for e_shnum: the first header holds the count
        count = elf.read(offset + (32 if elf.is64 else 20), 'Q' if elf.is64 else 'I')[0]
    if not elf.inside(offset, max(count, 1) * size):
        refuse('is cut short: its section headers end past the end of the file')


def check_segments(elf, offset, entry_size, count, for_this_machine, refuse):
    """Checks the program headers and the segments they describe; answers whether one is an interpreter."""
    layout = 'IIQQQQQQ' if elf.is64 else 'IIIIIIII'
    size = struct.calcsize(layout)
    if entry_size != size or count == 0 or count * size > 65536:
        refuse('has no valid program headers')
    if not elf.inside(offset, count * size):
        refuse('is cut short: its program headers end past the end of the file')
    interpreter = False
    for index in range(count):
        fields = elf.read(offset + index * size, layout)
        kind, start, length = (fields[0], fields[2], fields[5]) if elf.is64 else (fields[0], fields[1], fields[4])
        if length > 0 and not elf.inside(start, length):
            refuse('is cut short: a segment ends past the end of the file')
        if kind != PT_INTERP:
            continue
        name = elf.read(start, f'{length}s')[0] if 2 <= length <= 4096 else b''
        if not name or name[-1] != 0 or name[0] == 0:
            refuse('names no valid program interpreter')
        name = name.split(b'\0', 1)[0].decode('utf-8', 'replace')
        if for_this_machine and not os.access(name, os.X_OK):
            refuse(f'needs the program interpreter {name}, which cannot be used here')
        interpreter = True
    return interpreter


def main():
    parser = argparse.ArgumentParser(description='Builds, signs and announces a Velacast update package.')
    parser.add_argument('--program', required=True, help='the built velacast program file')
    parser.add_argument('--version', required=True, help='the release version, a semantic version such as 0.3.0')
    parser.add_argument('--key', required=True, help='the minisign secret key file')
    parser.add_argument('--base-url', required=True, help='the address of the folder the package is served from')
    parser.add_argument('--out', required=True, help='the output folder')
    parser.add_argument('--notes', default='', help='release notes for the manifest')
    parser.add_argument('--platform', help='platform key; must be the one the program asks for (read from it by default)')
    args = parser.parse_args()

    if not SEMVER.match(args.version):
        fail(f'{args.version} is not a semantic version')
    platform = check_program(args.program)
    if args.platform not in (None, platform):
        fail(f'{args.program} is a program for {platform}, not {args.platform}')
    args.platform = platform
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
