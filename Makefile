# Set-up, build and tests of the ground-station toolset on a Debian machine.
#   make test    install what is missing, build, run every test (also under ASan/UBSan
#                and, for the threaded serial driver, ThreadSanitizer), then each
#                GoogleTest program of the release tree shuffled and repeated
#   make demo    on a terminal the monitor live on a pass from orbsim, driven by your
#                keys; without one the scripted replay of the example capture
#   make bench   build and run the benchmarks; their figures go to bench/RESULTS.md
#   make build   the programs alone, in build/release
#   make fuzz    build the fuzz harnesses with Clang in build/fuzz and run each for
#                FUZZ_SECONDS on a copy of its seed corpus
#   make install the programs, manual pages, examples, systemd unit and /etc/default
#                file under PREFIX (default /usr/local), below DESTDIR when given
#   make deb     the Debian package, in build/release/deb
#   make shellcheck  shellcheck -x on every shell script (CI runs it after make test)

PACKAGES := cmake ninja-build g++ libncurses-dev libgtest-dev libgmock-dev libbenchmark-dev tmux python3 direwolf \
  pkgconf dpkg-dev groff-base man-db systemd nlohmann-json3-dev sqlite3 librsvg2-bin \
  libmosquitto-dev mosquitto mosquitto-clients libcurl4-openssl-dev influxdb curl libsystemd-dev \
  postgresql libpq-dev libsqlite3-dev openssl \
  lintian mandoc shellcheck strace \
  libmicrohttpd-dev libgnutls28-dev libcrypt-dev whois libjs-dygraphs chromium python3-prometheus-client \
  python3-sgp4 python3-skyfield python3-pysolar
# Needed by make fuzz alone.
FUZZ_PACKAGES := clang libclang-rt-14-dev
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
RELEASE := build/release
SANITIZE := build/sanitize
TSAN := build/tsan
FUZZ := build/fuzz
FUZZ_SECONDS ?= 30
FUZZ_HARNESSES := kiss vlsi config playback orbconv receive elements
PREFIX ?= /usr/local

.PHONY: deps fuzz-deps build test test-release test-sanitize test-tsan bench demo fuzz install deb shellcheck clean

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

fuzz-deps:
	@$(MAKE) --no-print-directory deps PACKAGES="$(PACKAGES) $(FUZZ_PACKAGES)"

$(RELEASE)/build.ninja: | deps
	cmake -S . -B $(RELEASE) -G Ninja -DORB_WERROR=ON

$(SANITIZE)/build.ninja: | deps
	cmake -S . -B $(SANITIZE) -G Ninja -DORB_WERROR=ON -DORB_SANITIZE=address,undefined -DORB_BENCH=OFF

$(TSAN)/build.ninja: | deps
	cmake -S . -B $(TSAN) -G Ninja -DORB_WERROR=ON -DORB_SANITIZE=thread -DORB_BENCH=OFF

$(FUZZ)/build.ninja: | fuzz-deps
	cmake -S . -B $(FUZZ) -G Ninja -DORB_WERROR=ON -DCMAKE_CXX_COMPILER=clang++ -DORB_FUZZ=ON -DORB_BENCH=OFF

build: deps $(RELEASE)/build.ninja
	cmake --build $(RELEASE) -j $(JOBS)

# Then every GoogleTest program once more on its own, shuffled and repeated three times.
test-release: build
	cd $(RELEASE) && ctest --output-on-failure -j $(JOBS)
	JOBS=$(JOBS) bash tests/gtest_shuffled.sh $(RELEASE)

test-sanitize: deps $(SANITIZE)/build.ninja
	cmake --build $(SANITIZE) -j $(JOBS)
	cd $(SANITIZE) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

# The threaded parts (tests labelled "threads") once more under ThreadSanitizer.
test-tsan: deps $(TSAN)/build.ninja
	cmake --build $(TSAN) -j $(JOBS)
	cd $(TSAN) && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j $(JOBS) -L threads --no-tests=ignore

test: test-tsan test-sanitize test-release

bench: build
	bash bench/run_all.sh $(RELEASE)

demo: build
	bash tools/demo.sh $(RELEASE)

# The harnesses run on copies of the seed corpora in build/fuzz/run; nothing new is
# written into fuzz/corpus. A crash, hang or sanitizer report fails the target.
fuzz: fuzz-deps $(FUZZ)/build.ninja
	cmake --build $(FUZZ) -j $(JOBS) --target $(addprefix fuzz_,$(FUZZ_HARNESSES))
	bash fuzz/run_fuzz.sh $(FUZZ) $(FUZZ_SECONDS) $(FUZZ_HARNESSES)

install: build
	DESTDIR="$(DESTDIR)" cmake --install $(RELEASE) --prefix "$(PREFIX)"

# Its dependencies are read from the programs' shared libraries (dpkg-shlibdeps).
deb: build
	rm -rf $(RELEASE)/deb
	cd $(RELEASE) && cpack -G DEB
	@ls $(RELEASE)/deb/*.deb

shellcheck: deps
	bash tools/shellcheck_all.sh

clean:
	rm -rf build
