# The two commands a newcomer needs: `make run` and `make test`. `make bench` prints the benchmarks.
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
CMAKE_FLAGS ?=
TARGET ?= all
JOBS ?= $(shell nproc)
CTEST_FLAGS ?=

.PHONY: deps build run test bench format

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) --target $(TARGET) -j $(JOBS)

run: build
	$(BUILD)/src/tavrel

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) $(CTEST_FLAGS)

bench: deps
	@cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVREL_TESTS=OFF \
	    -DTAVREL_BENCHMARKS=ON >/dev/null
	@cmake --build build-bench --target benchmarks -j $(JOBS)
	build-bench/bench/resampler_bench
	build-bench/bench/link_bench

format:
	clang-format -i $$(git ls-files --cached --others --exclude-standard '*.cpp' '*.hpp' '*.js' '*.mjs')
