# `make run` builds and starts Vexlo on the simulated desktop; `make test` builds and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)
UI_SOURCES := $(shell find ui/src ui/public ui/index.html ui/package.json ui/vite.config.ts ui/tsconfig.json -type f 2>/dev/null)

.PHONY: all setup ui build run test test-native test-ui clean
all: build

setup:
	@scripts/setup.sh

ui/dist/index.html: $(UI_SOURCES)
	@if [ -f ui/package.json ]; then cd ui && npm run build; fi

ui: setup ui/dist/index.html

build: setup ui
	@mkdir -p $(BUILD)
	@flock $(BUILD)/.build-lock sh -c 'cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null && cmake --build $(BUILD) -j$(JOBS)'

run: build
	VEXLO_SIM_CONTROL=$${VEXLO_SIM_CONTROL:-1} ./$(BUILD)/vexlo $(ARGS)

test-native: build
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

test-ui: build
	@if [ -f ui/package.json ]; then cd ui && npm test && VEXLO_E2E=1 VEXLO_EXE=$(abspath $(BUILD))/vexlo npm run e2e; fi

test: test-native test-ui

clean:
	rm -rf $(BUILD) ui/dist
