# `make run` builds and starts Vexlo on the simulated desktop; `make test` builds and runs every test;
# `make bench` builds and prints the measurements of the history at its 10,000-entry limit, of large
# entries, image captures and quitting, of the panel's first paint, of the notes editor and its save's
# merge, and of the look at a long write-ahead log before it is copied back.
BUILD ?= build
JOBS ?= $(shell nproc)
# A release build names its update source and the key its packages are signed with, together:
#   make build UPDATE_URL=https://…/clipboard/ UPDATE_PUBLIC_KEY=RW…
UPDATE_URL ?=
UPDATE_PUBLIC_KEY ?=
# The UI is rebuilt when the update source changes (it shows the address as the stable channel).
UPDATE_STAMP := $(BUILD)/update-source.txt
$(shell mkdir -p $(BUILD) && (echo '$(UPDATE_URL)' | cmp -s - $(UPDATE_STAMP) || echo '$(UPDATE_URL)' > $(UPDATE_STAMP)))
UI_SOURCES := $(shell find ui/src ui/public ui/index.html ui/package.json ui/vite.config.ts ui/tsconfig.json -type f 2>/dev/null)

WIN_BUILD ?= build-windows

.PHONY: all setup ui build run test test-native test-ui test-fuzz fuzz bench clean windows windows-test
all: build

setup:
	@scripts/setup.sh

ui/dist/index.html: $(UI_SOURCES) $(UPDATE_STAMP)
	@if [ -f ui/package.json ]; then cd ui && VITE_VEXLO_UPDATE_URL='$(UPDATE_URL)' npm run build; fi

ui: setup ui/dist/index.html

build: setup ui
	@mkdir -p $(BUILD)
	@flock $(BUILD)/.build-lock sh -c 'cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXLO_UPDATE_URL='"'"'$(UPDATE_URL)'"'"' -DVEXLO_UPDATE_PUBLIC_KEY='"'"'$(UPDATE_PUBLIC_KEY)'"'"' >/dev/null && cmake --build $(BUILD) -j$(JOBS)'

run: build
	VEXLO_SIM_CONTROL=$${VEXLO_SIM_CONTROL:-1} ./$(BUILD)/vexlo $(ARGS)

test-native: build
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

test-ui: build
	@if [ -f ui/package.json ]; then cd ui && npm test && VEXLO_E2E=1 VEXLO_EXE=$(abspath $(BUILD))/vexlo npm run e2e; fi

# The libFuzzer programs in build-fuzz/: a few seconds each here, FUZZ_SECONDS each (default 60) in `make fuzz`.
test-fuzz: setup
	JOBS=$(JOBS) scripts/fuzz.sh --smoke

fuzz: setup
	JOBS=$(JOBS) scripts/fuzz.sh

test: test-native test-ui test-fuzz windows-test

bench: build
	./$(BUILD)/bench/history_limit_bench ./$(BUILD)/vexlo $(BUILD)/bench/limit-data
	./$(BUILD)/bench/history_limit_bench --long-chinese ./$(BUILD)/vexlo $(BUILD)/bench/limit-data-long-chinese
	./$(BUILD)/bench/history_limit_bench --real-words ./$(BUILD)/vexlo $(BUILD)/bench/limit-data-real-words
	./$(BUILD)/bench/history_limit_bench --beside $(BUILD)/bench/limit-data $(BUILD)/bench/limit-data-long-chinese \
	  $(BUILD)/bench/limit-data-real-words
	./$(BUILD)/bench/large_entries_bench ./$(BUILD)/vexlo
	node bench/panel_first_paint.mjs ./$(BUILD)/vexlo $(BUILD)/bench/limit-data
	node bench/notes_editor.mjs ./$(BUILD)/vexlo
	cd ui && node --import tsx ../bench/note_merge.mjs
	./$(BUILD)/bench/storage_bench --benchmark_filter=CheckLog

# The Windows cross-build: the WebView2 SDK from NuGet (needs the .NET SDK; checked first, it is quick) and
# third-party libraries from Debian's source packages (both cached outside the clone), then the layers
# that build for Windows and their test programs, run under Wine by windows-test. Each script prints
# only its folder on its standard output; when one fails, the build stops with its error.
windows: setup ui
	@webview2=$$(scripts/webview2-sdk.sh) && prefix=$$(JOBS=$(JOBS) scripts/windows-deps.sh) && \
	  mkdir -p $(WIN_BUILD) && \
	  flock $(WIN_BUILD)/.build-lock sh -c "cmake -S . -B $(WIN_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
	    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXLO_WIN_DEPS=$$prefix -DVEXLO_WEBVIEW2_SDK=$$webview2 >/dev/null && \
	    cmake --build $(WIN_BUILD) -j$(JOBS)"

windows-test: windows
	ctest --test-dir $(WIN_BUILD) --output-on-failure -j$(JOBS)
	@if [ -f $(WIN_BUILD)/vexlo.exe ]; then \
	  cd ui && VEXLO_E2E=1 VEXLO_EXE=$(abspath $(WIN_BUILD))/vexlo.exe npm run e2e; fi

clean:
	rm -rf $(BUILD) build-fuzz $(WIN_BUILD) ui/dist
