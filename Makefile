# The two commands a newcomer needs: `make run` and `make test`. `make bench` prints the benchmarks.
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
CMAKE_FLAGS ?=
TARGET ?= all
JOBS ?= $(shell nproc)
CTEST_FLAGS ?=

.PHONY: deps build run test deb bench format

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) --target $(TARGET) -j $(JOBS)

# The program against the local server, which stops when the program ends.
run: build
	scripts/run-local $(BUILD)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) $(CTEST_FLAGS)

# The Debian packages tavrel and tavrel-server, from a Release tree of their own, copied here.
deb: deps
	@cmake -DSOURCE=$(CURDIR) -DBUILD=$(CURDIR)/build-deb -DOUTPUT=$(CURDIR) -P cmake/make_deb.cmake

# The vesk as it was before its latest change of cost (the commit that change started from), which
# bench/vesk_cpu.sh measures beside the vesk now: a worktree of BENCH_BEFORE_COMMIT made at
# BENCH_BEFORE when nothing is there (or BENCH_BEFORE=path of any checkout), built in
# $(BENCH_BEFORE)/build-bench with this checkout's harness (bench/checkout/).
BENCH_BEFORE ?= build-bench-before
BENCH_BEFORE_COMMIT ?= 5837add

# Benchmarks print their figures beside a peer; they are not part of `make test`.
bench:
	@$(MAKE) --no-print-directory build BUILD=build-bench BUILD_TYPE=Release TARGET=benchmarks \
	    CMAKE_FLAGS="-DTAVREL_BENCHMARKS=ON"
	@[ -e $(BENCH_BEFORE) ] || git worktree add --detach $(BENCH_BEFORE) $(BENCH_BEFORE_COMMIT)
	@cmake -S bench/checkout -B $(BENCH_BEFORE)/build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release \
	    -DTAVREL_CHECKOUT=$(abspath $(BENCH_BEFORE)) >/dev/null
	@cmake --build $(BENCH_BEFORE)/build-bench --target tavrel vesk_scene -j $(JOBS)
	build-bench/bench/resampler_bench
	build-bench/bench/link_bench
	build-bench/bench/seam_bench
	build-bench/bench/typing_bench
	build-bench/bench/vesk_frame_bench
	build-bench/bench/vesk_growth_bench
	build-bench/bench/page_hop_bench
	bench/vesk_cpu.sh build-bench $(BENCH_BEFORE)/build-bench
	build-bench/bench/e2e_bench
	build-bench/bench/memory_bench

format:
	clang-format -i $$(git ls-files --cached --others --exclude-standard '*.cpp' '*.hpp' '*.js' '*.mjs')
