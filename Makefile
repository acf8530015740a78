# Quindo desktop: the two set-up commands are `make run` and `make test`.
BUILD   ?= build
WERROR  ?= OFF
JOBS    ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build run test unit e2e bench fuzz sanitize install-user uninstall-user deb package-update clean

all: build

deps:
	@./scripts/install-deps

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUINDO_WERROR=$(WERROR) $(CMAKE_FLAGS)

configure: $(BUILD)/build.ninja
	@cmake -S . -B $(BUILD) -DQUINDO_WERROR=$(WERROR) $(CMAKE_FLAGS) >/dev/null

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: deps build
	./dev/run-demo

test: deps build
	./scripts/run-tests $(BUILD)

unit: build
	ctest --test-dir $(BUILD) -L unit --output-on-failure -j $(JOBS)

e2e: build
	ctest --test-dir $(BUILD) -L e2e --output-on-failure

# Benchmarks print figures and write bench/results.md; never part of `make test`.
bench: deps build
	./bench/run

# Fuzzers (clang, ASan + UBSan) for FUZZ_SECONDS each; `make test` runs a short smoke pass.
FUZZ_SECONDS ?= 120
fuzz: deps
	./scripts/fuzz $(FUZZ_SECONDS)

# Unit tests again under AddressSanitizer + UBSan and ThreadSanitizer, in build folders of their own.
sanitize: deps
	./scripts/sanitize

# Install layouts: per user (the layout the self-updater replaces), a .deb, and the update package.
install-user: build
	./scripts/install-user $(BUILD)

uninstall-user:
	./scripts/uninstall-user

deb: build
	cmake --build $(BUILD) --target deb

package-update: build
	cmake --build $(BUILD) --target package-update

clean:
	rm -rf $(BUILD)
