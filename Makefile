# The two commands: `make run` and `make test`. Everything else here serves them.
SHELL := /bin/bash
.DEFAULT_GOAL := help

.PHONY: help bootstrap build test run soak format clean

help:
	@echo "make run   - install what is missing, build, start the local backend and the app"
	@echo "make test  - install what is missing, build, run every test suite"

bootstrap:
	@scripts/bootstrap.sh

build: bootstrap
	@scripts/build.sh

test: bootstrap
	@scripts/test-all.sh

run: bootstrap
	@scripts/run.sh

# 1,000 hard kills of the capture engine during saves, with the counts.
soak: bootstrap
	@scripts/suites/reliability.sh soak

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build build-*
