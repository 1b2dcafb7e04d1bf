#!/usr/bin/env python3
"""Run the ROS 2 interface generators for the package's outside libraries.

From the .msg/.srv definitions of one package this produces, under OUT and nothing else there
(each run generates into an empty folder, then makes OUT a copy of it):
  idl/                          the definitions as IDL (rosidl_adapter)
  type_description/             type hashes and descriptions (JSON)
  rosidl_generator_c/           message structures, functions, type hash/description sources
  rosidl_generator_cpp/         C++ message headers
  rosidl_typesupport_fastrtps_c/, rosidl_typesupport_fastrtps_cpp/          serialisation
  rosidl_typesupport_introspection_c/, rosidl_typesupport_introspection_cpp/  introspection
  rosidl_generator_py/          Python message classes and their C conversion functions, and our
                                type stubs for them (brivel_msgs/msg/__init__.pyi, srv/__init__.pyi)

The generators' visibility headers (brivel_msgs/msg/<generator>__visibility_control.h) come from
their templates. The dispatch libraries and the Python support module are ours and are not
generated: the Python generator's type-support entry module is deleted as soon as it is written.

The generators are those of catalogue/generators.txt, the definitions the catalogue's, in
catalogue order. Run it with the interpreter of the ROS 2
install whose generators it imports; TEMPLATES and the dependencies' share folders come from that
install, as CMake found it.

The build runs this step every time and the step goes by content, never by file times: it
computes the key of its inputs (a SHA-256 over the digest of each, see inputs()) and does nothing
only when the manifest it left beside OUT (OUT.manifest) names that key and OUT holds exactly the
files of that manifest, byte for byte. A file of OUT whose bytes a run leaves as they were keeps
its time, so that a build recompiles only what a change of the definitions changed. The
generators run with a fixed hash seed: the C generator orders some #include lines by a set of
strings.

With BRIVEL_GENERATE_CACHE naming a folder (the project's own builds and tests set it), what
a run writes is kept there under its key, and a later run with the same key copies it instead of
generating again, once the copy matches the entry's manifest (see Cache). Empty, unset or one of
off, no, false, 0 (in any case), nothing is kept. BRIVEL_GENERATE_CACHE_SIZE bounds the folder
(bytes, or with K, M, G; 1G unless set): the entries used least recently go first.

Usage: generate.py OUT STAMP [--templates GENERATOR=DIR]... [--dependency PACKAGE=SHARE_DIR]...
"""
import argparse
import contextlib
import filecmp
import hashlib
import importlib
import importlib.metadata
import importlib.util
import io
import json
import os
import pathlib
import re
import shutil
import stat
import sys
import tempfile
from concurrent.futures import ProcessPoolExecutor

from rosidl_adapter import convert_to_idl

PACKAGE_DIR = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(PACKAGE_DIR / 'catalogue'))
import catalogue  # noqa: E402
import stubs  # noqa: E402

# What a generator takes besides its arguments file, where it takes more.
EXTRA_ARGUMENTS = {
    # Only the class module's C type-support entry: the Python support module is ours.
    'rosidl_generator_py': (['rosidl_typesupport_c'],),
}
# The libraries the generators run on besides their own packages: the parser and templating
# helpers of rosidl and rpyutils, the template engine (empy, module em) and the grammar library (lark). Their
# files enter the key, not only their versions, so that an edit in place is a new key. A test
# checks that importing the generators loads nothing else from outside the standard library.
LIBRARIES = ('rosidl_adapter', 'rosidl_parser', 'rosidl_pycommon', 'rosidl_cli', 'rpyutils', 'em',
             'lark')


def write_arguments(path, **arguments):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(json.dumps(arguments, indent=1))
    return str(path)


def run_generator(module, function, arguments, extra):
    getattr(__import__(module), function)(arguments, *extra)


