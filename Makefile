# One entry point for building, testing and the demo; CMake does the real work in build/.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# Seconds each fuzz target runs in `make fuzz`.
FUZZ_SECONDS ?= 60
FUZZ_TARGETS := json_update cse_decode settings_load dotenv

.PHONY: all deps configure build test test-sanitize test-tsan fuzz package demo bench format tidy clean

all: build

deps:
	@bash scripts/install-deps

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

configure: deps $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-sanitize: deps
	cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Sanitize
	cmake --build build-sanitize -j $(JOBS)
	ctest --test-dir build-sanitize --output-on-failure -j $(JOBS)

test-tsan: deps
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Tsan
	cmake --build build-tsan -j $(JOBS)
	TSAN_OPTIONS="suppressions=$(CURDIR)/tests/tsan.supp" \
	  ctest --test-dir build-tsan --output-on-failure -j $(JOBS)

# The harnesses of fuzz/, built by clang in build-fuzz/ (never by the default build), each run
# for FUZZ_SECONDS from the seeds in fuzz/corpus/ and what earlier runs kept in build-fuzz/corpus/.
fuzz:
	@bash scripts/install-deps checks
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Fuzz -DCMAKE_CXX_COMPILER=clang++-14 \
	  -DTOLVANE_FUZZ=ON -DBUILD_TESTING=OFF
	cmake --build build-fuzz -j $(JOBS) --target $(addprefix fuzz_,$(FUZZ_TARGETS))
	@for t in $(FUZZ_TARGETS); do \
	  echo "== fuzz_$$t ($(FUZZ_SECONDS) s)"; \
	  mkdir -p build-fuzz/corpus/$$t build-fuzz/crashes; \
	  build-fuzz/fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    -artifact_prefix=build-fuzz/crashes/$$t- build-fuzz/corpus/$$t fuzz/corpus/$$t || exit 1; \
	done

# The Debian package, in $(BUILD)/package/ (cpack runs `cmake --install` with stripping).
package: build
	cpack --config $(BUILD)/CPackConfig.cmake -B $(BUILD)/package
	@ls $(BUILD)/package/*.deb

demo: build
	@bash scripts/demo

bench: build
	@for b in bench/*/run; do echo "== $$b"; bash $$b; done

SOURCES = $$(git ls-files '*.cpp' '*.hpp')

format:
	@bash scripts/install-deps checks
	clang-format-14 -i $(SOURCES)

# clang-tidy with .clang-tidy over our compiled sources of $(BUILD) (not the unit that compiles
# Asio and Beast); findings count in our own headers only, never in a system or generated one
# whose path merely holds a folder of the same name. Slow, not part of `test`.
tidy: configure
	@bash scripts/install-deps checks
	run-clang-tidy-14 -quiet -p $(BUILD) -j $(JOBS) -header-filter='^$(CURDIR)/(src|tests|tools|bench|fuzz)/' \
	  '^$(CURDIR)/(src|tests|tools|bench)/(?!httpd/asio_impl)'

clean:
	rm -rf $(BUILD) build-sanitize build-tsan build-fuzz
