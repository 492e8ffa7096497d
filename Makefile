# Front end of the build. Two entry points:
#   make run    install what is missing, build the program (not the tests) as a user gets it,
#               optimised with debug information (RelWithDebInfo) in build-run, and start it
#   make test   install what is missing, build everything for debugging (Debug) in build, run every
#               test
# Each has its own build folder, so neither rebuilds for the other.
# and more:
#   make fake-service  build (in the program's folder, build-run) and start the fake service for
#               trying the program (see the README)
#   make gallery  pictures of every window (under xvfb-run) in build/gallery
#   make fuzz   every fuzz target under fuzz/ for FUZZ_SECONDS (300) each, built with clang in build-fuzz
# JOBS=N limits the compile jobs (default: every core). CONFIG_KEY_SHA1=<digest> builds the program
# for a config.xml whose key has that SHA-1 (the fake service prints it); the build folder keeps it.
# SANITIZE=address (ASan+UBSan) or SANITIZE=thread (TSan) builds the tests and the program (Debug)
# in a folder of their own, build-address or build-thread.

SANITIZE ?=
BUILD_TYPE ?= Debug
ifeq ($(SANITIZE),)
BUILD_DIR ?= build
RUN_BUILD_DIR ?= build-run
RUN_BUILD_TYPE ?= RelWithDebInfo
else
BUILD_DIR ?= build-$(SANITIZE)
RUN_BUILD_DIR ?= $(BUILD_DIR)
RUN_BUILD_TYPE ?= $(BUILD_TYPE)
endif
JOBS ?= $(shell nproc)
CTEST_ARGS ?=
RUN_ARGS ?=
FAKE_FOLDER ?= $(CURDIR)/$(RUN_BUILD_DIR)/fake-service
TEST_HOME ?= $(CURDIR)/$(BUILD_DIR)/test-home
FAKE_ARGS ?=
FUZZ_SECONDS ?= 300
FUZZ_JOBS ?= $(shell n=$$(nproc); echo $$(( n / 2 > 0 ? n / 2 : 1 )))
FUZZ_TARGETS ?=
CONFIG_KEY_SHA1 ?=

.PHONY: run test bench build deps configure configure-run clean fake-service tunepost gallery fuzz

deps:
	bash scripts/install-deps

# $(call configure_folder,<folder>,<build type>)
configure_folder = cmake -S . -B $(1) -G Ninja -DCMAKE_BUILD_TYPE=$(2) -DTUNEPOST_SANITIZE=$(SANITIZE) \
	  $(if $(CONFIG_KEY_SHA1),-DTUNEPOST_CONFIG_KEY_SHA1=$(CONFIG_KEY_SHA1))

# The tests' build.
configure: deps
	$(call configure_folder,$(BUILD_DIR),$(BUILD_TYPE))

# The program's build for make run and make fake-service.
configure-run: deps
	$(call configure_folder,$(RUN_BUILD_DIR),$(RUN_BUILD_TYPE))

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The run gets an empty home folder with the XDG folders inside it; its last test checks that it is
# still empty (every test process works in a home folder of its own, see docs/testing.md).
test: build
	rm -rf "$(TEST_HOME)" && mkdir -m 700 "$(TEST_HOME)"
	cd $(BUILD_DIR) && env HOME="$(TEST_HOME)" XDG_CONFIG_HOME="$(TEST_HOME)/.config" \
	  XDG_DATA_HOME="$(TEST_HOME)/.local/share" XDG_CACHE_HOME="$(TEST_HOME)/.cache" \
	  XDG_STATE_HOME="$(TEST_HOME)/.local/state" XDG_RUNTIME_DIR="$(TEST_HOME)/runtime" \
	  TUNEPOST_TEST_SENTINEL_HOME="$(TEST_HOME)" ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

# The program and what it needs, without the tests.
tunepost: configure-run
	cmake --build $(RUN_BUILD_DIR) -j $(JOBS) --target tunepost

run: tunepost
	$(RUN_BUILD_DIR)/src/app/tunepost $(RUN_ARGS)

# The fake service on 127.0.0.1 for trying the program by hand (see the README); only it is built,
# beside the program.
fake-service: configure-run
	cmake --build $(RUN_BUILD_DIR) -j $(JOBS) --target tunepost-fakeservice
	mkdir -p $(FAKE_FOLDER)
	$(RUN_BUILD_DIR)/tests/fakeservice/tunepost-fakeservice --folder $(FAKE_FOLDER) $(FAKE_ARGS)

# Pictures of every window, filled with sample data, in $(BUILD_DIR)/gallery (index.html).
gallery: build
	rm -rf $(BUILD_DIR)/gallery
	xvfb-run -a env QT_QPA_PLATFORM=xcb $(BUILD_DIR)/tests/gallery/tunepost_gallery --out $(CURDIR)/$(BUILD_DIR)/gallery

# Benchmarks build optimised in a folder of their own.
bench: deps
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTUNEPOST_BENCHMARKS=ON
	cmake --build build-bench -j $(JOBS) --target tunepost_bench
	build-bench/bench/tunepost_bench

# Fuzz targets: clang's libFuzzer with ASan and UBSan, in a folder of their own; each target runs
# FUZZ_SECONDS, FUZZ_JOBS at a time (FUZZ_TARGETS="mp3 flac" picks some). Crashes, hangs and
# sanitizer reports fail the run; their inputs land in build-fuzz/fuzz-run/crashes/<target>.
fuzz:
	bash scripts/install-deps fuzz
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTUNEPOST_FUZZ=ON
	cmake --build build-fuzz -j $(JOBS) --target tunepost_fuzzers
	FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_JOBS=$(FUZZ_JOBS) bash fuzz/run-fuzzers build-fuzz $(FUZZ_TARGETS)

clean:
	rm -rf build build-run build-address build-thread build-bench build-fuzz