def inputs(templates, dependencies):
    """What the generated files depend on, as {name: SHA-256}: the interpreter, the package's
    definitions, catalogue and scripts, the code of the generators and of the libraries they run
    on (with their versions in the name), their templates, the dependencies' share folders, and
    the version of every installed distribution. Paths enter relative to their folder, so that
    two checkouts of the same sources share a key."""
    found = {'python ' + sys.version.replace('\n', ' '): _text_digest(sys.version)}

    def tree(folder):
        folder = pathlib.Path(folder).resolve()
        if folder.is_file():  # a module of one file
            return _files_digest(folder.parent, [folder])
        return _files_digest(folder, (p for p in folder.rglob('*')
                                      if p.is_file() and '__pycache__' not in p.parts))

    found['brivel_msgs scripts'] = _files_digest(
        PACKAGE_DIR, [PACKAGE_DIR / 'generate.py', PACKAGE_DIR / 'stubs.py'])
    for folder in ('catalogue', 'msg', 'srv'):
        found[f'brivel_msgs {folder}'] = tree(PACKAGE_DIR / folder)
    installed, versions = _distributions()
    for module in [g.name for g in catalogue.generators()] + list(LIBRARIES):
        location = module_location(module)
        if location is not None:
            found[f'module {module} {versions.get(module, "-")}'] = tree(location)
    for generator, folder in sorted(templates.items()):
        found[f'templates {generator}'] = tree(folder)
    for dependency, folder in sorted(dependencies.items()):
        found[f'dependency {dependency}'] = tree(folder)
    found['installed distributions'] = _text_digest('\n'.join(installed))
    return found


def module_location(module):
    """The folder of a package, or the file of a module, as an import would find it; None if
    it cannot be imported."""
    try:
        found = importlib.util.find_spec(module)
    except (ImportError, ValueError):
        return None
    if found is None:
        return None
    if found.submodule_search_locations:
        return list(found.submodule_search_locations)[0]
    return found.origin


def _distributions():
    """'name==version' of every installed distribution, and the version of the one that provides
    each top-level module, as its top_level.txt says (the first on the path, as for an import)."""
    installed, versions = [], {}
    for distribution in importlib.metadata.distributions():
        installed.append(f'{distribution.metadata["Name"]}=={distribution.version}')
        for module in (distribution.read_text('top_level.txt') or '').split():
            versions.setdefault(module, distribution.version)
    return sorted(installed), versions


def _files_digest(folder, files):
    digest = hashlib.sha256()
    for path in sorted(files):
        digest.update(f'{path.relative_to(folder)}\0'.encode() + path.read_bytes() + b'\0')
    return digest.hexdigest()


def _text_digest(text):
    return hashlib.sha256(text.encode()).hexdigest()


def inputs_key(found):
    """The key of a set of inputs: the SHA-256 of their listing in a manifest."""
    return _text_digest(''.join(f'{digest}  {name}\n' for name, digest in found.items()))


def main(out, stamp, templates, dependencies):
    out = pathlib.Path(out).resolve()
    out.mkdir(parents=True, exist_ok=True)
    cache = Cache.from_environment()
    found = inputs(templates, dependencies)
    manifest = Manifest(inputs_key(found), found)
    written = out.with_name(f'{out.name}.manifest')  # written once OUT is whole
    out.with_name(f'{out.name}.inputs').unlink(missing_ok=True)  # what earlier versions wrote
    stamp = pathlib.Path(stamp).resolve()
    if not up_to_date(out, written, manifest.key, ignore={stamp}):
        written.unlink(missing_ok=True)
        remove_dead_work(out.parent)
        work = work_folder(out.parent, out.name, 'work')
        try:
            made = cache.take(manifest.key, work / 'taken') if cache else None
            if made is None:
                made = work / 'generated'
                generate(made, templates, dependencies)
                manifest.files = manifest_files(made)
                if cache:
                    cache.keep(manifest, made)
            else:
                manifest.files = manifest_files(made)
            install(made, out, keep={stamp})
        finally:
            shutil.rmtree(work, ignore_errors=True)
        _write_whole(written, manifest.text())
    stamp.touch()


def up_to_date(out, written, key, ignore):
    """Whether OUT holds exactly what the manifest written beside it lists, for this key. Says
    so in one line when the key is the same but the files are not: something changed them."""
    try:
        kept = Manifest.parse(_read_file(written))
    except (OSError, ValueError, _NotRegular):
        return False
    if kept.key != key:
        return False
    fault = read_checked(out, kept.files, ignore=ignore)
    if fault is not None:
        say(f'{out} {fault}: generating again')
    return fault is None


