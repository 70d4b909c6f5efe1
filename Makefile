# make         — build the program with what it loads and packs (the window module, the interface)
# make run     — build the program and open its window (ARGS='...' passes options, e.g. ARGS=--help)
# make demo    — the window under a virtual display; saves a screenshot to build/demo.png
# make test    — install dependencies, build everything, run every test
# make bench   — build and run the benchmark programs
# make install — install into PREFIX (default /usr/local; DESTDIR honoured)
# make package — build/zentrova_<version>_<arch>.deb (sudo apt install ./build/zentrova_*.deb)
# make release-tarball — build/release/zentrova-<version>-linux-x86_64.tar.xz for the self-updater
#   (ZENTROVA_RELEASE_KEY=<minisign secret key> signs it)
# make test-asan — the tests under AddressSanitizer + UndefinedBehaviorSanitizer
# make format — formats the C++ (clang-format) and the interface (Prettier) in place; make test checks it
BUILD ?= build
JOBS ?= $(shell nproc)
ARGS ?=
PREFIX ?= /usr/local

.PHONY: deps configure build app contract run demo test bench test-asan fuzz format install package release-tarball clean
.DEFAULT_GOAL := app

# A Node.js that scripts/install-deps.sh put into the build folder (where the system's is too old for
# the interface's build) comes first on PATH for every step and test.
export PATH := $(abspath $(BUILD))/tools/node/bin:$(PATH)

# The package check runs again only when the list of packages changed; the configure step only when
# the build folder has none (CMake re-runs itself when a CMakeLists.txt changes). A second `make run`
# with nothing changed goes straight to the build tool's up-to-date check. `make run` installs only
# what the program needs to build and run; the tests', the package's and the benchmarks' tools come
# with the targets that use them.
$(BUILD)/.deps-stamp: scripts/install-deps.sh
	bash scripts/install-deps.sh run $(BUILD)
	@mkdir -p $(BUILD) && touch $@

$(BUILD)/.deps-all-stamp: scripts/install-deps.sh
	bash scripts/install-deps.sh all $(BUILD)
	@mkdir -p $(BUILD) && touch $@ $(BUILD)/.deps-stamp

deps:
	bash scripts/install-deps.sh all $(BUILD)
	@mkdir -p $(BUILD) && touch $(BUILD)/.deps-stamp $(BUILD)/.deps-all-stamp

$(BUILD)/CMakeCache.txt: $(BUILD)/.deps-stamp
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
	@touch $@

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null

# Only the program and what it loads or packs (the window module, the embedded interface).
app: $(BUILD)/CMakeCache.txt
	@cmake --build $(BUILD) --target zentrova_app -j $(JOBS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: app
	@if [ -z "$(ARGS)" ] && [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ] && [ -z "$$ZENTROVA_DEV_BRIDGE" ]; then \
	  echo "No display here: 'make demo' runs the window under a virtual display and saves build/demo.png;"; \
	  echo "ZENTROVA_DEV_BRIDGE=127.0.0.1:0 make run serves the interface to a browser instead."; exit 1; fi
	./$(BUILD)/zentrova $(ARGS)

# A first start on fresh folders (the sample portfolio), under Xvfb.
demo: app
	@tmp=$$(mktemp -d) && trap 'rm -rf "$$tmp"' EXIT && \
	  HOME=$$tmp XDG_CONFIG_HOME=$$tmp/config XDG_DATA_HOME=$$tmp/data XDG_STATE_HOME=$$tmp/state \
	  XDG_CACHE_HOME=$$tmp/cache XDG_RUNTIME_DIR=$$tmp/run ZENTROVA_SCREENSHOT=$(abspath $(BUILD))/demo.png \
	  xvfb-run -a -s '-screen 0 1600x1000x24' ./$(BUILD)/zentrova && echo "screenshot: $(BUILD)/demo.png"

# Writes the page's contract with the core again (renderer/src/app/logic/contract.generated.ts).
contract: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) --target contract -j $(JOBS)

# The package test (package_install, run as root only) spends its quarter of an hour mostly waiting on
# Debian's archive, so where it runs, ctest gets one slot more than there are cores: the computing tests
# keep every core busy meanwhile (it starts first). TEST_JOBS sets the count.
TEST_JOBS ?= $(shell if [ "$$(id -u)" = 0 ]; then echo $$(($(JOBS) + 1)); else echo $(JOBS); fi)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(TEST_JOBS) --timeout 600

# Then the price chart's and the portfolio table's figures (renderer/bench/chart.mjs, screen.mjs's
# 1,000-item table: scroll, arrow keys, sort, search): the program behind its loopback bridge in
# Chromium, as the end-to-end suites drive it; without the interface's npm packages or Chromium (which
# `make test` installs) it says why it is skipped.
bench: build
	@for b in $(BUILD)/bench/*; do [ -f "$$b" ] && [ -x "$$b" ] || continue; echo "== $$b"; $$b || exit 1; done
	@for s in "chart.mjs" "screen.mjs --b7-only"; do echo "== renderer/bench/$$s"; \
	if [ ! -d renderer/node_modules/playwright-core ]; then echo "skipped: the interface's npm packages are not installed (make test installs them)"; \
	elif ! command -v chromium > /dev/null 2>&1; then echo "skipped: Chromium is not installed (make test installs it)"; \
	elif [ ! -x $(BUILD)/zentrova ]; then echo "skipped: $(BUILD)/zentrova was not built"; \
	else (cd renderer && ZENTROVA_PROGRAM=$(abspath $(BUILD))/zentrova ZENTROVA_CHROMIUM=$$(command -v chromium) node bench/$$s) || exit 1; fi; done

install: app
	cmake --install $(BUILD) --prefix $(PREFIX)

package: $(BUILD)/.deps-all-stamp app
	cmake --build $(BUILD) --target deb

release-tarball: $(BUILD)/.deps-all-stamp app
	cmake --build $(BUILD) --target release-tarball

test-asan: $(BUILD)/.deps-all-stamp
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZENTROVA_SANITIZE=ON > /dev/null
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j $(JOBS) --timeout 900

fuzz: $(BUILD)/.deps-all-stamp
	bash fuzz/run.sh

# Prettier comes from the interface's npm packages, which `make build` installs.
format: $(BUILD)/.deps-all-stamp
	bash scripts/format.sh

clean:
	rm -rf $(BUILD) build-asan
