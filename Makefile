# The two commands a user needs are `make demo` and `make test`; both set the machine up first.
# PYTHON picks the interpreter the project is built for; by default the robot's CPython 3.12
# when this machine has one, python3 otherwise (scripts/find-python.sh says which).
ifeq ($(origin PYTHON),undefined)
PYTHON := $(shell scripts/find-python.sh)
endif

.PHONY: all setup build test demo bench sanitize report clean
all: build

setup:
	@scripts/setup.sh $(PYTHON)

build: setup
	@scripts/build.sh

test: build
	@scripts/test.sh

demo: build
	@scripts/demo.sh

bench: build
	@scripts/bench.sh

sanitize: build
	@scripts/sanitize.sh

report: build
	@scripts/report.sh

clean:
	rm -rf build build-asan install
