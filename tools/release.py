#!/usr/bin/python3
"""Makes a Velacast release for the updater: the package, its minisign signature and the manifest.

    tools/release.py --program build/src/velacast --version 0.3.0 \\
        --key ~/.minisign/velacast.key --base-url https://updates.example.org/velacast --out release/

writes into the output folder
    velacast-0.3.0-linux-x86_64.gz          the package: the program file, compressed with gzip
    velacast-0.3.0-linux-x86_64.gz.minisig  its signature (minisign, pre-hashed)
    latest.json                             the release manifest, naming the package under --base-url

The platform (linux-x86_64, linux-aarch64, linux-i686 or linux-armv7) is the one the program asks for,
read from the program file's machine; its ELF class and byte order must be that platform's (a 32-bit
"x32" program is not a linux-x86_64 one). The program file must be a whole program that the updater will
install: at most 256 MiB, an executable, or a position-independent executable with a program
interpreter, with all its headers and segments inside the file. When the program is for this machine,
its interpreter must be an absolute path to this system's own program loader (after links), and that
loader must load it here, every library and symbol version it needs found, as the updater checks on the
user's machine.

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
import stat
import struct
import subprocess
import sys

SEMVER = re.compile(r'^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)'
                    r'(?:-((?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*)(?:\.(?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*))*))?'
                    r'(?:\+([0-9a-zA-Z-]+(?:\.[0-9a-zA-Z-]+)*))?$')


# The platform key that a program built for an ELF machine asks the manifest for, with the ELF class
# (1: 32-bit, 2: 64-bit) and byte order (1: little-endian, 2: big-endian) of that platform's programs.
PLATFORMS = {62: ('linux-x86_64', 2, 1), 183: ('linux-aarch64', 2, 1), 3: ('linux-i686', 1, 1),
             40: ('linux-armv7', 1, 1)}
CLASSES = {1: '32-bit', 2: '64-bit'}
BYTE_ORDERS = {1: 'little-endian', 2: 'big-endian'}
ET_EXEC, ET_DYN, ET_REL, ET_CORE, PT_INTERP = 2, 3, 1, 4, 3
# The largest program the updater unpacks (src/update/install.hpp).
UNPACKED_PROGRAM_LIMIT = 256 * 1024 * 1024
# How long this system's loader may take to load the program in its list mode.
LOADER_LIMIT_SECONDS = 10
# The loader's settings that would make its list mode relocate the program (running its own code) or
# print more than its findings.
LOADER_SETTINGS_LEFT_OUT = ('LD_WARN', 'LD_DEBUG', 'LD_DEBUG_OUTPUT', 'LD_VERBOSE', 'LD_BIND_NOW',
                            'LD_TRACE_LOADED_OBJECTS', 'LD_TRACE_PRELINKING')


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
        if elf.size > UNPACKED_PROGRAM_LIMIT:
            refuse('is larger than 256 MiB, the most that the updater installs')
        machine = ident[2]
        if machine not in PLATFORMS:
            refuse(f'is a program for a machine that has no update platform (ELF machine {machine})')
        platform, elf_class, byte_order = PLATFORMS[machine]
        if ident[0] != elf_class:
            refuse(f'is a {CLASSES[ident[0]]} program, and {platform} programs are {CLASSES[elf_class]}')
        if ident[1] != byte_order:
            refuse(f'is a {BYTE_ORDERS[ident[1]]} program, and {platform} programs are {BYTE_ORDERS[byte_order]}')
        header = '16sHHIQQQIHHHHHH' if elf.is64 else '16sHHIIIIIHHHHHH'
        if not elf.inside(0, struct.calcsize(header)):
            refuse('is cut short: its ELF header ends past the end of the file')
        _, kind, _, _, _, phoff, shoff, _, _, phentsize, phnum, shentsize, shnum, _ = elf.read(0, header)
        if kind == ET_REL:
            refuse('is a relocatable object, not a program')
        if kind == ET_CORE:
            refuse('is a core dump, not a program')
        if kind not in (ET_EXEC, ET_DYN):
            refuse(f'is not a program (its ELF type is {kind})')
        check_section_headers(elf, shoff, shentsize, shnum, refuse)
        with open(sys.executable, 'rb') as own:
            for_this_machine = ident == identity(own.read(20))
        interpreter = check_segments(elf, phoff, phentsize, phnum, for_this_machine, refuse)
    if kind == ET_DYN and not interpreter:
        refuse('is a shared library, not a program')
    if interpreter and for_this_machine:
        check_loads(path, interpreter, refuse)
    return platform


def interpreter_of(path):
    """The program interpreter that the ELF program at `path` (a program that runs here) names, or None."""
    with open(path, 'rb') as f:
        elf = ElfFile(f, identity(f.read(20)))
        header = elf.read(0, '16sHHIQQQIHHHHHH' if elf.is64 else '16sHHIIIIIHHHHHH')
        offset, entry_size, count = header[5], header[9], header[10]
        for index in range(count):
            fields = elf.read(offset + index * entry_size, 'IIQQQQQQ' if elf.is64 else 'IIIIIIII')
            kind, start, length = (fields[0], fields[2], fields[5]) if elf.is64 else (fields[0], fields[1], fields[4])
            if kind == PT_INTERP:
                return elf.read(start, f'{length}s')[0].split(b'\0', 1)[0].decode('utf-8', 'replace')
    return None


def check_interpreter(name, refuse):
    """Exec needs an absolute name of a loader; only this system's own loader is known to load the program."""
    needs = f'needs the program interpreter {name}, which '
    if not name.startswith('/'):
        refuse(f'names the program interpreter {name} by a relative path, '
               'which exec looks up from the folder the program is started in')
    try:
        status = os.stat(name)
    except OSError as error:
        refuse(f'{needs}cannot be used here: {error.strerror} (os error {error.errno})')
    if not os.access(name, os.X_OK):
        refuse(f'{needs}cannot be used here: Permission denied (os error 13)')
    if stat.S_ISDIR(status.st_mode):
        refuse(f'{needs}is a directory')
    if not stat.S_ISREG(status.st_mode):
        refuse(f'{needs}is not a regular file')
    own = interpreter_of(os.path.realpath(sys.executable))
    if own is None:
        refuse(f'{needs}cannot be compared with this system\'s program loader: {sys.executable} names none')
    own_status = os.stat(own)
    if (status.st_dev, status.st_ino) != (own_status.st_dev, own_status.st_ino):
        refuse(f'{needs}is not this system\'s program loader {own}')


