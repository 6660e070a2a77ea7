# Plumora: `make demo` and `make test` set everything up on a fresh Debian 12 machine.

BUILD_DIR ?= build
BUILD_TYPE ?= Release
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS ?=

# Compiler cache shared between checkouts of the tree.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true
export CCACHE_MAXSIZE ?= 5G

.PHONY: all setup configure build test demo bench bench-cli plugins clean example check check-sanitizers check-asan check-tsan \
        screenshot

all: build

setup:
	@bash tools/setup.sh

$(BUILD_DIR)/CMakeCache.txt:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_ARGS)

configure: $(BUILD_DIR)/CMakeCache.txt

build: setup configure
	cmake --build $(BUILD_DIR) --parallel $(JOBS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure --timeout 900

demo: build
	@bash tools/demo.sh $(BUILD_DIR)

bench: setup configure
	cmake --build $(BUILD_DIR) --parallel $(JOBS) --target plumora_bench
	$(BUILD_DIR)/bench/plumora_bench
	$(MAKE) bench-cli

# Wall-clock speed of the command line on a 10-minute file, alone and in a batch.
bench-cli: setup configure
	cmake --build $(BUILD_DIR) --parallel $(JOBS) --target plumora
	bash bench/cli_speed.sh $(BUILD_DIR)

# The Standalone plug-in on a virtual display, and a picture of its window.
screenshot: setup configure
	cmake --build $(BUILD_DIR) --parallel $(JOBS) --target Plumora_Standalone
	@bash tools/screenshot.sh $(BUILD_DIR) out/standalone.png

# Sanitizer builds, each in a folder of its own (build-asan, build-tsan).
check-sanitizers: setup
	@bash tools/check_sanitizers.sh all

check-asan: setup
	@bash tools/check_sanitizers.sh address

check-tsan: setup
	@bash tools/check_sanitizers.sh thread

# Everything `make test` leaves out.
check: test check-sanitizers

clean:
	rm -rf $(BUILD_DIR) build-asan build-tsan out
