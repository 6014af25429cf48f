# Vesper — top-level commands. See README.md.
# VULKAN=1 adds ggml's Vulkan back end (GPU inference), built in its own folder.
VULKAN     ?=
ifeq ($(VULKAN),1)
BUILD      ?= build-vulkan
VULKAN_ARGS = -DVESPER_VULKAN=ON
else
BUILD      ?= build
VULKAN_ARGS =
endif
VULKAN_BUILD ?= build-vulkan
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
# Seconds each fuzz target runs for.
FUZZ_SECONDS ?= 60
JOBS       ?= 2
# CI treats warnings in our own code as errors.
WERROR     ?= $(if $(CI),ON,OFF)
CMAKE_ARGS ?=
# `make install` puts the application under PREFIX (bin/, share/).
PREFIX     ?= $(HOME)/.local

# `make deb` builds the Debian package from a release build of its own.
DEB_BUILD  ?= build-deb
DIST_DIR   ?= build/dist

.PHONY: all deps deps-test whisper-source configure build build-tests run install dist deb test-package test test-quick bench asan test-asan test-tsan test-vulkan fuzz format clean

all: build

# The package check and the source fetch run again only when their inputs
# change: an up-to-date tree goes straight to the build. Each package list of
# scripts/deps.sh has its stamp: building and running need `run` (and `vulkan`
# for VULKAN=1); the tests add `test`; the Debian package adds `package`.
STAMPS := .stamps
$(STAMPS)/deps-%: scripts/deps.sh
	@bash scripts/deps.sh $*
	@mkdir -p $(STAMPS) && touch $@
DEPS := $(STAMPS)/deps-run $(if $(filter 1,$(VULKAN)),$(STAMPS)/deps-vulkan)
DEPS_TEST := $(DEPS) $(STAMPS)/deps-test

# Kept inside node_modules: a removed tree is fetched again.
WHISPER_STAMP := third_party/whisper/node_modules/.vesper-fetched
$(WHISPER_STAMP): third_party/whisper/package-lock.json scripts/fetch-whisper.sh
	@bash scripts/fetch-whisper.sh
	@touch $@

deps: $(DEPS)
deps-test: $(DEPS_TEST)
whisper-source: $(WHISPER_STAMP)

# Configured once; CMake re-runs itself when its own files change. A new
# WERROR or CMAKE_ARGS needs `make configure`.
$(BUILD)/CMakeCache.txt: | $(DEPS) $(WHISPER_STAMP)
	cmake -S . -B $(BUILD) -DVESPER_WERROR=$(WERROR) $(VULKAN_ARGS) $(CMAKE_ARGS)

configure: deps whisper-source
	cmake -S . -B $(BUILD) -DVESPER_WERROR=$(WERROR) $(VULKAN_ARGS) $(CMAKE_ARGS)

build: $(DEPS) $(WHISPER_STAMP) $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j$(JOBS)

# The tests and benchmarks are configured only once GoogleTest and Google
# Benchmark are installed: a folder configured before (by make run) is
# configured again.
build-tests: $(DEPS_TEST) $(WHISPER_STAMP) $(BUILD)/CMakeCache.txt
	@test -f $(BUILD)/tests/CTestTestfile.cmake || cmake -S . -B $(BUILD)
	@start=$$(date +%s); cmake --build $(BUILD) -j$(JOBS) && \
	    echo "make: build took $$(( $$(date +%s) - start )) s"

run: build
	@bash scripts/embedded-model.sh $(BUILD) || true
	$(BUILD)/bin/vesper

# The embedded model is installed too when the build has one (make run fetches it).
install: build
	cmake --install $(BUILD) --prefix "$(PREFIX)"

# The release archive (WITH_MODEL=1 adds the embedded model) and its manifest entry.
dist: build
	@bash scripts/dist.sh $(BUILD) $(if $(WITH_MODEL),--with-model)

# The Debian package $(DIST_DIR)/vesper_<version>_<arch>.deb, from a release
# build in $(DEB_BUILD) (WITH_MODEL=1 adds vesper-model-small), checked by
# lintian, appstreamcli, desktop-file-validate and man.
deb: $(STAMPS)/deps-run $(STAMPS)/deps-package $(WHISPER_STAMP)
	@bash scripts/deb.sh $(DEB_BUILD) $(DIST_DIR) $(if $(WITH_MODEL),--with-model)

