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

A file of OUT whose bytes a run leaves as they were keeps its time, so that a build recompiles
only what a change of the definitions changed; a run whose inputs have the digest of those that
last filled OUT (kept beside it, in OUT.inputs) does nothing. The generators run with a fixed hash
seed: the C generator orders some #include lines by a set of strings.

With BRIVEL_GENERATE_CACHE naming a folder (the project's own builds and tests set it), what
a run writes is kept there under a digest of everything it depends on, and a later run with the
same inputs copies it instead of generating again, once the copy kept matches its manifest (see
Cache). Empty, unset or `off`, nothing is kept.

Usage: generate.py OUT STAMP [--templates GENERATOR=DIR]... [--dependency PACKAGE=SHARE_DIR]...
"""
import argparse
import contextlib
import filecmp
import hashlib
import importlib.metadata
import importlib.util
import io
import json
import os
import pathlib
import shutil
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


def write_arguments(path, **arguments):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(json.dumps(arguments, indent=1))
    return str(path)


def run_generator(module, function, arguments, extra):
    getattr(__import__(module), function)(arguments, *extra)


def inputs_digest(templates, dependencies):
    """A digest of what the generated files depend on: the package's definitions, catalogue and
    scripts, the generators' code and templates, the dependencies' share folders, the interpreter
    and the version of every installed distribution. Paths enter relative to their folder, so
    that two checkouts of the same sources share a digest."""
    digest = hashlib.sha256(sys.version.encode())

    def add(folder, files):
        for path in sorted(files):
            digest.update(f'{path.relative_to(folder)}\0'.encode() + path.read_bytes() + b'\0')

    def add_tree(folder):
        folder = pathlib.Path(folder).resolve()
        add(folder.parent, (p for p in folder.rglob('*')
                            if p.is_file() and '__pycache__' not in p.parts))

    add(PACKAGE_DIR, [PACKAGE_DIR / 'generate.py', PACKAGE_DIR / 'stubs.py'])
    for folder in ('catalogue', 'msg', 'srv'):
        add_tree(PACKAGE_DIR / folder)
    modules = [g.name for g in catalogue.generators()] + ['rosidl_parser', 'rosidl_pycommon']
    for module in modules:
        add_tree(importlib.util.find_spec(module).submodule_search_locations[0])
    for folder in [*templates.values(), *dependencies.values()]:
        add_tree(folder)
    versions = sorted(f'{d.metadata["Name"]}=={d.version}' for d in importlib.metadata.distributions())
    digest.update('\n'.join(versions).encode())
    return digest.hexdigest()


def main(out, stamp, templates, dependencies):
    out = pathlib.Path(out).resolve()
    out.mkdir(parents=True, exist_ok=True)
    cache = Cache.from_environment()
    digest = inputs_digest(templates, dependencies)
    filled = out.with_name(f'{out.name}.inputs')  # written once OUT is whole
    if not (filled.is_file() and filled.read_text() == digest):  # else touched, not changed
        filled.unlink(missing_ok=True)
        remove_dead_work(out.parent)
        work = work_folder(out.parent, out.name, 'work')
        try:
            made = cache.take(digest) if cache else None
            if made is None:
                made = work / 'generated'
                generate(made, templates, dependencies)
                if cache:
                    cache.keep(digest, made)
            install(made, out)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        filled.write_text(digest)
    pathlib.Path(stamp).touch()


def work_folder(folder, name, kind):
    """Where this process makes NAME in FOLDER, out of the way of the others: NAME.PID.KIND."""
    work = folder / f'{name}.{os.getpid()}.{kind}'
    shutil.rmtree(work, ignore_errors=True)  # an earlier process's of the same id
    return work


def remove_dead_work(folder):
    """Remove the work folders in FOLDER of processes that are gone: killed, they leave them."""
    for name in os.listdir(folder):
        parts = name.rsplit('.', 2)
        if (len(parts) == 3 and parts[2] in ('work', 'partial', 'bad') and parts[1].isdigit()
                and not _alive(int(parts[1]))):
            shutil.rmtree(folder / name, ignore_errors=True)


def install(made, out):
    """Make OUT hold what one generation made and nothing else: a file of an earlier generation
    (a type since removed) would otherwise be installed with the package. A file whose bytes
    are there already is left as it is, time included, so that nothing built from it is built
    again; the others are copied with fresh times, as generating them would leave them."""
    files = generated_files(made)
    wanted = set(files)
    for rel in generated_files(out, everything=True):
        if rel not in wanted:
            (out / rel).unlink()
    for folder, _, _ in os.walk(out, topdown=False):  # a folder after those in it
        if folder != str(out) and not os.listdir(folder):
            os.rmdir(folder)
    for rel in files:
        if (out / rel).is_file() and filecmp.cmp(made / rel, out / rel, shallow=False):
            continue
        (out / rel).parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(made / rel, out / rel)


def generated_files(folder, everything=False):
    """The files of one generation under folder, as sorted relative paths; a cache entry's
    manifest is not one of them, unless everything is asked for."""
    files = []
    for parent, _, names in os.walk(folder):
        base = os.path.relpath(parent, folder)
        files += [name if base == '.' else f'{base}/{name}' for name in names]
    return sorted(f for f in files if everything or f != Cache.MANIFEST)


def say(message):
    print(f'brivel_msgs: {message}', file=sys.stderr)


class Cache:
    """The generators' cache, a folder of entries <digest>/, each what one generation made from
    the inputs of that digest and a manifest of its files' SHA-256, written last. An entry is
    checked against its manifest before use; one that does not match is removed. A cache that
    cannot be used is skipped: the build goes on without it and says so once.

    Work in progress is named <digest>.<pid>.partial (an entry being written) or
    <digest>.<pid>.bad (one being removed); what a dead process left is removed by the next run.
    """
    MANIFEST = 'manifest.sha256'
    OFF = 'off'  # like an empty value: no cache

    def __init__(self, folder):
        self.folder = folder
        self.keeping = True  # until a write to the folder has failed

    @classmethod
    def from_environment(cls):
        value = os.environ.get('BRIVEL_GENERATE_CACHE', '')
        if value.strip() in ('', cls.OFF):
            return None
        folder = pathlib.Path(value).expanduser()
        try:
            folder.mkdir(parents=True, exist_ok=True)
            os.listdir(folder)
        except OSError as error:
            say(f"not using the generators' cache {folder}: {_reason(error)}")
            return None
        remove_dead_work(folder)
        return cls(folder)

    def take(self, digest):
        """The entry for digest, if there is one and it matches its manifest."""
        entry = self.folder / digest
        if not entry.exists():
            return None
        fault = self.check(entry)
        if fault is None:
            return entry
        aside = work_folder(self.folder, digest, 'bad')
        try:
            entry.rename(aside)
            shutil.rmtree(aside)
        except FileNotFoundError:  # another run moved it first
            pass
        except OSError as error:
            say(f"the generators' cache entry {entry} {fault} and cannot be removed "
                f"({_reason(error)}); generating afresh without the cache")
            self.keeping = False
            return None
        say(f"the generators' cache entry {entry} {fault}: removed; generating afresh")
        return None

    @classmethod
    def check(cls, entry):
        """None if the entry's files are those of its manifest, else what differs."""
        try:
            kept = _read_manifest((entry / cls.MANIFEST).read_text())
        except (OSError, ValueError):
            return 'has no readable manifest'
        found = _read_manifest(cls.manifest(entry))
        for rel in sorted(kept.keys() | found.keys()):
            if rel not in found:
                return f'lacks {rel}'
            if rel not in kept:
                return f'has {rel}, which its manifest does not list'
            if kept[rel] != found[rel]:
                return f'has {rel} changed'
        return None

    @classmethod
    def manifest(cls, folder):
        """The SHA-256 of every file under folder, in the format of sha256sum (check an entry by
        hand with `sha256sum --quiet -c manifest.sha256` in it)."""
        return ''.join(f'{_sha256(folder / rel)}  {rel}\n'
                       for rel in generated_files(folder))

    def keep(self, digest, made):
        """Publish what one generation made as the entry for digest: copied beside, the manifest
        written last, then renamed, so that a concurrent run sees the whole entry or none. The
        manifest is that of the generation, so that a copy gone wrong does not match it."""
        if not self.keeping:
            return
        partial = work_folder(self.folder, digest, 'partial')
        try:
            install(made, partial)
            (partial / self.MANIFEST).write_text(self.manifest(made))
            partial.rename(self.folder / digest)
        except OSError as error:
            shutil.rmtree(partial, ignore_errors=True)
            if not (self.folder / digest).is_dir():  # else another run kept the same files first
                say(f"not keeping the generated files in the generators' cache {self.folder}: "
                    f'{_reason(error)}')


def _read_manifest(text):
    lines = [line.split('  ', 1) for line in text.splitlines()]
    if not all(len(line) == 2 and len(line[0]) == 64 for line in lines):
        raise ValueError('not a manifest')
    return {rel: sha for sha, rel in lines}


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