def check_loads(path, interpreter, refuse):
    """Has this system's loader load the program in its list mode, which runs none of the program's code.

    The loader reads a name without a slash as a library to search for, hence the absolute path."""
    environment = {name: value for name, value in os.environ.items() if name not in LOADER_SETTINGS_LEFT_OUT}
    try:
        loaded = subprocess.run([interpreter, '--argv0', path, '--list', os.path.abspath(path)], stdin=subprocess.DEVNULL,
                                capture_output=True, env=environment, timeout=LOADER_LIMIT_SECONDS)
    except subprocess.TimeoutExpired:
        refuse(f'was not loaded by the program loader {interpreter} within {LOADER_LIMIT_SECONDS} s')
    except OSError as error:
        refuse(f'cannot be checked: the program loader {interpreter} cannot be started: {error.strerror}')
    def lines(data):
        return [line.strip() for line in data.decode('utf-8', 'replace').splitlines() if line.strip()]
    # A missing symbol version is said on standard error and leaves the exit status at 0.
    missing = [line for line in lines(loaded.stderr) if 'not found' in line]
    missing += [line for line in lines(loaded.stdout) if '=> not found' in line]
    if loaded.returncode == 0 and not missing:
        return
    words = (lines(loaded.stderr) if loaded.returncode != 0 else missing) or missing
    if not words:
        refuse(f'does not load here: the program loader {interpreter} refused it (exit status {loaded.returncode})')
    shown = '; '.join(words[:5]) + (f'; and {len(words) - 5} more' if len(words) > 5 else '')
    refuse(f'does not load here: {shown}')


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
    """Checks the program headers and the segments they describe; answers the interpreter named, if any."""
    layout = 'IIQQQQQQ' if elf.is64 else 'IIIIIIII'
    size = struct.calcsize(layout)
    if entry_size != size or count == 0 or count * size > 65536:
        refuse('has no valid program headers')
    if not elf.inside(offset, count * size):
        refuse('is cut short: its program headers end past the end of the file')
    interpreter = None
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
        if for_this_machine:
            check_interpreter(name, refuse)
        interpreter = name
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