# The package installed into a clean Debian 12 root (kept in $(DEB_BUILD)/root
# and reused), run there, then purged. Not part of make test.
test-package: deb
	@bash scripts/test-package.sh $(DEB_BUILD) $(DIST_DIR)

# Each run starts with no skip recorded: a test that skips writes why into
# $(BUILD)/skips/<test>.txt, and scripts/skips.sh counts them.
test: build-tests
	@rm -rf $(BUILD)/skips && mkdir -p $(BUILD)/skips
	@start=$$(date +%s); cd $(BUILD) && ctest --output-on-failure --no-tests=error -j$(JOBS) && \
	    echo "make: tests took $$(( $$(date +%s) - start )) s"
	@bash scripts/skips.sh $(BUILD)

# The quick loop: everything but the tests labelled slow (end-to-end runs,
# compositors, real servers).
test-quick: build-tests
	@rm -rf $(BUILD)/skips && mkdir -p $(BUILD)/skips
	cd $(BUILD) && ctest --output-on-failure --no-tests=error -j$(JOBS) -LE slow

bench: $(DEPS_TEST) $(WHISPER_STAMP) $(BUILD)/CMakeCache.txt
	@test -d $(BUILD)/bench || cmake -S . -B $(BUILD)
	cmake --build $(BUILD) -j$(JOBS) --target bench_all
	@bash scripts/run-benchmarks.sh $(BUILD)

asan: $(DEPS_TEST) $(WHISPER_STAMP)
	cmake -S . -B $(ASAN_BUILD) -DVESPER_WERROR=$(WERROR) -DVESPER_SANITIZE=ON \
	      -DVESPER_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)
	cmake --build $(ASAN_BUILD) -j$(JOBS)

test-asan: asan
	@rm -rf $(ASAN_BUILD)/skips && mkdir -p $(ASAN_BUILD)/skips
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
	    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	    ctest --output-on-failure --no-tests=error -j$(JOBS) -LE no-sanitizer
	@bash scripts/skips.sh $(ASAN_BUILD)

# The Whisper provider under ThreadSanitizer (ggml without OpenMP, whose
# runtime TSan cannot see; Qt's own locking is suppressed, it is not instrumented).
test-tsan: $(DEPS_TEST) $(WHISPER_STAMP)
	cmake -S . -B $(TSAN_BUILD) -DVESPER_BUILD_BENCH=OFF -DGGML_OPENMP=OFF \
	      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS=-fsanitize=thread \
	      -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread $(CMAKE_ARGS)
	cmake --build $(TSAN_BUILD) -j$(JOBS) --target test_speech_whisper vesper_test_models
	TSAN_OPTIONS="suppressions=$(CURDIR)/tests/speech/tsan.supp halt_on_error=1" \
	    $(TSAN_BUILD)/bin/test_speech_whisper

# The Vulkan back end against the CPU, through the real provider: lavapipe
# (Mesa's CPU Vulkan device) forced must give the CPU's transcript, and left
# alone the same build uses the CPU on a machine without a GPU. Mesa's shader
# cache stays in the build folder (a cold one makes the first run slow).
test-vulkan: $(DEPS_TEST) $(STAMPS)/deps-vulkan $(WHISPER_STAMP)
	cmake -S . -B $(VULKAN_BUILD) -DVESPER_WERROR=$(WERROR) -DVESPER_VULKAN=ON $(CMAKE_ARGS)
	cmake --build $(VULKAN_BUILD) -j$(JOBS) --target test_speech_vulkan vesper_test_models
	cd $(VULKAN_BUILD) && ctest --output-on-failure --no-tests=error -L vulkan

# libFuzzer targets (clang, ASan + UBSan), each for FUZZ_SECONDS; see scripts/fuzz.sh.
fuzz: $(DEPS_TEST) $(WHISPER_STAMP)
	FUZZ_SECONDS=$(FUZZ_SECONDS) JOBS=$(JOBS) bash scripts/fuzz.sh $(FUZZ_BUILD)

format:
	find src tests bench tools -name '*.cpp' -o -name '*.h' | xargs clang-format -i

# Every build folder, whatever the options that made it.
clean:
	rm -rf build build-* $(BUILD) $(DEB_BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) $(VULKAN_BUILD) $(STAMPS)
