# Thin wrapper over CMake: `make` builds build/weftsort, `make test` runs every
# test twice (plain and under ASan+UBSan) and checks `make install`, `make run`
# shows the sample forum, `make install` installs the program and its manual
# page below $(DESTDIR)$(PREFIX).
MAKEFLAGS += --no-print-directory
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
DESTDIR ?=

FUZZ_SECONDS ?= 60

.PHONY: all deps build test test-plain test-sanitize test-install install run bench bench-engine fuzz fuzz-deps format format-check clean

all: build

deps:
	@sh scripts/ensure-deps.sh

build: deps
	@cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build build -j $(JOBS)

test-plain:
	@sh scripts/ensure-deps.sh test
	@cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWEFTSORT_TESTS=ON >/dev/null
	@cmake --build build -j $(JOBS)
	@cd build && ctest --output-on-failure -j $(JOBS)

test-sanitize:
	@sh scripts/ensure-deps.sh test
	@cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DWEFTSORT_SANITIZE=ON -DWEFTSORT_TESTS=ON >/dev/null
	@cmake --build build-sanitize -j $(JOBS)
	@cd build-sanitize && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

test-install: build
	@sh scripts/check-install.sh

test: test-plain test-sanitize test-install

# Every tracked .cc and .h file in the layout of .clang-format.
format:
	@sh scripts/ensure-deps.sh format
	@git ls-files '*.cc' '*.h' | xargs clang-format -i

format-check:
	@sh scripts/ensure-deps.sh format
	@git ls-files '*.cc' '*.h' | xargs clang-format --dry-run --Werror

install: build
	@DESTDIR="$(DESTDIR)" cmake --install build --prefix "$(PREFIX)"

run: build
	@sh scripts/run-sample.sh

# The whole program against cp, a durable copy and sort of the same files;
# BENCH_ARGS="--runs 9 --sizes 32767" narrows or widens it.
bench: build
	@./build/weftsort_bench_run --program build/weftsort --dir build/bench-scratch $(BENCH_ARGS)

# The processing of one file in-process, without start-up and syncs.
bench-engine: build
	@./build/weftsort_bench

# The libFuzzer targets of fuzz/, built with clang, ASan and UBSan apart from
# everything `make test` needs; each runs FUZZ_SECONDS.
fuzz-deps:
	@sh scripts/ensure-deps.sh fuzz

fuzz: fuzz-deps
	@cmake -S fuzz -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build build-fuzz -j $(JOBS)
	@sh fuzz/run.sh build-fuzz $(FUZZ_SECONDS)

clean:
	rm -rf build build-sanitize build-fuzz
