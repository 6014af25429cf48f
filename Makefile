# Vesper — top-level commands. See README.md.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= 2
# CI treats warnings in our own code as errors.
WERROR     ?= $(if $(CI),ON,OFF)
CMAKE_ARGS ?=

.PHONY: all deps whisper-source configure build run test bench asan test-asan format clean

all: build

deps:
	@bash scripts/deps.sh

whisper-source:
	@bash scripts/fetch-whisper.sh

$(BUILD)/CMakeCache.txt: | deps whisper-source
	cmake -S . -B $(BUILD) -DVESPER_WERROR=$(WERROR) $(CMAKE_ARGS)

configure: deps whisper-source
	cmake -S . -B $(BUILD) -DVESPER_WERROR=$(WERROR) $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD) -j$(JOBS)

run: build
	@bash scripts/embedded-model.sh $(BUILD) || true
	$(BUILD)/bin/vesper

test: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

bench: configure
	cmake --build $(BUILD) -j$(JOBS) --target bench_all
	@bash scripts/run-benchmarks.sh $(BUILD)

asan: deps whisper-source
	cmake -S . -B $(ASAN_BUILD) -DVESPER_WERROR=$(WERROR) -DVESPER_SANITIZE=ON \
	      -DVESPER_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)
	cmake --build $(ASAN_BUILD) -j$(JOBS)

test-asan: asan
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
	    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	    ctest --output-on-failure -j$(JOBS) -LE no-sanitizer

format:
	find src tests bench tools -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