def work_folder(folder, name, kind):
    """Where this process makes NAME in FOLDER, out of the way of the others: NAME.PID.KIND."""
    work = folder / f'{name}.{os.getpid()}.{kind}'
    shutil.rmtree(work, ignore_errors=True)  # an earlier process's of the same id
    return work


def remove_dead_work(folder):
    """Remove the work folders in FOLDER of processes that are gone: killed, they leave them."""
    try:
        names = os.listdir(folder)
    except OSError:  # cleared meanwhile: nothing to remove
        return
    for name in names:
        parts = name.rsplit('.', 2)
        if (len(parts) == 3 and parts[2] in ('work', 'partial', 'bad') and parts[1].isdigit()
                and not _alive(int(parts[1]))):
            _remove(folder / name)


def install(made, out, keep=()):
    """Make OUT hold what one generation made and nothing else (but the paths of keep): a file
    of an earlier generation (a type since removed) would otherwise be installed with the
    package. A file whose bytes are there already is left as it is, time included, so that
    nothing built from it is built again; the others are copied with fresh times, as generating
    them would leave them. Anything in OUT that is not a regular file where one is wanted (a
    link, a folder) is replaced."""
    files = generated_files(made)
    wanted = set(files) | {os.path.relpath(k, out) for k in keep}
    for rel in generated_files(out, everything=True):
        if rel not in wanted:
            (out / rel).unlink()
    for folder, _, _ in os.walk(out, topdown=False):  # a folder after those in it
        if folder != str(out) and not os.listdir(folder):
            os.rmdir(folder)
    for rel in files:
        target = out / rel
        if os.path.lexists(target) and not stat.S_ISREG(os.lstat(target).st_mode):
            _remove(target)
        elif target.exists() and filecmp.cmp(made / rel, target, shallow=False):
            continue
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(made / rel, target)


def generated_files(folder, everything=False):
    """The files of one generation under folder, as sorted relative paths; a cache entry's
    manifest is not one of them, unless everything is asked for."""
    files = []
    for parent, _, names in os.walk(folder):
        base = os.path.relpath(parent, folder)
        files += [name if base == '.' else f'{base}/{name}' for name in names]
    return sorted(f for f in files if everything or f != Cache.MANIFEST)


def manifest_files(folder):
    """The SHA-256 of every file of one generation under folder, by relative path."""
    return {rel: _sha256(folder / rel) for rel in generated_files(folder)}


def read_checked(folder, listed, into=None, ignore=()):
    """None if FOLDER holds exactly the files LISTED ({relative path: SHA-256}), each a regular
    file with those bytes; else what is wrong, in a few words. With INTO, each file read is also
    copied there, so that what is used afterwards is what was checked, whatever happens to
    FOLDER meanwhile. Nothing read can stop the build: a link, a special file, a file that
    cannot be read or vanishes under a concurrent run is a fault like a changed one."""
    folder = pathlib.Path(folder)
    ignore = {os.path.relpath(i, folder) for i in ignore}
    try:
        found = _regular_files(folder)
    except _NotRegular as error:
        return f'has {error.args[0]}, which is not a regular file'
    except OSError as error:
        return f'cannot be read ({_reason(error)})'
    found -= ignore | {Cache.MANIFEST}
    for rel in sorted(listed.keys() | found):
        if rel not in found:
            return f'lacks {rel}'
        if rel not in listed:
            return f'has {rel}, which its manifest does not list'
    for rel in sorted(listed):
        try:
            data = _read_file(folder / rel)
        except _NotRegular:
            return f'has {rel}, which is not a regular file'
        except OSError as error:
            return f'cannot be read: {rel} ({_reason(error)})'
        if hashlib.sha256(data).hexdigest() != listed[rel]:
            return f'has {rel} changed'
        if into is not None:
            (into / rel).parent.mkdir(parents=True, exist_ok=True)
            (into / rel).write_bytes(data)
    return None


class _NotRegular(Exception):
    pass


