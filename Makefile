# Entry points; the scripts they call hold the details.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: setup build run test bench fuzz format format-check

setup:
	bash scripts/install-deps.sh

build: setup
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSELKWARDEN_TEST_BUILD=ON
	cmake --build $(BUILD) -j $(JOBS)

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
