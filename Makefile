# Set-up, build and tests of the ground-station toolset on a Debian machine.
#   make test    install what is missing, build, run every test (also under ASan/UBSan
#                and, for the threaded serial driver, ThreadSanitizer)
#   make demo    the monitor and the converter on the bundled example data
#   make bench   build and run the benchmarks
#   make build   the programs alone, in build/release

PACKAGES := cmake ninja-build g++ libncurses-dev libgtest-dev libgmock-dev libbenchmark-dev tmux python3
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
RELEASE := build/release
SANITIZE := build/sanitize
TSAN := build/tsan

.PHONY: deps build test test-release test-sanitize test-tsan bench demo clean

deps:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "Installing:$$missing"; \
	    DEBIAN_FRONTEND=noninteractive apt-get update -qq && \
	    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing >/dev/null || exit 1; \
	  else \
	    echo "Missing packages. Run:  sudo apt-get install -y$$missing"; exit 1; \
	  fi; \
	fi

$(RELEASE)/build.ninja: | deps
	cmake -S . -B $(RELEASE) -G Ninja -DORB_WERROR=ON

$(SANITIZE)/build.ninja: | deps
	cmake -S . -B $(SANITIZE) -G Ninja -DORB_WERROR=ON -DORB_SANITIZE=address,undefined -DORB_BENCH=OFF

$(TSAN)/build.ninja: | deps
	cmake -S . -B $(TSAN) -G Ninja -DORB_WERROR=ON -DORB_SANITIZE=thread -DORB_BENCH=OFF

build: deps $(RELEASE)/build.ninja
	cmake --build $(RELEASE) -j $(JOBS)

test-release: build
	cd $(RELEASE) && ctest --output-on-failure -j $(JOBS)

test-sanitize: deps $(SANITIZE)/build.ninja
	cmake --build $(SANITIZE) -j $(JOBS)
	cd $(SANITIZE) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS) -LE no_sanitize

# The threaded parts (tests labelled "threads") once more under ThreadSanitizer.
test-tsan: deps $(TSAN)/build.ninja
	cmake --build $(TSAN) -j $(JOBS)
	cd $(TSAN) && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j $(JOBS) -L threads --no-tests=ignore

test: test-tsan test-sanitize test-release

bench: build
	bash bench/run_all.sh $(RELEASE)

demo: build
	bash tools/demo.sh $(RELEASE)

clean:
	rm -rf build