def _regular_files(folder):
    """Every file under folder, as relative paths; raises _NotRegular naming the first entry
    that is neither a regular file nor a folder (a link, a FIFO, a device), without following
    or opening it. Python's bytecode caches are not generated files: an import from the build
    folder may leave them."""
    files = set()

    def fail(error):
        raise error
    for parent, folders, names in os.walk(folder, onerror=fail):
        folders[:] = [f for f in folders if f != '__pycache__']
        base = os.path.relpath(parent, folder)
        for name in folders + names:
            rel = name if base == '.' else f'{base}/{name}'
            mode = os.lstat(os.path.join(parent, name)).st_mode
            if stat.S_ISDIR(mode):
                continue
            if not stat.S_ISREG(mode):
                raise _NotRegular(rel)
            files.add(rel)
    return files


def _read_file(path):
    """The bytes of a regular file, opened without following a link and without waiting on a
    FIFO; _NotRegular if it is not one."""
    descriptor = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
    with open(descriptor, 'rb') as file:
        if not stat.S_ISREG(os.fstat(descriptor).st_mode):
            raise _NotRegular(str(path))
        return file.read()


def _write_whole(path, text):
    """Write beside, then rename: a run killed meanwhile leaves the old file or the new one."""
    partial = path.with_name(f'{path.name}.{os.getpid()}.partial')
    partial.write_text(text)
    partial.replace(path)


def say(message):
    print(f'brivel_msgs: {message}', file=sys.stderr)


class Manifest:
    """What one generation is: the key of its inputs, their digests by name, and its files'
    SHA-256. As text, the lines of sha256sum for the files (which `sha256sum -c` checks) after
    comment lines that name the key and every input."""

    def __init__(self, key, found, files=None):
        self.key, self.inputs, self.files = key, dict(found), dict(files or {})

    def text(self):
        return (f'# brivel_msgs generated files\n# key {self.key}\n'
                + ''.join(f'# input {digest}  {name}\n' for name, digest in self.inputs.items())
                + ''.join(f'{digest}  {rel}\n' for rel, digest in sorted(self.files.items())))

    @classmethod
    def parse(cls, data):
        key, found, files = None, {}, {}
        for line in data.decode().splitlines():
            if line.startswith('# key '):
                key = line[6:]
            elif line.startswith('# input '):
                digest, name = _digest_line(line[8:])
                found[name] = digest
            elif line.startswith('#'):
                continue
            else:
                digest, rel = _digest_line(line)
                files[rel] = digest
        if key is None or not re.fullmatch('[0-9a-f]{64}', key):
            raise ValueError('names no key')
        return cls(key, found, files)


def _digest_line(line):
    digest, _, name = line.partition('  ')
    if not (re.fullmatch('[0-9a-f]{64}', digest) and name):
        raise ValueError('not a manifest line')
    return digest, name


