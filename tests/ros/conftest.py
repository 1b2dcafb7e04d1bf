import pytest

from workspaces import Workspace, find_python312, prefix_runtime, project_runtime

_built = {}


@pytest.fixture(scope='session', params=['project', 'prefix-3.12'])
def workspace(request):
    """A colcon workspace with a clone of this repository, brivel_road and ankle_msgs, built
    against the project's runtime or against a plain install prefix of the same wheels for
    CPython 3.12; built once a session and shared by every test that needs one."""
    if request.param not in _built:
        if request.param == 'project':
            runtime = project_runtime()
        else:
            python = find_python312()
            if python is None:
                pytest.skip('no CPython 3.12 outside a venv on this machine')
            runtime = prefix_runtime(python)
        _built[request.param] = Workspace(runtime).build()
    return _built[request.param]
