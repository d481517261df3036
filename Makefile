# Every target first installs what the build needs (scripts/setup.sh).
BUILD := build
SANITIZE_BUILD := build-sanitize
JOBS := $(shell nproc 2>/dev/null || echo 2)

.PHONY: all setup configure test run bench format clean

all: configure
	cmake --build $(BUILD) -j $(JOBS)

setup:
	@scripts/setup.sh

configure: setup
	@cmake -S . -B $(BUILD) -G Ninja -Wno-dev > /dev/null

# The whole suite, then again under AddressSanitizer and UndefinedBehaviorSanitizer.
test: all
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	@cmake -S . -B $(SANITIZE_BUILD) -G Ninja -Wno-dev -DKESTRA_SANITIZE=ON > /dev/null
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.hpp')

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD)

# The speaker's threads under ThreadSanitizer, as part of `make test`; and
# its benchmark, as part of `make bench`.
SPEAKER_TSAN_BUILD := build-tsan
.PHONY: test-speaker-tsan bench-speaker clean-speaker-tsan
test: test-speaker-tsan
test-speaker-tsan: configure
	@cmake -S . -B $(SPEAKER_TSAN_BUILD) -G Ninja -Wno-dev -DKESTRA_THREAD_SANITIZE=ON > /dev/null
	cmake --build $(SPEAKER_TSAN_BUILD) -j $(JOBS) --target host_speaker_test
	ctest --test-dir $(SPEAKER_TSAN_BUILD) --output-on-failure -j $(JOBS) -R '^host_speaker\.'
bench: bench-speaker
bench-speaker: all
	$(BUILD)/bench/speaker/speaker_bench 30
clean: clean-speaker-tsan
clean-speaker-tsan:
	rm -rf $(SPEAKER_TSAN_BUILD)