class Cache:
    """The generators' cache, a folder of entries <key>/, each what one generation made from
    the inputs of that key and its manifest (Manifest), written last. An entry is read through
    its manifest before use, copied as it is read; one whose manifest names another key, or
    whose files are not those of the manifest, or that cannot be read whole, is not used and is
    removed. A cache that cannot be used is skipped: the build goes on without it and says so
    once. Past its size limit, the entries used least recently are removed.

    Work in progress is named <key>.<pid>.partial (an entry being written) or
    <key>.<pid>.bad (one being removed); what a dead process left is removed by the next run.
    """
    MANIFEST = 'manifest.sha256'
    OFF = ('', '0', 'off', 'no', 'false', 'n')  # in any case: no cache
    DEFAULT_SIZE = 1 << 30
    UNITS = {'': 1, 'k': 1 << 10, 'm': 1 << 20, 'g': 1 << 30, 't': 1 << 40}

    def __init__(self, folder, size=DEFAULT_SIZE):
        self.folder, self.size = folder, size
        self.keeping = True  # until a write to the folder has failed

    @classmethod
    def from_environment(cls):
        value = os.environ.get('BRIVEL_GENERATE_CACHE', '')
        if value.strip().lower() in cls.OFF:
            return None
        folder = pathlib.Path(value).expanduser()
        try:
            folder.mkdir(parents=True, exist_ok=True)
            os.listdir(folder)
        except OSError as error:
            say(f"not using the generators' cache {folder}: {_reason(error)}")
            return None
        remove_dead_work(folder)
        return cls(folder, cls.size_from_environment())

    @classmethod
    def size_from_environment(cls):
        value = os.environ.get('BRIVEL_GENERATE_CACHE_SIZE', '').strip()
        if not value:
            return cls.DEFAULT_SIZE
        match = re.fullmatch(r'(\d+(?:\.\d+)?)\s*([kmgt]?)i?b?', value.lower())
        if not match:
            say(f'BRIVEL_GENERATE_CACHE_SIZE={value} is not a size (bytes, or with K, M, G); '
                f'keeping the default, 1G')
            return cls.DEFAULT_SIZE
        return int(float(match.group(1)) * cls.UNITS[match.group(2)])

    def take(self, key, into):
        """The entry for key copied into INTO (a folder not there yet), if there is one and
        what was copied is what its manifest lists; else None."""
        entry = self.folder / key
        if not os.path.lexists(entry):
            return None
        into.mkdir(parents=True)
        try:
            if not stat.S_ISDIR(os.lstat(entry).st_mode):
                raise _NotRegular(entry)
            kept = Manifest.parse(_read_file(entry / self.MANIFEST))
        except (OSError, ValueError, UnicodeDecodeError, _NotRegular):
            fault = 'has no readable manifest'
        else:
            if kept.key != key:
                fault = f'holds the files of another key ({kept.key})'
            else:
                fault = read_checked(entry, kept.files, into=into)
        if fault is None:
            with contextlib.suppress(OSError):  # its last use, for the size limit
                os.utime(entry)
            return into
        self.remove(entry, fault)
        return None

    def remove(self, entry, fault):
        aside = work_folder(self.folder, entry.name, 'bad')
        try:
            entry.rename(aside)
        except FileNotFoundError:  # another run moved it first, or the cache was cleared
            say(f"the generators' cache entry {entry} {fault}; generating afresh")
            return
        except OSError as error:
            say(f"the generators' cache entry {entry} {fault} and cannot be removed "
                f"({_reason(error)}); generating afresh without the cache")
            self.keeping = False
            return
        _remove(aside)
        say(f"the generators' cache entry {entry} {fault}: removed; generating afresh")

    def keep(self, manifest, made):
        """Publish what one generation made as the entry for its key: copied beside, the
        manifest written last, then renamed, so that a concurrent run sees the whole entry or
        none. The manifest is that of the generation, so that a copy gone wrong does not match
        it."""
        if not self.keeping:
            return
        partial = work_folder(self.folder, manifest.key, 'partial')
        try:
            install(made, partial)
            (partial / self.MANIFEST).write_text(manifest.text())
            partial.rename(self.folder / manifest.key)
        except OSError as error:
            shutil.rmtree(partial, ignore_errors=True)
            if not (self.folder / manifest.key).is_dir():  # else another run kept it first
                say(f"not keeping the generated files in the generators' cache {self.folder}: "
                    f'{_reason(error)}')
            return
        self.evict(keep=manifest.key)

    def evict(self, keep):
        """Remove the entries used least recently until the cache is within its size; the one
        just kept stays whatever its size. Only entries (folders named as keys) are counted and
        removed: nothing else in the folder is the cache's."""
        entries = []
        try:
            names = os.listdir(self.folder)
        except OSError:
            return
        for name in names:
            if not re.fullmatch('[0-9a-f]{64}', name):
                continue
            path = self.folder / name
            try:
                used = os.lstat(path)
                if not stat.S_ISDIR(used.st_mode):
                    continue
                size = sum(os.lstat(os.path.join(parent, f)).st_size
                           for parent, _, files in os.walk(path) for f in files)
            except OSError:  # removed meanwhile
                continue
            entries.append((used.st_mtime_ns, name, size))
        total = sum(size for _, _, size in entries)
        for _, name, size in sorted(entries):
            if total <= self.size:
                break
            if name == keep:
                continue
            aside = work_folder(self.folder, name, 'bad')
            try:
                (self.folder / name).rename(aside)
            except OSError:  # taken by another run's eviction, or not ours to remove
                continue
            _remove(aside)
            total -= size


def _remove(path):
    """Remove a file, a link or a folder; what cannot be removed stays (for a later run)."""
    try:
        if path.is_symlink() or not path.is_dir():
            path.unlink(missing_ok=True)
        else:
            shutil.rmtree(path, ignore_errors=True)
    except OSError:
        pass


