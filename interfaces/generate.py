#!/usr/bin/env python3
"""Run the ROS 2 interface generators for the package's outside libraries.

From the .msg/.srv definitions of one package this produces, under OUT:
  idl/                          the definitions as IDL (rosidl_adapter)
  type_description/             type hashes and descriptions (JSON)
  rosidl_generator_c/           message structures, functions, type hash/description sources
  rosidl_generator_cpp/         C++ message headers
  rosidl_typesupport_fastrtps_c/, rosidl_typesupport_fastrtps_cpp/          serialisation
  rosidl_typesupport_introspection_c/, rosidl_typesupport_introspection_cpp/  introspection
  rosidl_generator_py/          Python message classes and their C conversion functions

The dispatch libraries and the Python support module are ours and are not generated: the
Python generator's type-support entry module is deleted as soon as it is written.

Usage: generate.py PACKAGE_DIR OUT ROS_PREFIX STAMP
"""
import contextlib
import io
import json
import os
import pathlib
import sys
from concurrent.futures import ProcessPoolExecutor

from rosidl_adapter import convert_to_idl

DEPENDENCIES = ('builtin_interfaces', 'service_msgs')

# (output folder, module, function, extra positional arguments)
GENERATORS = (
    ('rosidl_generator_c', 'rosidl_generator_c', 'generate_c', (False,)),
    ('rosidl_generator_cpp', 'rosidl_generator_cpp', 'generate_cpp', ()),
    ('rosidl_typesupport_fastrtps_c', 'rosidl_typesupport_fastrtps_c',
     'generate_typesupport_fastrtps_c', ()),
    ('rosidl_typesupport_fastrtps_cpp', 'rosidl_typesupport_fastrtps_cpp', 'generate_cpp', ()),
    ('rosidl_typesupport_introspection_c', 'rosidl_typesupport_introspection_c', 'generate_c', ()),
    ('rosidl_typesupport_introspection_cpp', 'rosidl_typesupport_introspection_cpp',
     'generate_cpp', ()),
    ('rosidl_generator_py', 'rosidl_generator_py', 'generate_py', (['rosidl_typesupport_c'],)),
)


def write_arguments(path, **arguments):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(json.dumps(arguments, indent=1))
    return str(path)


def run_generator(module, function, arguments, extra):
    getattr(__import__(module), function)(arguments, *extra)


def main(package_dir, out, ros_prefix, stamp):
    package_dir, out = pathlib.Path(package_dir).resolve(), pathlib.Path(out).resolve()
    share = pathlib.Path(ros_prefix) / 'share'
    package = 'brivel_msgs'
    interfaces = sorted(package_dir.glob('msg/*.msg')) + sorted(package_dir.glob('srv/*.srv'))

    idl_root = out / 'idl'
    idl_tuples = []
    for interface in interfaces:
        with contextlib.redirect_stdout(io.StringIO()):  # a line per file read and written
            idl = convert_to_idl(package_dir, package, interface.relative_to(package_dir), idl_root)
        idl_tuples.append(f'{idl_root}:{idl.relative_to(idl_root)}')

    dependencies = [f'{dep}:{idl}' for dep in DEPENDENCIES
                    for idl in sorted((share / dep).glob('*/*.idl'))]
    target_dependencies = [__file__] + [str(i) for i in interfaces]

    description_dir = out / 'type_description'
    from rosidl_generator_type_description import generate_type_hash
    generate_type_hash(write_arguments(
        out / 'args' / 'type_description.json',
        package_name=package, output_dir=str(description_dir), idl_tuples=idl_tuples,
        include_paths=[f'{dep}:{share / dep}' for dep in DEPENDENCIES]))
    description_tuples = []
    for idl_tuple in idl_tuples:
        rel = pathlib.PurePath(idl_tuple.rsplit(':', 1)[1])
        description_tuples.append(f'{rel}:{description_dir / rel.parent / (rel.stem + ".json")}')

    # The generators are independent of each other and each takes seconds: run them side by side.
    with ProcessPoolExecutor(max_workers=os.cpu_count()) as pool:
        jobs = []
        for folder, module, function, extra in GENERATORS:
            output_dir = out / folder / package
            arguments = write_arguments(
                out / 'args' / f'{folder}.json',
                package_name=package, output_dir=str(output_dir),
                template_dir=str(share / module / 'resource'),
                idl_tuples=idl_tuples, ros_interface_dependencies=dependencies,
                target_dependencies=target_dependencies,
                type_description_tuples=description_tuples,
                ros_interface_files=[str(i) for i in interfaces])
            jobs.append(pool.submit(run_generator, module, function, arguments, extra))
        for job in jobs:
            job.result()

    # The Python generator also writes a type-support entry module; ours replaces it.
    for entry in (out / 'rosidl_generator_py' / package).glob(f'_{package}_s.ep.*.c'):
        entry.unlink()
    (out / 'rosidl_generator_py' / package / '__init__.py').touch()
    pathlib.Path(stamp).touch()


if __name__ == '__main__':
    main(*sys.argv[1:])
