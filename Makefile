# Two commands for a newcomer: `make run` and `make test`.
BUILD_DIR ?= build
BENCH_DIR ?= build-bench
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# A build again (another clone, a branch, `make clean`) compiles only what changed when ccache is there; its
# paths relative to the clone, so two clones share the cache.
CCACHE := $(shell command -v ccache 2>/dev/null)
ifneq ($(CCACHE),)
CMAKE_LAUNCHER := -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
endif
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 600

.PHONY: deps configure build image worker-image build-with-image run test bench fuzz difftest clean

deps:
	bash scripts/install-deps.sh

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_LAUNCHER) $(CMAKE_FLAGS)

configure: deps $(BUILD_DIR)/build.ninja

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The worker image vantora/worker:<version> (scripts/build-image.sh); `worker-image` builds it only when it is
# missing or older than the agent, and goes on in one line where no container engine answers.
image: build
	bash scripts/build-image.sh $(BUILD_DIR)

worker-image: build
	bash scripts/build-image.sh $(BUILD_DIR) --if-stale

# The image needs only the agent and its services: its base (minutes of Debian downloads, mostly waiting on the
# network) is made while the rest compiles, and its lines are shown when both are done.
build-with-image: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target vantora-worker vantora-stubsvc
	bash scripts/build-image.sh $(BUILD_DIR) --if-stale >$(BUILD_DIR)/image.log 2>&1 & image=$$!; \
	  cmake --build $(BUILD_DIR) -j $(JOBS); built=$$?; \
	  wait $$image; imaged=$$?; cat $(BUILD_DIR)/image.log; \
	  [ $$built = 0 ] && [ $$imaged = 0 ]

run: build-with-image
	$(BUILD_DIR)/vantora/vantora-app $(if $(filter 0,$(shell id -u)),--no-sandbox) $(ARGS)

# Each suite's time is on its line; the ten slowest beside their time-outs come at the end.
test: build-with-image
	cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS) --output-junit ctest-results.xml; \
	  status=$$?; /usr/bin/python3 $(CURDIR)/scripts/test-times.py . ; exit $$status

bench: deps
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTORA_BENCH=ON -DVANTORA_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(BENCH_DIR) -j $(JOBS)
	cmake --build $(BENCH_DIR) --target run-bench

# libFuzzer harnesses of the filter and formula compilers and the file and text readers (clang; not part of CI).
fuzz: deps
	dpkg -s clang libclang-rt-14-dev >/dev/null 2>&1 || apt-get install -y clang libclang-rt-14-dev
	cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVANTORA_FUZZ=ON -DVANTORA_TESTS=OFF -DVNT_FUZZ_SECONDS=$(FUZZ_SECONDS)
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_filter fuzz_formula fuzz_read_json fuzz_read_xlsx fuzz_read_vnt fuzz_read_conf fuzz_read_autoconf fuzz_read_dp
	cmake --build $(FUZZ_DIR) --target run-fuzz

# The long differential run of loads, aggregations and pipelines against pandas, exact arithmetic and the exported
# code (a small one is in `make test`): DIFFTEST_LOADS generated files, DIFFTEST_AGGS grouped tables, DIFFTEST_PIPES
# pipelines of steps, DIFFTEST_JOBS shards (at most 4).
DIFFTEST_LOADS ?= 10000
DIFFTEST_AGGS ?= 2000
DIFFTEST_PIPES ?= 5000
DIFFTEST_JOBS ?= 3
difftest: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target test_core_differential
	bash scripts/difftest.sh $(BUILD_DIR) $(DIFFTEST_LOADS) $(DIFFTEST_AGGS) $(DIFFTEST_JOBS) $(DIFFTEST_PIPES)

clean:
	rm -rf $(BUILD_DIR) $(BENCH_DIR) $(FUZZ_DIR)
