# Two entry points for a fresh machine: `make test` and `make run`.
BUILD      ?= build
BENCHBUILD ?= build-bench
JOBS       ?= $(shell nproc)

.PHONY: setup configure build test run bench clean

setup:
	@bash scripts/setup

configure: setup
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKEL_SANITIZE=ON \
	      -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DCMAKE_C_FLAGS_DEBUG="-g -O1"

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS)

bench: setup
	cmake -S . -B $(BENCHBUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKEL_BUILD_TESTS=OFF -DKEL_BUILD_BENCH=ON
	cmake --build $(BENCHBUILD) -j $(JOBS)
	@for b in $(BENCHBUILD)/*_bench; do echo "== $$b"; $$b --benchmark_min_time=0.2 || exit 1; done

run: setup
	@echo "There is no program to run yet: the core library is being built first (see README)." >&2
	@exit 1

clean:
	rm -rf $(BUILD) $(BENCHBUILD)