def _reason(error):
    if isinstance(error, (FileExistsError, NotADirectoryError)):
        return 'not a folder'
    return error.strerror or str(error)


def _sha256(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


def _alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:  # another user's
        return True
    return True


def generate(out, templates, dependencies):
    """Run the generators, writing everything they make into OUT, a folder not there yet, so that
    nothing of an earlier generation can mix in."""
    package_dir, package = PACKAGE_DIR, catalogue.PACKAGE
    interfaces = [package_dir / f for f in catalogue.definition_files()]
    out.mkdir(parents=True)

    idl_root = out / 'idl'
    idl_tuples = []
    for interface in interfaces:
        with contextlib.redirect_stdout(io.StringIO()):  # a line per file read and written
            idl = convert_to_idl(package_dir, package, interface.relative_to(package_dir), idl_root)
        idl_tuples.append(f'{idl_root}:{idl.relative_to(idl_root)}')

    dependency_idls = [f'{dep}:{idl}' for dep, share in dependencies.items()
                       for idl in sorted(pathlib.Path(share).glob('*/*.idl'))]
    target_dependencies = [__file__] + [str(i) for i in interfaces]

    # The generators' inputs, kept out of their output.
    with tempfile.TemporaryDirectory() as args:
        args = pathlib.Path(args)
        description_dir = out / 'type_description'
        from rosidl_generator_type_description import generate_type_hash
        generate_type_hash(write_arguments(
            args / 'type_description.json',
            package_name=package, output_dir=str(description_dir), idl_tuples=idl_tuples,
            include_paths=[f'{dep}:{share}' for dep, share in dependencies.items()]))
        description_tuples = []
        for idl_tuple in idl_tuples:
            rel = pathlib.PurePath(idl_tuple.rsplit(':', 1)[1])
            description = description_dir / rel.parent / (rel.stem + '.json')
            description_tuples.append(f'{rel}:{description}')

        # The generators are independent of each other and each takes seconds: run them side
        # by side.
        with ProcessPoolExecutor(max_workers=os.cpu_count()) as pool:
            jobs = []
            for generator in catalogue.generators():
                if generator.entry is None:  # the two steps above
                    continue
                folder = generator.name
                arguments = write_arguments(
                    args / f'{folder}.json',
                    package_name=package, output_dir=str(out / folder / package),
                    template_dir=templates[folder],
                    idl_tuples=idl_tuples, ros_interface_dependencies=dependency_idls,
                    target_dependencies=target_dependencies,
                    type_description_tuples=description_tuples,
                    ros_interface_files=[str(i) for i in interfaces])
                jobs.append(pool.submit(run_generator, folder, generator.entry, arguments,
                                        EXTRA_ARGUMENTS.get(folder, ())))
            for job in jobs:
                job.result()

    # The generators' visibility headers are templates that name the package.
    for generator in catalogue.generators():
        if generator.visibility:
            name = f'{generator.name}__visibility_control.{generator.visibility}'
            text = (pathlib.Path(templates[generator.name]) / f'{name}.in').read_text()
            text = text.replace('@PROJECT_NAME_UPPER@', package.upper())
            header = out / generator.name / package / 'msg' / name
            header.parent.mkdir(parents=True, exist_ok=True)
            header.write_text(text.replace('@PROJECT_NAME@', package))
    # The Python generator also writes a type-support entry module; ours replaces it.
    python_package = out / 'rosidl_generator_py' / package
    for entry in python_package.glob(f'_{package}_s.ep.*.c'):
        entry.unlink()
    (python_package / '__init__.py').touch()
    (python_package / 'py.typed').touch()
    stubs.write_stubs(idl_root, [i.split(':', 1)[1] for i in idl_tuples], python_package)


def _pairs(values):
    return dict(v.split('=', 1) for v in values)


if __name__ == '__main__':
    if os.environ.get('PYTHONHASHSEED') != '0':
        os.execve(sys.executable, [sys.executable, *sys.argv], {**os.environ, 'PYTHONHASHSEED': '0'})
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('out')
    parser.add_argument('stamp')
    parser.add_argument('--templates', action='append', default=[])
    parser.add_argument('--dependency', action='append', default=[])
    args = parser.parse_args()
    main(args.out, args.stamp, _pairs(args.templates), _pairs(args.dependency))
