# Entry points; the scripts they call hold the details.
BUILD ?= build
RELEASE_BUILD ?= build-release
PREFIX ?= /usr/local
JOBS ?= $(shell nproc)

.PHONY: setup build release install run test bench fuzz format format-check

setup:
	bash scripts/install-deps.sh

build: setup
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSELKWARDEN_TEST_BUILD=ON
	cmake --build $(BUILD) -j $(JOBS)

# What is installed is a release build: no test endpoints, no automation.
release: setup
	cmake -S . -B $(RELEASE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DSELKWARDEN_TEST_BUILD=OFF \
		-DSELKWARDEN_TESTS=OFF -DSELKWARDEN_BENCHMARKS=OFF -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --build $(RELEASE_BUILD) -j $(JOBS)

# Honours DESTDIR for staged installs.
install: release
	DESTDIR="$(DESTDIR)" cmake --install $(RELEASE_BUILD)

run: setup
	bash scripts/run.sh

test: setup
	bash scripts/test-all.sh

bench: setup
	bash scripts/bench.sh

fuzz: setup
	bash scripts/fuzz.sh $(or $(SECONDS_PER_TARGET),60)

format:
	git ls-files '*.cpp' '*.hpp' '*.h' '*.cc' | xargs -r clang-format -i

format-check:
	git ls-files '*.cpp' '*.hpp' '*.h' '*.cc' | xargs -r clang-format --dry-run --Werror
