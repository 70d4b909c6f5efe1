# make run    — build and run the program (ARGS='...' passes options)
# make test   — install dependencies, build, run every test
# make bench  — build and run the benchmark programs
# make test-asan — the tests under AddressSanitizer + UndefinedBehaviorSanitizer
# make demo   — open the window under Xvfb and save a picture of it as build/demo.png
BUILD ?= build
JOBS ?= $(shell nproc)
ARGS ?= --help

.PHONY: deps configure build run test bench test-asan fuzz demo clean

deps:
	bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/zentrova $(ARGS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

bench: build
	@for b in $(BUILD)/bench/*; do echo "== $$b"; $$b || exit 1; done

test-asan: deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DZENTROVA_SANITIZE=ON > /dev/null
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j $(JOBS) --timeout 900

demo: build
	ZENTROVA_SCREENSHOT=$(abspath $(BUILD))/demo.png xvfb-run -a ./$(BUILD)/zentrova
	@echo "screenshot: $(BUILD)/demo.png"

fuzz: deps
	bash fuzz/run.sh

clean:
	rm -rf $(BUILD) build-asan
