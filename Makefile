# make run      set up, build and start Brevora (PROJECT=path opens a folder)
# make test     set up, build and run every test
# make bench    set up, build and print the benchmark tables
# make build    set up and build
# make install  build, then install the program, its desktop entry and icons
#               under PREFIX (default ~/.local)

BUILD      ?= build
JOBS       ?= $(shell nproc)
PROJECT    ?=
PREFIX     ?= $(HOME)/.local

.PHONY: setup build run test bench install clean

setup:
	@bash scripts/setup

build: setup
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@ninja -C $(BUILD) -j $(JOBS)

run: build
	@$(BUILD)/src/brevora $(PROJECT)

test: setup
	@bash scripts/test

bench: setup
	@bash scripts/bench

install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf build build-asan build-tsan build-bench build-dev build-update
