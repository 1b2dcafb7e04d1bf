#!/usr/bin/env python3
"""Run the ROS 2 interface generators for the package's outside libraries.

From the .msg/.srv definitions of one package this produces, under OUT:
  idl/                          the definitions as IDL (rosidl_adapter)
  type_description/             type hashes and descriptions (JSON)
  rosidl_generator_c/           message structures, functions, type hash/description sources
  rosidl_generator_cpp/         C++ message headers
  rosidl_typesupport_fastrtps_c/, rosidl_typesupport_fastrtps_cpp/          serialisation
  rosidl_typesupport_introspection_c/, rosidl_typesupport_introspection_cpp/  introspection
  rosidl_generator_py/          Python message classes and their C conversion functions, and our
                                type stubs for them (brivel_msgs/msg/__init__.pyi, srv/__init__.pyi)

The dispatch libraries and the Python support module are ours and are not generated: the
Python generator's type-support entry module is deleted as soon as it is written.

The generators are those of catalogue/generators.txt, the definitions the catalogue's, in
catalogue order. Run it with the interpreter of the ROS 2
install whose generators it imports; TEMPLATES and the dependencies' share folders come from that
install, as CMake found it.

With BRIVEL_GENERATE_CACHE naming a folder (the project's own builds and tests set it), what
a run writes is kept there under a digest of everything it depends on, and a later run with the
same inputs copies it instead of generating again.

Usage: generate.py OUT STAMP [--templates GENERATOR=DIR]... [--dependency PACKAGE=SHARE_DIR]...
"""
import argparse
import contextlib
import hashlib
import importlib.metadata
import importlib.util
import io
import json
import os
import pathlib
import shutil
import sys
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
    cache = os.environ.get('BRIVEL_GENERATE_CACHE')
    if not cache:
        return generate(out, stamp, templates, dependencies)
    kept = pathlib.Path(cache) / inputs_digest(templates, dependencies)
    out = pathlib.Path(out).resolve()
    if not kept.is_dir():
        generate(out, stamp, templates, dependencies)
        # Written beside, then renamed: a concurrent run sees the whole folder or none.
        partial = kept.with_name(f'{kept.name}.{os.getpid()}.partial')
        shutil.rmtree(partial, ignore_errors=True)
        shutil.copytree(out, partial, ignore=lambda d, names: {'args', 'generated.stamp'} & set(names))
        try:
            partial.rename(kept)
        except OSError:  # another run kept the same files first
            shutil.rmtree(partial)
        return
    # Copied with fresh times, as generating them would leave them.
    shutil.copytree(kept, out, copy_function=shutil.copyfile, dirs_exist_ok=True)
    pathlib.Path(stamp).touch()


def generate(out, stamp, templates, dependencies):
    package_dir, out = PACKAGE_DIR, pathlib.Path(out).resolve()
    package = catalogue.PACKAGE
    interfaces = [package_dir / f for f in catalogue.definition_files()]

    idl_root = out / 'idl'
    idl_tuples = []
    for interface in interfaces:
        with contextlib.redirect_stdout(io.StringIO()):  # a line per file read and written
            idl = convert_to_idl(package_dir, package, interface.relative_to(package_dir), idl_root)
        idl_tuples.append(f'{idl_root}:{idl.relative_to(idl_root)}')

    dependency_idls = [f'{dep}:{idl}' for dep, share in dependencies.items()
                       for idl in sorted(pathlib.Path(share).glob('*/*.idl'))]
    target_dependencies = [__file__] + [str(i) for i in interfaces]

    description_dir = out / 'type_description'
    from rosidl_generator_type_description import generate_type_hash
    generate_type_hash(write_arguments(
        out / 'args' / 'type_description.json',
        package_name=package, output_dir=str(description_dir), idl_tuples=idl_tuples,
        include_paths=[f'{dep}:{share}' for dep, share in dependencies.items()]))
    description_tuples = []
    for idl_tuple in idl_tuples:
        rel = pathlib.PurePath(idl_tuple.rsplit(':', 1)[1])
        description_tuples.append(f'{rel}:{description_dir / rel.parent / (rel.stem + ".json")}')

    # The generators are independent of each other and each takes seconds: run them side by side.
    with ProcessPoolExecutor(max_workers=os.cpu_count()) as pool:
        jobs = []
        for generator in catalogue.generators():
            if generator.entry is None:  # the two steps above
                continue
            folder = generator.name
            arguments = write_arguments(
                out / 'args' / f'{folder}.json',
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

    # The Python generator also writes a type-support entry module; ours replaces it.
    for entry in (out / 'rosidl_generator_py' / package).glob(f'_{package}_s.ep.*.c'):
        entry.unlink()
    python_package = out / 'rosidl_generator_py' / package
    (python_package / '__init__.py').touch()
    (python_package / 'py.typed').touch()
    stubs.write_stubs(idl_root, [i.split(':', 1)[1] for i in idl_tuples], python_package)
    pathlib.Path(stamp).touch()


def _pairs(values):
    return dict(v.split('=', 1) for v in values)


if __name__ == '__main__':
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('out')
    parser.add_argument('stamp')
    parser.add_argument('--templates', action='append', default=[])
    parser.add_argument('--dependency', action='append', default=[])
    args = parser.parse_args()
    main(args.out, args.stamp, _pairs(args.templates), _pairs(args.dependency))
